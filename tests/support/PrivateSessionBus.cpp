#include "tests/support/PrivateSessionBus.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace lmt::test {

PrivateSessionBus::PrivateSessionBus() {
    if (const char* previous = getenv("DBUS_SESSION_BUS_ADDRESS")) {
        hadPreviousAddress_ = true;
        previousAddress_ = previous;
    }
    FILE* output = popen("dbus-daemon --session --fork --print-address=1 --print-pid=1", "r");
    if (!output)
        return;
    char line[512];
    if (fgets(line, sizeof(line), output)) {
        address_ = line;
        while (!address_.empty() && (address_.back() == '\n' || address_.back() == '\r'))
            address_.pop_back();
    }
    if (fgets(line, sizeof(line), output))
        pid_ = static_cast<pid_t>(atoi(line));
    pclose(output);
    if (!address_.empty())
        setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
}

PrivateSessionBus::~PrivateSessionBus() {
    if (pid_ > 0)
        kill(pid_, SIGTERM);
    if (hadPreviousAddress_)
        setenv("DBUS_SESSION_BUS_ADDRESS", previousAddress_.c_str(), 1);
    else
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

} // namespace lmt::test

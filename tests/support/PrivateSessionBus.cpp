/*
 * Runs a dbus-daemon that forks into the background, reading its address and then its pid from the
 * first two lines of its output. start, stop and restart share pid_ and address_. The bus variable
 * is set after the first start, updated on restart and restored by the destructor.
 */
#include "tests/support/PrivateSessionBus.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace lmt::test {
namespace fs = std::filesystem;

PrivateSessionBus::PrivateSessionBus(bool setEnvironment) : setEnvironment_(setEnvironment) {
    start();
    if (setEnvironment_ && !address_.empty()) {
        if (const char* previous = getenv("DBUS_SESSION_BUS_ADDRESS"))
            previousAddress_ = previous;
        setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
    }
}

void PrivateSessionBus::start() {
    std::error_code error;
    // Deleting any leftover socket lets a new daemon bind the same path; a failed removal is
    // ignored.
    fs::remove(folder_ / "bus", error);
    std::string command = "dbus-daemon --session --fork --print-address=1 --print-pid=1 "
                          "--address=unix:path=" +
                          (folder_ / "bus").string();
    FILE* output = popen(command.c_str(), "r");
    if (!output)
        return;
    char line[1024];
    if (fgets(line, sizeof(line), output))
        address_ = std::string(line, strcspn(line, "\r\n"));
    if (fgets(line, sizeof(line), output))
        pid_ = static_cast<pid_t>(atoi(line));
    pclose(output);
}

bool PrivateSessionBus::restart() {
    pid_t old = pid_;
    stop();
    // The old daemon removes its socket when it leaves: let it go first. It is
    // not our child (it forked away), so it is watched by its pid.
    for (int i = 0; old > 0 && kill(old, 0) == 0 && i < 500; ++i)
        usleep(10000);
    // The wait above is at most 500 × 10 ms, five seconds; start runs even if the old daemon is
    // still alive.
    start();
    if (setEnvironment_ && !address_.empty())
        setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
    return pid_ > 0;
}

PrivateSessionBus::~PrivateSessionBus() {
    stop();
    if (setEnvironment_ && !address_.empty()) {
        if (previousAddress_)
            setenv("DBUS_SESSION_BUS_ADDRESS", previousAddress_->c_str(), 1);
        else
            unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
}

void PrivateSessionBus::stop() {
    if (pid_ <= 0)
        return;
    // Zeroing pid_ makes a later stop, such as the destructor's after an explicit stop, do
    // nothing.
    kill(pid_, SIGTERM);
    pid_ = 0;
}

} // namespace lmt::test

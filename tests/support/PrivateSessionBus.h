// A session bus of the test's own: a dbus-daemon started for a test suite and
// stopped with it. While it lives, DBUS_SESSION_BUS_ADDRESS points at it.
#pragma once

#include <string>
#include <sys/types.h>

namespace lmt::test {

class PrivateSessionBus {
public:
    PrivateSessionBus();
    ~PrivateSessionBus();
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

    // Empty when the daemon could not be started.
    const std::string& address() const { return address_; }

private:
    std::string address_;
    std::string previousAddress_;
    bool hadPreviousAddress_ = false;
    pid_t pid_ = -1;
};

} // namespace lmt::test

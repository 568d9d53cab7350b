// A session bus of the test's own: a dbus-daemon listening in a private folder,
// started for a test suite and stopped with it. While it lives,
// DBUS_SESSION_BUS_ADDRESS points at it (unless it was made with
// setEnvironment false); the variable is put back at the end.
#pragma once

#include "tests/support/TemporaryFolder.h"

#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>

namespace lmt::test {

class PrivateSessionBus {
public:
    explicit PrivateSessionBus(bool setEnvironment = true);
    ~PrivateSessionBus();
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

    bool running() const { return pid_ > 0 && !address_.empty(); }
    // Empty when the daemon could not be started.
    const std::string& address() const { return address_; }
    // Ends the daemon now (its clients lose the bus).
    void stop();
    // Ends the daemon and starts a new one on the same socket, as a session
    // whose bus restarts. True when the new one runs. address() is then the new
    // daemon's (its guid differs).
    bool restart();

private:
    void start();
    TemporaryFolder folder_{"lmt-bus"};
    std::string address_;
    std::optional<std::string> previousAddress_;
    bool setEnvironment_;
    pid_t pid_ = -1;
};

} // namespace lmt::test

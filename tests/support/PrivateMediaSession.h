// A media session of the test's own: a session bus, PipeWire and WirePlumber in
// a private runtime folder, started by scripts/pipewire-session for a test
// suite (typically in SetUpTestSuite) and stopped with it.
//
// While it lives, the process environment points at it (XDG_RUNTIME_DIR,
// PIPEWIRE_RUNTIME_DIR, PIPEWIRE_REMOTE, DBUS_SESSION_BUS_ADDRESS), so programs
// the test starts, and PipeWire clients it makes itself, use it. The previous
// values come back when it is destroyed. Should the test process die first, the
// session stops by itself. Made and destroyed on the test's main thread.
#pragma once

#include <map>
#include <optional>
#include <string>

namespace lmt::test {

class PrivateMediaSession {
public:
    PrivateMediaSession();
    ~PrivateMediaSession();
    PrivateMediaSession(const PrivateMediaSession&) = delete;
    PrivateMediaSession& operator=(const PrivateMediaSession&) = delete;

    // False when the session could not be started; error() then says why.
    bool started() const { return !folder_.empty(); }
    const std::string& error() const { return error_; }

    // The session's runtime folder (also its XDG_RUNTIME_DIR).
    const std::string& folder() const { return folder_; }
    const std::string& busAddress() const { return busAddress_; }
    // Kills PipeWire and WirePlumber, as a crash would, and starts them again
    // in the same session; false when they did not come back.
    bool restartPipeWire();

    // The variables a program needs to reach the session.
    const std::map<std::string, std::string>& environment() const { return environment_; }

private:
    std::string folder_;
    std::string busAddress_;
    std::string error_;
    std::map<std::string, std::string> environment_;
    std::map<std::string, std::optional<std::string>> previous_;
};

} // namespace lmt::test

// An Xvfb display of a test's own: the server picks a free display number
// itself (-displayfd) and does not reset when its last client leaves, so
// programs that come and go are never refused during a reset.
//
// Made and used by one test thread. start() once; stop() or the destructor
// ends the server (with SIGTERM, so that it removes its socket and lock file).
#pragma once

#include "tests/support/ChildProcess.h"

#include <memory>
#include <string>

namespace lmt::test {

class XvfbServer {
public:
    XvfbServer() = default;
    ~XvfbServer() { stop(); }
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    // Starts the server: empty, or why it did not start.
    std::string start();
    void stop();

    // The display's name (":N"), once started.
    const std::string& display() const { return display_; }
    // What the server said on its standard error, for failure messages.
    std::string log() const;

private:
    std::unique_ptr<ChildProcess> server_;
    std::string display_;
};

} // namespace lmt::test

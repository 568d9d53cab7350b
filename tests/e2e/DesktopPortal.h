// The desktop side a sandbox-aware browser goes through to reach cameras:
// xdg-desktop-portal with its GTK back end (which needs an X display: Xvfb) and
// the permission store, started on the session bus the environment names (a
// PrivateMediaSession's, whose PipeWire the portal then hands out), with the
// camera granted to unsandboxed applications (application id "") so that no
// dialog asks.
//
// Made and destroyed on the test's main thread, after the media session and
// before it goes; the services keep their data (the permission store's table)
// in a folder of their own, removed at the end.
#pragma once

#include "tests/support/ChildProcess.h"
#include "tests/support/TemporaryFolder.h"
#include "tests/support/XvfbServer.h"

#include <memory>
#include <string>

namespace lmt::test {

class DesktopPortal {
public:
    DesktopPortal();
    ~DesktopPortal();
    DesktopPortal(const DesktopPortal&) = delete;
    DesktopPortal& operator=(const DesktopPortal&) = delete;

    // Empty when every service is up and the camera is granted; else what failed.
    const std::string& error() const { return error_; }
    // The services' own output, for failure messages.
    std::string logs() const;

private:
    std::string start();
    std::unique_ptr<ChildProcess> startService(const std::string& program,
                                               const std::vector<std::string>& arguments = {});

    TemporaryFolder home_{"lmt-desktop-portal"};
    std::string display_;
    XvfbServer xvfb_;
    std::unique_ptr<ChildProcess> permissionStore_, backend_, portal_;
    std::string error_;
};

} // namespace lmt::test

// A private desktop for tests that use the programs as a person would: an Xvfb
// display of its own (it picks a free one itself: -displayfd), the openbox
// window manager on it, xdotool to type keys, click and find windows, and
// pictures of the screen taken by the desktop_screenshot fixture program.
//
// Made and used by one test thread. start() once; stop() or the destructor
// ends what start() started.
#pragma once

#include "tests/support/ChildProcess.h"
#include "tests/support/TemporaryFolder.h"
#include "tests/support/XvfbServer.h"

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lmt::test {

class DesktopSession {
public:
    using Window = unsigned long;
    struct Rect {
        int x = 0, y = 0, width = 0, height = 0;
    };

    explicit DesktopSession(std::filesystem::path screenshotTool)
        : screenshotTool_(std::move(screenshotTool)) {}
    ~DesktopSession() { stop(); }
    DesktopSession(const DesktopSession&) = delete;
    DesktopSession& operator=(const DesktopSession&) = delete;

    // Starts the display and the window manager: empty, or why they did not start.
    std::string start();
    void stop();

    const std::string& display() const { return server_.display(); }
    // What a program needs in its environment to show its windows here.
    std::map<std::string, std::string> environment() const;

    // The viewable windows whose title is exactly this one.
    std::vector<Window> windows(const std::string& title) const;
    std::optional<Window> waitForWindow(const std::string& title,
                                        std::chrono::milliseconds timeout) const;
    // The active window, as the window manager reports it.
    std::optional<Window> activeWindow() const;
    // The managed windows from the bottom of the stack to its top.
    std::vector<Window> stackingOrder() const;
    // The window's client area on the screen.
    std::optional<Rect> geometry(Window window) const;

    // Types keys (xdotool key names: "Escape", "Return", "alt+F4") into the
    // window that has the keyboard focus.
    bool typeKeys(const std::string& keys) const;
    // Clicks the first mouse button at a point of the screen.
    bool click(int x, int y) const;

    // Saves a picture of the screen, or of one window's client area, as PNG.
    bool screenshot(const std::filesystem::path& file,
                    std::optional<Window> window = std::nullopt) const;

    // Standard output of a command line run with this display; the status in `status`.
    std::string run(const std::string& command, int* status = nullptr) const;

private:
    std::filesystem::path screenshotTool_;
    XvfbServer server_;
    std::unique_ptr<TemporaryFolder> home_;
    std::unique_ptr<ChildProcess> windowManager_;
};

} // namespace lmt::test

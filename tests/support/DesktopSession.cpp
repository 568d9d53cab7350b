/*
 * Runs a private X desktop. start() checks the tools, starts the Xvfb server, then openbox, and
 * polls the root window until openbox has taken over the screen. Queries and input go as shell
 * command lines through run() with DISPLAY set to this server, and windowIds() picks window ids
 * out of their text. stop() undoes start() in reverse order.
 */
#include "tests/support/DesktopSession.h"

#include <csignal>
#include <cstdio>
#include <functional>
#include <regex>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace lmt::test {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Runs the condition before checking the clock, so it is tried at least once even with a zero
// timeout, then every 20 ms.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

std::vector<DesktopSession::Window> windowIds(const std::string& text) {
    std::vector<DesktopSession::Window> ids;
    // Matches hex ids as xprop prints them or decimal words as xdotool prints them; stoul with
    // base 0 reads the prefix, so "0x400007" gives 4194311.
    std::regex id("0x[0-9a-fA-F]+|\\b[0-9]+\\b");
    for (std::sregex_iterator match(text.begin(), text.end(), id), end; match != end; ++match)
        ids.push_back(std::stoul(match->str(), nullptr, 0));
    return ids;
}

} // namespace

std::string DesktopSession::start() {
    for (const char* tool : {"/usr/bin/Xvfb", "/usr/bin/openbox", "/usr/bin/xdotool",
                             "/usr/bin/xprop", "/usr/bin/xwininfo"}) {
        if (!fs::exists(tool))
            return std::string(tool) + " is not installed (scripts/bootstrap installs it)";
    }
    if (!fs::exists(screenshotTool_))
        return screenshotTool_.string() + " is not built";
    if (std::string error = server_.start(); !error.empty())
        return error;

    // The window manager with its stock settings, none of the user's.
    home_ = std::make_unique<TemporaryFolder>("lmt-desktop");
    // These are added to the test's environment, so DISPLAY here overrides any display the test
    // itself runs on.
    windowManager_ = std::make_unique<ChildProcess>(
        "/usr/bin/openbox", std::vector<std::string>{"--sm-disable"},
        std::map<std::string, std::string>{{"DISPLAY", display()},
                                           {"HOME", home_->path().string()},
                                           {"XDG_CONFIG_HOME", (*home_ / "config").string()}});
    // openbox sets _NET_SUPPORTING_WM_CHECK on the root window once it manages the screen; before
    // that xprop prints no "window id".
    if (!waitUntil(
            [&] {
                return run("xprop -root _NET_SUPPORTING_WM_CHECK").find("window id") !=
                       std::string::npos;
            },
            10s)) {
        // The log is read before stop(), because stop() destroys the ChildProcess and its captured
        // output.
        std::string log = windowManager_->standardError();
        stop();
        return "openbox did not start: " + log;
    }
    return {};
}

// The window manager goes while its display still exists, and the folder it used as HOME goes
// last. The pointers are reset, so a second call skips the window manager.
void DesktopSession::stop() {
    if (windowManager_)
        windowManager_->stop(SIGTERM, 5s);
    windowManager_.reset();
    server_.stop();
    home_.reset();
}

std::map<std::string, std::string> DesktopSession::environment() const {
    return {{"DISPLAY", display()}, {"QT_QPA_PLATFORM", "xcb"}};
}

// The command reaches the shell unquoted, so callers quote their own arguments, and standard error
// is dropped. status gets the exit code, or -1 when popen fails or the command ends by a signal.
std::string DesktopSession::run(const std::string& command, int* status) const {
    std::string text;
    std::string line = "DISPLAY=" + display() + " " + command + " 2>/dev/null";
    FILE* pipe = popen(line.c_str(), "r");
    if (!pipe) {
        if (status)
            *status = -1;
        return text;
    }
    char buffer[4096];
    size_t count;
    while ((count = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        text.append(buffer, count);
    int raw = pclose(pipe);
    if (status)
        *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return text;
}

std::vector<DesktopSession::Window> DesktopSession::windows(const std::string& title) const {
    // The title is a regular expression anchored at both ends, so "Viewer" does not match "Image
    // Viewer".
    return windowIds(run("xdotool search --onlyvisible --name '^" + title + "$'"));
}

std::optional<DesktopSession::Window>
DesktopSession::waitForWindow(const std::string& title, std::chrono::milliseconds timeout) const {
    // The answer is carried in found, not in waitUntil's result; when several windows match, the
    // first id listed is taken.
    std::optional<Window> found;
    waitUntil(
        [&] {
            auto all = windows(title);
            if (!all.empty())
                found = all.front();
            return found.has_value();
        },
        timeout);
    return found;
}

std::optional<DesktopSession::Window> DesktopSession::activeWindow() const {
    // sed cuts everything up to '#' so no label digits reach windowIds(); an id of 0 means no
    // window is active.
    auto ids = windowIds(run("xprop -root _NET_ACTIVE_WINDOW | sed 's/.*#//'"));
    if (ids.empty() || ids.front() == 0)
        return std::nullopt;
    return ids.front();
}

std::vector<DesktopSession::Window> DesktopSession::stackingOrder() const {
    return windowIds(run("xprop -root _NET_CLIENT_LIST_STACKING | sed 's/.*#//'"));
}

std::optional<DesktopSession::Rect> DesktopSession::geometry(Window window) const {
    // All four labels must appear or there is no rectangle; negative positions are accepted for
    // windows partly off screen.
    std::string text = run("xwininfo -id " + std::to_string(window));
    Rect rect;
    std::smatch value;
    const std::vector<std::pair<std::string, int*>> fields{{"Absolute upper-left X", &rect.x},
                                                           {"Absolute upper-left Y", &rect.y},
                                                           {"Width", &rect.width},
                                                           {"Height", &rect.height}};
    for (const auto& [name, field] : fields) {
        if (!std::regex_search(text, value, std::regex(name + ": +(-?[0-9]+)")))
            return std::nullopt;
        *field = std::stoi(value[1]);
    }
    return rect;
}

bool DesktopSession::typeKeys(const std::string& keys) const {
    int status = -1;
    // keys are not quoted, so "ctrl+a Delete" types two keys, 50 ms apart.
    run("xdotool key --delay 50 " + keys, &status);
    return status == 0;
}

bool DesktopSession::click(int x, int y) const {
    int status = -1;
    // (--sync would wait for a motion that never comes when the pointer is there already.)
    run("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " sleep 0.2 click 1",
        &status);
    return status == 0;
}

bool DesktopSession::screenshot(const fs::path& file, std::optional<Window> window) const {
    int status = -1;
    std::string command = "'" + screenshotTool_.string() + "' '" + file.string() + "'";
    if (window)
        command += " " + std::to_string(*window);
    run(command, &status);
    return status == 0;
}

} // namespace lmt::test

#include "tests/support/XvfbServer.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <unistd.h>

namespace lmt::test {
using namespace std::chrono_literals;

std::string XvfbServer::start() {
    if (!std::filesystem::exists("/usr/bin/Xvfb"))
        return "/usr/bin/Xvfb is not installed (scripts/bootstrap installs it)";
    // Xvfb writes the number of the display it took, then a newline, to the
    // pipe. (Its standard error has lines of its own: a display another
    // server holds is reported there before the next one is tried.)
    int ends[2];
    if (pipe(ends) != 0)
        return "no pipe";
    fcntl(ends[0], F_SETFD, FD_CLOEXEC); // the write end is the server's
    server_ = std::make_unique<ChildProcess>(
        "/usr/bin/Xvfb",
        std::vector<std::string>{"-displayfd", std::to_string(ends[1]), "-ac", "-noreset",
                                 "-nolisten", "tcp", "-screen", "0", "1280x800x24"});
    close(ends[1]);
    std::string number;
    char c;
    pollfd ready{ends[0], POLLIN, 0};
    while (poll(&ready, 1, 15000) == 1 && read(ends[0], &c, 1) == 1 && c != '\n')
        number += c;
    close(ends[0]);
    if (number.empty()) {
        std::string why = "Xvfb did not start: " + log();
        stop();
        return why;
    }
    display_ = ":" + number;
    return {};
}

void XvfbServer::stop() {
    if (server_)
        server_->stop(SIGTERM, 5s);
    server_.reset();
    display_.clear();
}

std::string XvfbServer::log() const {
    return server_ ? server_->standardError() : std::string();
}

} // namespace lmt::test

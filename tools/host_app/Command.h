// The host application's subcommands: `vidpont <command> [arguments...]`.
//
// Each subcommand is one function in a file of its own, listed in the table of
// main.cpp. A command runs on the main thread, may run the main run loop, and
// returns the process's exit status.
#pragma once

#include "tools/command_line/CommandLine.h"

#include <cstdio>
#include <string>
#include <vector>

namespace lmt::host {

// Exit status of a command given wrong options or arguments.
inline constexpr int usageError = tools::CommandLine::usageErrorStatus;

// Writes "vidpont: <message>" as one line on standard error; answers status.
inline int fail(int status, const std::string& message) {
    fprintf(stderr, "vidpont: %s\n", message.c_str());
    return status;
}

struct Command {
    const char* name;
    const char* summary;
    int (*run)(const std::vector<std::string>& arguments);
};

// Registers and starts the camera extension through the system-extension service.
int runActivate(const std::vector<std::string>& arguments);
// The extension-removal mode the uninstaller starts.
int runRemoveExtension(const std::vector<std::string>& arguments);
// Live frames (a test pattern or a picture) into the frame sink stream.
int runPushFrames(const std::vector<std::string>& arguments);
// One custom fallback picture (JPEG) into the fallback frame sink stream.
int runPushFallback(const std::vector<std::string>& arguments);
// The command channel's requests, and its announcements.
int runPing(const std::vector<std::string>& arguments);
int runEnableTestCard(const std::vector<std::string>& arguments);
int runDisableTestCard(const std::vector<std::string>& arguments);
int runWatch(const std::vector<std::string>& arguments);

} // namespace lmt::host

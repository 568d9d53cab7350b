// The host application's subcommands: `vidpont <command> [arguments...]`.
//
// Each subcommand is one function in a file of its own, listed in the table of
// main.cpp. A command runs on the main thread, may run the main run loop, and
// returns the process's exit status.
#pragma once

#include <string>
#include <vector>

namespace lmt::host {

struct Command {
    const char* name;
    const char* summary;
    int (*run)(const std::vector<std::string>& arguments);
};

// Registers and starts the camera extension through the system-extension service.
int runActivate(const std::vector<std::string>& arguments);
// The extension-removal mode the uninstaller starts.
int runRemoveExtension(const std::vector<std::string>& arguments);

} // namespace lmt::host

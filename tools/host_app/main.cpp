// vidpont: the stand-in for the host application "Lumetra Skellar".
#include "tools/host_app/Command.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using lmt::host::Command;

const std::vector<Command>& commands() {
    static const std::vector<Command> table{
        {"activate", "register and start the camera extension", lmt::host::runActivate},
        {"--removeExtension",
         "deactivate the camera extension; exits 0 done, 1 not in an Applications folder, "
         "2 failed, 3 cancelled",
         lmt::host::runRemoveExtension},
        {"push-frames", "push live frames (a test pattern or a picture) into the camera",
         lmt::host::runPushFrames},
        {"push-fallback", "push a custom fallback picture (JPEG) into the camera",
         lmt::host::runPushFallback},
        {"ping", "ask the camera extension for its delivery state and print it",
         lmt::host::runPing},
        {"enable-test-card", "make the camera show the test card whatever frames arrive",
         lmt::host::runEnableTestCard},
        {"disable-test-card", "stop forcing the test card", lmt::host::runDisableTestCard},
        {"watch", "print the camera extension's announcements as they come", lmt::host::runWatch},
    };
    return table;
}

void printUsage(FILE* out) {
    fprintf(out, "usage: vidpont <command> [arguments...]\n\ncommands (each takes --help):\n");
    for (const auto& command : commands())
        fprintf(out, "  %-20s %s\n", command.name, command.summary);
    fprintf(out, "  %-20s %s\n", "--help", "show this text");
}

} // namespace

int main(int argc, char** argv) {
    using lmt::host::usageError;
    if (argc < 2) {
        printUsage(stderr);
        return usageError;
    }
    std::string name = argv[1];
    if (name == "--help" || name == "-h" || name == "help") {
        printUsage(stdout);
        return 0;
    }
    std::vector<std::string> arguments(argv + 2, argv + argc);
    for (const auto& command : commands()) {
        if (name == command.name)
            return command.run(arguments);
    }
    fprintf(stderr, "vidpont: unknown command \"%s\"\n\n", name.c_str());
    printUsage(stderr);
    return usageError;
}

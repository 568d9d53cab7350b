// vidpont watch: prints the camera extension's announcements as they come.
#include "tools/command_line/CommandLine.h"
#include "tools/host_app/Announcements.h"
#include "tools/host_app/Command.h"

#include <cstdio>

namespace lmt::host {
namespace {

constexpr const char* usage =
    "usage: vidpont watch [--seconds T]\n"
    "\n"
    "Prints webcamClientConnected and webcamClientDisconnected, one a line, as the\n"
    "camera extension announces them: when a video application starts receiving\n"
    "frames and when the last one stops. Runs for T seconds, or until Ctrl-C.\n"
    "\n"
    "  --seconds T   how long to watch (default: until interrupted)\n";

constexpr const char* seeHelp = " (see vidpont watch --help)";

} // namespace

int runWatch(const std::vector<std::string>& arguments) {
    std::string error;
    int exitStatus = 0;
    auto line = tools::CommandLine::parseCommand(arguments, {{"--seconds", true}},
                                                 {"vidpont", usage, seeHelp}, false, exitStatus);
    if (!line)
        return exitStatus;
    auto seconds = line->number("--seconds", 0, 0, 1e7, error);
    if (!seconds)
        return fail(usageError, error + seeHelp);

    auto extension = CarriedExtension::load(error);
    if (!extension)
        return fail(1, error);
    Announcements channel(*extension);
    auto print = [](const std::string& name) {
        printf("%s\n", name.c_str());
        fflush(stdout);
        return false;
    };
    if (!channel.startObserving(print, error))
        return fail(1, error);
    // Standard error, so that standard output holds only what was heard.
    fprintf(stderr, "vidpont: watching %s.webcamClient*, Ctrl-C to stop\n",
            extension->ipcPrefix.c_str());
    channel.listen(std::chrono::milliseconds(long(*seconds * 1000)));
    return 0;
}

} // namespace lmt::host

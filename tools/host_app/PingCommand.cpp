// vidpont ping: asks the camera extension to announce its delivery state, and
// prints the answer.
#include "tools/command_line/CommandLine.h"
#include "tools/host_app/Announcements.h"
#include "tools/host_app/Command.h"

#include <cstdio>

namespace lmt::host {
namespace {

// Printed both for --help and, through parseCommand, alongside usage errors; the two announcement
// names it lists are the only answers this command is described as printing.
constexpr const char* usage =
    "usage: vidpont ping [--timeout T]\n"
    "\n"
    "Posts the ping request on the camera extension's command channel and prints\n"
    "its answer: webcamClientConnected while a video application receives frames,\n"
    "webcamClientDisconnected otherwise. Fails when no answer comes.\n"
    "\n"
    "  --timeout T   seconds to wait for the answer (default 2)\n";

constexpr const char* seeHelp = " (see vidpont ping --help)";

} // namespace

// The heard callback keeps the last announcement name it receives and answers true. Observing
// starts before "ping" is posted, so an answer sent back at once has a listener waiting for it.
int runPing(const std::vector<std::string>& arguments) {
    std::string error;
    int exitStatus = 0;
    auto line = tools::CommandLine::parseCommand(arguments, {{"--timeout", true}},
                                                 {"vidpont", usage, seeHelp}, false, exitStatus);
    if (!line)
        return exitStatus;
    auto timeout = line->number("--timeout", 2, 0.01, 3600, error);
    if (!timeout)
        return fail(usageError, error + seeHelp);

    auto extension = CarriedExtension::load(error);
    if (!extension)
        return fail(1, error);
    Announcements channel(*extension);
    std::string answer;
    auto heard = [&](const std::string& name) {
        answer = name;
        return true;
    };
    if (!channel.startObserving(heard, error) || !channel.post("ping", error))
        return fail(1, error);
    // A false result from listen means no announcement came within the limit, so the answer string
    // stays empty and is never printed.
    if (!channel.listen(std::chrono::milliseconds(long(*timeout * 1000))))
        return fail(1, "no answer from the camera extension (is it running?)");
    printf("%s\n", answer.c_str());
    return 0;
}

} // namespace lmt::host

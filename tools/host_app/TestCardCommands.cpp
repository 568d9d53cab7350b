// vidpont enable-test-card and disable-test-card: the two requests that force
// the camera's test card on and release it. The channel has no reply to them.
#include "tools/command_line/CommandLine.h"
#include "tools/host_app/Announcements.h"
#include "tools/host_app/Command.h"

#include <cstdio>

namespace lmt::host {
namespace {

int postRequest(const std::vector<std::string>& arguments, const std::string& command,
                const char* usage) {
    std::string error;
    std::string seeHelp = " (see vidpont " + command + " --help)";
    int exitStatus = 0;
    auto line = tools::CommandLine::parseCommand(arguments, {}, {"vidpont", usage, seeHelp}, false,
                                                 exitStatus);
    if (!line)
        return exitStatus;
    auto extension = CarriedExtension::load(error);
    if (!extension)
        return fail(1, error);
    Announcements channel(*extension);
    std::string localName =
        command == "enable-test-card" ? "enableAlwaysShowTestCard" : "disableAlwaysShowTestCard";
    if (!channel.post(localName, error))
        return fail(1, error);
    printf("vidpont: posted %s\n", extension->notificationName(localName).c_str());
    return 0;
}

} // namespace

int runEnableTestCard(const std::vector<std::string>& arguments) {
    return postRequest(arguments, "enable-test-card",
                       "usage: vidpont enable-test-card\n"
                       "\n"
                       "Asks the camera extension to show its test card (the fallback picture)\n"
                       "whatever live frames arrive, until disable-test-card.\n");
}

int runDisableTestCard(const std::vector<std::string>& arguments) {
    return postRequest(arguments, "disable-test-card",
                       "usage: vidpont disable-test-card\n"
                       "\n"
                       "Asks the camera extension to stop forcing its test card: live frames\n"
                       "show again.\n");
}

} // namespace lmt::host

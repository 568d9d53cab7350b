/*
 * Defines the five notification-channel commands and builds their full names from the main
 * bundle's IPC prefix, which is read once and kept for the life of the process.
 */
#include "lumetra_vidpont_avextension/ModernPluginCommunication.h"

#include "platform/foundation/Bundle.h"
#include "platform/foundation/SystemLog.h"

#include <mutex>

namespace lmt {

const ExtensionCommand ExtensionCommand::ping{"ping"};
const ExtensionCommand ExtensionCommand::enableAlwaysShowTestCard{"enableAlwaysShowTestCard"};
const ExtensionCommand ExtensionCommand::disableAlwaysShowTestCard{"disableAlwaysShowTestCard"};
const ExtensionCommand ExtensionCommand::webcamClientConnected{"webcamClientConnected"};
const ExtensionCommand ExtensionCommand::webcamClientDisconnected{"webcamClientDisconnected"};

const std::array<ExtensionCommand, 5>& ExtensionCommand::allCases() {
    // Built on the first call, in declaration order.
    static const std::array<ExtensionCommand, 5> cases{
        ping, enableAlwaysShowTestCard, disableAlwaysShowTestCard, webcamClientConnected,
        webcamClientDisconnected};
    return cases;
}

std::string ExtensionCommand::notificationName() const {
    return ExtensionCommunicationHelpers::ipcPrefix() + "." + localName;
}

const std::string& ExtensionCommunicationHelpers::ipcPrefix() {
    static std::once_flag once;
    static std::string prefix;
    // Concurrent first callers wait here until one reads the bundle; a missing key ends the
    // process inside the call, so no caller gets the prefix before it is set.
    std::call_once(once, [] {
        auto value = Bundle::main().infoString("LMTIPCPrefix");
        if (!value)
            fatalError("LMTIPCPrefix not present in main bundle's info dictionary");
        prefix = *value;
    });
    return prefix;
}

} // namespace lmt

// The names and identifiers the camera extension shares with the host
// application: the commands of the notification channel, the notification-name
// prefix, and the fixed device and stream identifiers.
//
// Everything here is a constant or is computed once, under std::call_once, on
// first use; any thread may use it.
#pragma once

#include "platform/foundation/Uuid.h"

#include <array>
#include <cstddef>
#include <functional>
#include <string>

namespace lmt {

// One command of the notification channel, known by its local name. The name on
// the wire is "<ipcPrefix>.<localName>".
struct ExtensionCommand {
    std::string localName;

    static const ExtensionCommand ping;
    static const ExtensionCommand enableAlwaysShowTestCard;
    static const ExtensionCommand disableAlwaysShowTestCard;
    static const ExtensionCommand webcamClientConnected;
    static const ExtensionCommand webcamClientDisconnected;
    // The five commands in their fixed order.
    static const std::array<ExtensionCommand, 5>& allCases();

    // The full notification name.
    std::string notificationName() const;

    bool operator==(const ExtensionCommand& other) const { return localName == other.localName; }
};

class ExtensionCommunicationHelpers {
public:
    ExtensionCommunicationHelpers() = delete;

    // The "LMTIPCPrefix" string of the main bundle's Info.plist, read once. A
    // bundle without it is broken: the process stops with a fatal message.
    static const std::string& ipcPrefix();

    static constexpr Uuid deviceIdentifier = Uuid::literal("799A8D30-4163-4835-BFA0-FF4E44C9F235");
    static constexpr Uuid frameDeliveryStreamIdentifier =
        Uuid::literal("E81C427E-1572-4A6D-9263-D1DBC7A991F9");
    static constexpr Uuid sinkStreamIdentifier =
        Uuid::literal("A0975BC9-70D2-4A58-97C9-0F37E6C4269C");
    static constexpr Uuid fallbackFrameSinkStreamIdentifier =
        Uuid::literal("6D3B41C1-867F-483C-846B-E38349C09BF8");
};

} // namespace lmt

template <> struct std::hash<lmt::ExtensionCommand> {
    size_t operator()(const lmt::ExtensionCommand& command) const noexcept {
        return std::hash<std::string>()(command.localName);
    }
};

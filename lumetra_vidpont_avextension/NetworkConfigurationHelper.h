// Answers questions about the machine's IPv4 network configuration: which
// interfaces carry IPv4, which one to use for a camera on the network, which one
// reaches an address, and an interface's address, netmask, default gateway and
// Wi-Fi network name.
//
// Class operations only, with no state of their own: each one reads the system
// afresh through NetworkSources::current() (tests install a double there), so any
// thread may call any of them. Nothing reports an error: a list, table or store
// that cannot be read gives none, and so does a name that names no interface.
#pragma once

#include "platform/netconfig/NetworkSources.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lmt {

class LMTNetworkConfigurationHelper {
public:
    LMTNetworkConfigurationHelper() = delete;

    // The name of every interface with an IPv4 address, once per address, in the
    // system's order; none when the address list cannot be read.
    static std::optional<std::vector<std::string>> allInterfaces();

    // The first Wi-Fi interface with IPv4 state in the system's order, else the
    // first interface with IPv4 state; none when no interface has any.
    static std::optional<std::string> suggestedInterfaceForCameraCommunication();

    // The configuration store's IPv4 state of the interface.
    static std::optional<InterfaceIPv4State>
    primaryIPv4AddressInfoFromInterface(const std::string& interfaceName);

    // The first interface (in allInterfaces order) whose subnet holds the address,
    // else the suggestion for camera communication.
    static std::optional<std::string> interfaceForAccessingIPAddress(const std::string& ipAddress);

    // Dotted text as its network-order bytes read as a little-endian number: the
    // first part in bits 0-7 ... the fourth in bits 24-31. Each part counts by its
    // leading integer (0 when it has none) modulo 256; text that does not split
    // into exactly four parts at "." gives 0.
    static uint32_t ipAddressStringToInt(std::string_view ipAddress);

    // The gateway of the last default route through the interface; the name must
    // match exactly.
    static std::optional<std::string>
    ipAddressOfGatewayForInterface(const std::optional<std::string>& interfaceName);

    // The interface's IPv4 address (its last one in the address list); the name is
    // matched without regard to case.
    static std::optional<std::string>
    ipAddressOfInterface(const std::optional<std::string>& interfaceName);

    // The name of the Wi-Fi network the interface is joined to.
    static std::optional<std::string> ssidOfInterface(const std::string& interfaceName);

    // The interface's IPv4 netmask (that of its last address in the address list);
    // the name is matched without regard to case.
    static std::optional<std::string>
    netmaskOfInterface(const std::optional<std::string>& interfaceName);
};

} // namespace lmt

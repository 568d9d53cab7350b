// The network facts as the Linux kernel gives them: getifaddrs for the address
// list, rtnetlink for links and routes, nl80211 for Wi-Fi. The configuration
// store is built from those on each read; its client name only names the reader.
// Stateless; any thread may call any member.
#pragma once

#include "platform/netconfig/NetworkSources.h"

namespace lmt {

class LinuxNetworkSources final : public NetworkSources {
public:
    std::optional<std::vector<InterfaceAddress>> interfaceAddresses() const override;
    std::optional<InterfaceIPv4State>
    configurationStoreValue(const std::string& clientName, const std::string& key) const override;
    std::vector<NetworkInterface> networkInterfaces() const override;
    std::optional<std::vector<GatewayRoute>> ipv4GatewayRoutes() const override;
    std::vector<std::string> wifiInterfaceNames() const override;
    std::optional<std::string> wifiNetworkName(const std::string& interfaceName) const override;
};

} // namespace lmt

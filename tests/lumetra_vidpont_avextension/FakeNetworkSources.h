// A double of the network sources: every fact is a member the test fills in,
// with switches that make a list, the store or the routing table unreadable.
// The store records the client names and keys it was asked for.
#pragma once

#include "platform/netconfig/NetworkSources.h"

#include <map>

namespace lmt {

class FakeNetworkSources : public NetworkSources {
public:
    std::vector<InterfaceAddress> addresses;
    bool addressesReadable = true;

    std::map<std::string, InterfaceIPv4State> storeValues; // by key
    bool storeOpens = true;
    mutable std::vector<std::pair<std::string, std::string>> storeReads; // client, key

    std::vector<NetworkInterface> interfaces;

    std::vector<GatewayRoute> routes;
    bool routesReadable = true;

    std::vector<std::string> wifiNames;
    std::map<std::string, std::string> wifiNetworks; // by interface

    // An interface the store knows, with one address.
    void addInterfaceState(const std::string& name, const std::string& type) {
        interfaces.push_back({name, type});
        storeValues["State:/Network/Interface/" + name + "/IPv4"] = {
            {"10.0.0.1"}, {"255.0.0.0"}, std::nullopt};
    }

    std::optional<std::vector<InterfaceAddress>> interfaceAddresses() const override {
        if (!addressesReadable)
            return std::nullopt;
        return addresses;
    }

    std::optional<InterfaceIPv4State>
    configurationStoreValue(const std::string& clientName, const std::string& key) const override {
        if (!storeOpens)
            return std::nullopt;
        storeReads.emplace_back(clientName, key);
        auto value = storeValues.find(key);
        if (value == storeValues.end())
            return std::nullopt;
        return value->second;
    }

    std::vector<NetworkInterface> networkInterfaces() const override { return interfaces; }

    std::optional<std::vector<GatewayRoute>> ipv4GatewayRoutes() const override {
        if (!routesReadable)
            return std::nullopt;
        return routes;
    }

    std::vector<std::string> wifiInterfaceNames() const override { return wifiNames; }

    std::optional<std::string> wifiNetworkName(const std::string& interfaceName) const override {
        auto network = wifiNetworks.find(interfaceName);
        if (network == wifiNetworks.end())
            return std::nullopt;
        return network->second;
    }
};

} // namespace lmt

/*
 * Answers the network queries from live kernel data on every call and keeps nothing between calls.
 * configurationStoreValue reduces a state key to an interface name, collects that interface's IPv4
 * addresses and masks from getifaddrs, and adds its default gateway from the rtnetlink routes;
 * networkInterfaces types each non-loopback link by matching its name against the wireless list.
 */
#include "platform/netconfig/LinuxNetworkSources.h"

#include "platform/netconfig/Rtnetlink.h"
#include "platform/netconfig/WirelessInterfaces.h"

#include <algorithm>
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <string_view>

namespace lmt {
namespace {

constexpr std::string_view interfaceStatePrefix = "State:/Network/Interface/";
constexpr std::string_view interfaceStateSuffix = "/IPv4";

// A null address, which getifaddrs gives for some entries, maps to none; families other than IPv4
// and IPv6 map to other.
AddressFamily familyOf(const sockaddr* address) {
    if (!address)
        return AddressFamily::none;
    switch (address->sa_family) {
    case AF_INET:
        return AddressFamily::ipv4;
    case AF_INET6:
        return AddressFamily::ipv6;
    default:
        return AddressFamily::other;
    }
}

std::optional<std::string> numericText(const sockaddr* address) {
    char text[INET6_ADDRSTRLEN];
    const void* bytes = nullptr;
    if (address && address->sa_family == AF_INET)
        bytes = &reinterpret_cast<const sockaddr_in*>(address)->sin_addr;
    else if (address && address->sa_family == AF_INET6)
        bytes = &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
    // No text for a null address or any other family, or when the conversion fails.
    if (!bytes || !inet_ntop(address->sa_family, bytes, text, sizeof text))
        return std::nullopt;
    return std::string(text);
}

// An IPv4 address with a label ("eth0:1") is listed under the label; the part
// before the colon is the interface (interface names cannot hold a colon).
std::string interfaceNameOf(const char* listedName) {
    std::string name = listedName ? listedName : "";
    // With no colon, find gives npos and the whole name is kept; a null name gives an empty one.
    return name.substr(0, name.find(':'));
}

// The interface named by a "State:/Network/Interface/<name>/IPv4" key.
std::optional<std::string> interfaceOfStateKey(std::string_view key) {
    // "State:/Network/Interface/eth0/IPv4" yields "eth0"; the length check rejects an empty name
    // and a prefix and suffix that overlap.
    if (!key.starts_with(interfaceStatePrefix) || !key.ends_with(interfaceStateSuffix) ||
        key.size() <= interfaceStatePrefix.size() + interfaceStateSuffix.size())
        return std::nullopt;
    key.remove_prefix(interfaceStatePrefix.size());
    key.remove_suffix(interfaceStateSuffix.size());
    // A slash left over means the key has more path parts than one interface name.
    if (key.find('/') != std::string_view::npos)
        return std::nullopt;
    return std::string(key);
}

} // namespace

std::optional<std::vector<InterfaceAddress>> LinuxNetworkSources::interfaceAddresses() const {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return std::nullopt;
    std::vector<InterfaceAddress> entries;
    // Every entry is kept, including those without an IP address, so callers filter by family.
    for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        entries.push_back({interfaceNameOf(entry->ifa_name), familyOf(entry->ifa_addr),
                           numericText(entry->ifa_addr), numericText(entry->ifa_netmask)});
    }
    // Freed only after the loop, by which time the names and addresses have been copied into
    // strings.
    freeifaddrs(list);
    return entries;
}

std::optional<InterfaceIPv4State>
LinuxNetworkSources::configurationStoreValue(const std::string& /*clientName*/,
                                             const std::string& key) const {
    // The client name is not used; only the key decides the answer.
    auto interfaceName = interfaceOfStateKey(key);
    if (!interfaceName)
        return std::nullopt;
    auto entries = interfaceAddresses();
    if (!entries)
        return std::nullopt;

    InterfaceIPv4State state;
    for (const InterfaceAddress& entry : *entries) {
        if (entry.family != AddressFamily::ipv4 || entry.interfaceName != *interfaceName ||
            !entry.address)
            continue;
        state.addresses.push_back(*entry.address);
        state.subnetMasks.push_back(entry.netmask.value_or("0.0.0.0"));
    }
    if (state.addresses.empty())
        return std::nullopt;

    // If the routes cannot be read the state is still returned, its router left unset.
    if (auto routes = ipv4GatewayRoutes())
        state.router = defaultGatewayOfInterface(*routes, *interfaceName);
    return state;
}

std::vector<NetworkInterface> LinuxNetworkSources::networkInterfaces() const {
    auto links = Rtnetlink::links();
    if (!links)
        return {};
    std::vector<std::string> wireless = wifiInterfaceNames();
    std::vector<NetworkInterface> interfaces;
    for (const NetworkLink& link : *links) {
        // Loopback is skipped; any link not named in the wireless list counts as Ethernet.
        if (link.loopback)
            continue;
        bool isWireless = std::ranges::find(wireless, link.name) != wireless.end();
        interfaces.push_back(
            {link.name, isWireless ? interfaceTypeIEEE80211 : interfaceTypeEthernet});
    }
    return interfaces;
}

std::optional<std::vector<GatewayRoute>> LinuxNetworkSources::ipv4GatewayRoutes() const {
    return Rtnetlink::ipv4GatewayRoutes();
}

std::vector<std::string> LinuxNetworkSources::wifiInterfaceNames() const {
    std::vector<std::string> names;
    for (WirelessInterface& wireless : WirelessInterfaces::list())
        names.push_back(std::move(wireless.name));
    return names;
}

std::optional<std::string>
LinuxNetworkSources::wifiNetworkName(const std::string& interfaceName) const {
    // The first wireless interface with that name gives the network name; none when no interface
    // matches.
    for (WirelessInterface& wireless : WirelessInterfaces::list()) {
        if (wireless.name == interfaceName)
            return std::move(wireless.networkName);
    }
    return std::nullopt;
}

} // namespace lmt

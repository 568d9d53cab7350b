// The facts about the machine's network that the network configuration helper
// reads: the interface address list, the configuration store's per-interface IPv4
// state, the network interfaces in the system's order, the IPv4 routes that carry
// a gateway, and the Wi-Fi interfaces with their current network.
//
// LinuxNetworkSources reads them from the kernel, afresh on every call and in the
// calling thread's network namespace; it keeps no state, so any thread may call
// any member. current() is the one every caller uses; tests install a double
// with setCurrent(). current(), setCurrent() and resetCurrent() may be called
// from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lmt {

enum class AddressFamily { none, ipv4, ipv6, other };

// One entry of the interface address list. An entry without an address has
// family none; addresses and netmasks are numeric text (dotted for IPv4).
struct InterfaceAddress {
    std::string interfaceName;
    AddressFamily family = AddressFamily::none;
    std::optional<std::string> address;
    std::optional<std::string> netmask;
};

// The configuration store's value for "State:/Network/Interface/<name>/IPv4":
// "Addresses" and "SubnetMasks" (one mask per address, in the same order) and
// "Router", the interface's default gateway when it has one.
struct InterfaceIPv4State {
    std::vector<std::string> addresses;
    std::vector<std::string> subnetMasks;
    std::optional<std::string> router;

    bool operator==(const InterfaceIPv4State&) const = default;
};

// A network interface as the configuration service lists it: its short name and
// its type, "IEEE80211" for Wi-Fi and "Ethernet" for any other.
struct NetworkInterface {
    std::string name;
    std::string type;

    bool operator==(const NetworkInterface&) const = default;
};

inline constexpr const char* interfaceTypeIEEE80211 = "IEEE80211";
inline constexpr const char* interfaceTypeEthernet = "Ethernet";

// An IPv4 route of the main table that carries a gateway. The destination is
// dotted text ("0.0.0.0" with prefix length 0 for a default route); the interface
// is none when its index no longer names one. The metric is the route's
// priority: of two routes to one destination the kernel uses the lower. A
// multipath route is listed as one entry per hop, in the route's order, each
// with the route's destination and metric.
struct GatewayRoute {
    std::string destination;
    int prefixLength = 0;
    std::string gateway;
    std::optional<std::string> interfaceName;
    uint32_t metric = 0;

    bool operator==(const GatewayRoute&) const = default;
};

// The gateway of the default route the kernel uses through an interface (name
// matched exactly): the lowest metric; among equals, the first listed (so a
// multipath route's first hop through it). None without such a route.
std::optional<std::string> defaultGatewayOfInterface(const std::vector<GatewayRoute>& routes,
                                                     const std::string& interfaceName);

class NetworkSources {
public:
    virtual ~NetworkSources() = default;

    // Every entry of every interface, in the system's order; none when the list
    // cannot be read.
    virtual std::optional<std::vector<InterfaceAddress>> interfaceAddresses() const = 0;

    // Opens the configuration store under the client name, reads the value for
    // the key and closes the store. The store answers
    // "State:/Network/Interface/<name>/IPv4" for an interface with an IPv4 address;
    // none for any other key and when the store cannot be opened.
    virtual std::optional<InterfaceIPv4State>
    configurationStoreValue(const std::string& clientName, const std::string& key) const = 0;

    // The network interfaces in the system's order; loopback is not one.
    virtual std::vector<NetworkInterface> networkInterfaces() const = 0;

    // The routing table's IPv4 routes that carry a gateway, in the kernel's order;
    // none when the table cannot be read.
    virtual std::optional<std::vector<GatewayRoute>> ipv4GatewayRoutes() const = 0;

    // The names of the Wi-Fi interfaces; empty when there are none.
    virtual std::vector<std::string> wifiInterfaceNames() const = 0;
    // The name (SSID bytes) of the network a Wi-Fi interface is joined to; none
    // when it is not joined or is not a Wi-Fi interface.
    virtual std::optional<std::string> wifiNetworkName(const std::string& interfaceName) const = 0;

    // The sources in use: the system's unless a test installed others.
    static std::shared_ptr<const NetworkSources> current();
    static void setCurrent(std::shared_ptr<const NetworkSources> sources);
    static void resetCurrent();
};

} // namespace lmt

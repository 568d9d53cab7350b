/*
 * Answers questions about the machine's network setup from the current NetworkSources: which
 * interfaces have IPv4 addresses, each one's address, netmask, gateway and Wi-Fi network name, and
 * which interface should reach a given IPv4 address. Addresses are compared as 32-bit values built
 * by ipAddressStringToInt. When no interface's subnet holds the target, the choice falls back to
 * suggestedInterfaceForCameraCommunication, which prefers an 80211-type interface with IPv4 state
 * in the configuration store. No state is kept between calls.
 */
#include "lumetra_vidpont_avextension/NetworkConfigurationHelper.h"

#include <algorithm>
#include <climits>
#include <cstdint>

namespace lmt {
namespace {

// Passed as the client name with every configuration store query.
constexpr const char* configurationStoreClientName = "FindCurrentInterfaceIpMac";

bool isAsciiSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The integer a text starts with, as a 32-bit int would read it: optional leading
// white space and sign, then decimal digits, held at the int limits on overflow;
// 0 when there are no digits.
int32_t leadingInteger(std::string_view text) {
    size_t at = 0;
    while (at < text.size() && isAsciiSpace(text[at]))
        ++at;
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-'))
        negative = text[at++] == '-';
    int64_t magnitude = 0;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at)
        magnitude = std::min<int64_t>(magnitude * 10 + (text[at] - '0'), int64_t{INT32_MAX} + 1);
    int64_t value = negative ? -magnitude : magnitude;
    return static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

char asciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equalIgnoringCase(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, {}, asciiLower, asciiLower);
}

// The last IPv4 entry of the interface (by name, without regard to case) whose
// address or netmask is present, as the chosen member gives it.
std::optional<std::string> lastIPv4Entry(const std::optional<std::string>& interfaceName,
                                         std::optional<std::string> InterfaceAddress::*member) {
    if (!interfaceName)
        return std::nullopt;
    auto entries = NetworkSources::current()->interfaceAddresses();
    if (!entries)
        return std::nullopt;
    std::optional<std::string> found;
    for (const InterfaceAddress& entry : *entries) {
        // Netmask lookups also need the entry's address; later matches overwrite earlier ones, so
        // the last entry wins.
        if (entry.family == AddressFamily::ipv4 && entry.address &&
            equalIgnoringCase(entry.interfaceName, *interfaceName) && entry.*member)
            found = entry.*member;
    }
    return found;
}

} // namespace

std::optional<std::vector<std::string>> LMTNetworkConfigurationHelper::allInterfaces() {
    auto entries = NetworkSources::current()->interfaceAddresses();
    if (!entries)
        return std::nullopt;
    std::vector<std::string> names;
    for (const InterfaceAddress& entry : *entries) {
        // An interface with several IPv4 entries is listed once per entry.
        if (entry.family == AddressFamily::ipv4 && entry.address)
            names.push_back(entry.interfaceName);
    }
    return names;
}

std::optional<std::string>
LMTNetworkConfigurationHelper::suggestedInterfaceForCameraCommunication() {
    std::optional<std::string> firstConsidered;
    for (const NetworkInterface& interface : NetworkSources::current()->networkInterfaces()) {
        // Interfaces without an IPv4 state in the configuration store are skipped; among the rest,
        // the first 80211-type one wins at once, else the first one seen.
        if (!primaryIPv4AddressInfoFromInterface(interface.name))
            continue;
        if (interface.type.find("80211") != std::string::npos)
            return interface.name;
        if (!firstConsidered)
            firstConsidered = interface.name;
    }
    return firstConsidered;
}

std::optional<InterfaceIPv4State>
LMTNetworkConfigurationHelper::primaryIPv4AddressInfoFromInterface(
    const std::string& interfaceName) {
    return NetworkSources::current()->configurationStoreValue(
        configurationStoreClientName, "State:/Network/Interface/" + interfaceName + "/IPv4");
}

std::optional<std::string>
LMTNetworkConfigurationHelper::interfaceForAccessingIPAddress(const std::string& ipAddress) {
    uint32_t target = ipAddressStringToInt(ipAddress);
    if (auto names = allInterfaces()) {
        for (const std::string& name : *names) {
            auto address = ipAddressOfInterface(name);
            auto netmask = netmaskOfInterface(name);
            if (!address || !netmask)
                continue;
            uint32_t addressValue = ipAddressStringToInt(*address);
            uint32_t netmaskValue = ipAddressStringToInt(*netmask);
            if (addressValue != 0 && netmaskValue != 0 && target != 0 &&
                (target & netmaskValue) == (addressValue & netmaskValue))
                return name;
        }
    }
    return suggestedInterfaceForCameraCommunication();
}

uint32_t LMTNetworkConfigurationHelper::ipAddressStringToInt(std::string_view ipAddress) {
    // Anything without exactly three dots gives 0.
    if (std::ranges::count(ipAddress, '.') != 3)
        return 0;
    uint32_t value = 0;
    for (int part = 0; part < 4; ++part) {
        size_t dot = ipAddress.find('.');
        uint32_t byte = static_cast<uint32_t>(leadingInteger(ipAddress.substr(0, dot))) & 0xFF;
        value |= byte << (8 * part);
        ipAddress.remove_prefix(dot == std::string_view::npos ? ipAddress.size() : dot + 1);
    }
    return value;
}

std::optional<std::string> LMTNetworkConfigurationHelper::ipAddressOfGatewayForInterface(
    const std::optional<std::string>& interfaceName) {
    if (!interfaceName)
        return std::nullopt;
    auto routes = NetworkSources::current()->ipv4GatewayRoutes();
    // No routes, or an empty list, give none before any lookup.
    if (!routes || routes->empty())
        return std::nullopt;
    // The route the kernel uses, as the configuration store's "Router" says.
    return defaultGatewayOfInterface(*routes, *interfaceName);
}

std::optional<std::string> LMTNetworkConfigurationHelper::ipAddressOfInterface(
    const std::optional<std::string>& interfaceName) {
    return lastIPv4Entry(interfaceName, &InterfaceAddress::address);
}

std::optional<std::string>
LMTNetworkConfigurationHelper::ssidOfInterface(const std::string& interfaceName) {
    auto sources = NetworkSources::current();
    std::vector<std::string> names = sources->wifiInterfaceNames();
    // Only names on the Wi-Fi list, matched exactly including case, get a network name.
    if (std::ranges::find(names, interfaceName) == names.end())
        return std::nullopt;
    return sources->wifiNetworkName(interfaceName);
}

std::optional<std::string>
LMTNetworkConfigurationHelper::netmaskOfInterface(const std::optional<std::string>& interfaceName) {
    return lastIPv4Entry(interfaceName, &InterfaceAddress::netmask);
}

} // namespace lmt

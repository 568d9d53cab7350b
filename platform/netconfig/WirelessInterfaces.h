// The Wi-Fi interfaces of the calling thread's network namespace and the network
// each one is joined to, asked of the kernel's nl80211 generic netlink family.
// Stateless; any thread may call.
#pragma once

#include <cstdint>
#include <linux/netlink.h>
#include <optional>
#include <string>
#include <vector>

namespace lmt {

struct WirelessInterface {
    std::string name;
    // The SSID's bytes as the access point sends them; none when not joined.
    std::optional<std::string> networkName;
};

class WirelessInterfaces {
public:
    // The interfaces that have a network device, in the kernel's order. Empty when
    // the kernel has no Wi-Fi support or cannot be asked.
    static std::vector<WirelessInterface> list();

    // One NL80211_CMD_NEW_INTERFACE message of the interface dump; none for any
    // other message and for an interface without a network device.
    static std::optional<WirelessInterface> decode(const nlmsghdr& message, uint16_t family);
};

} // namespace lmt

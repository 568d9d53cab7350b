/*
 * Lists Wi-Fi interfaces by dumping nl80211 interfaces over generic netlink. list() first resolves
 * the nl80211 family id on the same socket, since generic family ids are assigned at run time,
 * then sends NL80211_CMD_GET_INTERFACE as a dump and turns each reply into an interface through
 * decode(). Any failure along the way gives an empty list.
 */
#include "platform/netconfig/WirelessInterfaces.h"

#include "platform/netconfig/NetlinkSocket.h"

#include <linux/genetlink.h>
#include <linux/nl80211.h>

namespace lmt {

std::vector<WirelessInterface> WirelessInterfaces::list() {
    auto socket = NetlinkSocket::open(NETLINK_GENERIC);
    if (!socket)
        return {};
    // Without cfg80211 in the kernel there is no nl80211 family, and no Wi-Fi.
    auto family = socket->genericFamily(NL80211_GENL_NAME);
    if (!family)
        return {};

    // A generic netlink request's message type is the family id.
    NetlinkRequest request(*family, NLM_F_REQUEST | NLM_F_DUMP);
    genlmsghdr header{};
    header.cmd = NL80211_CMD_GET_INTERFACE;
    request.appendHeader(&header, sizeof header);
    std::vector<WirelessInterface> interfaces;
    bool answered = socket->transact(request, [&](const nlmsghdr& message) {
        if (auto wireless = decode(message, *family))
            interfaces.push_back(std::move(*wireless));
    });
    // A dump that fails part-way discards the interfaces already decoded.
    return answered ? interfaces : std::vector<WirelessInterface>{};
}

std::optional<WirelessInterface> WirelessInterfaces::decode(const nlmsghdr& message,
                                                            uint16_t family) {
    auto header = netlinkFamilyHeader<genlmsghdr>(message);
    // Only messages of the nl80211 family carrying the new-interface command are decoded.
    if (message.nlmsg_type != family || !header || header->cmd != NL80211_CMD_NEW_INTERFACE)
        return std::nullopt;
    NetlinkAttributes attributes(message, GENL_HDRLEN);
    auto name = attributes.string(NL80211_ATTR_IFNAME);
    if (!name || name->empty())
        return std::nullopt;
    WirelessInterface wireless{*name, std::nullopt};
    auto ssid = attributes.bytes(NL80211_ATTR_SSID);
    // The SSID is taken as raw bytes, embedded NULs included; an empty one counts as not joined.
    if (ssid && !ssid->empty())
        wireless.networkName = std::string(ssid->begin(), ssid->end());
    return wireless;
}

} // namespace lmt

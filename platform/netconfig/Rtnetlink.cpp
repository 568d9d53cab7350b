#include "platform/netconfig/Rtnetlink.h"

#include "platform/netconfig/NetlinkSocket.h"

#include <algorithm>
#include <arpa/inet.h>
#include <linux/rtnetlink.h>
#include <net/if.h>

namespace lmt {
namespace {

std::optional<std::string> dottedText(std::span<const uint8_t> address) {
    if (address.size() != 4)
        return std::nullopt;
    char text[INET_ADDRSTRLEN];
    if (!inet_ntop(AF_INET, address.data(), text, sizeof text))
        return std::nullopt;
    return std::string(text);
}

std::optional<GatewayRoute> decodeRoute(const nlmsghdr& message) {
    auto route = netlinkFamilyHeader<rtmsg>(message);
    if (message.nlmsg_type != RTM_NEWROUTE || !route || route->rtm_family != AF_INET)
        return std::nullopt;
    NetlinkAttributes attributes(message, sizeof(rtmsg));
    if (attributes.u32(RTA_TABLE).value_or(route->rtm_table) != RT_TABLE_MAIN)
        return std::nullopt;
    auto gatewayBytes = attributes.bytes(RTA_GATEWAY);
    std::optional<std::string> gateway = gatewayBytes ? dottedText(*gatewayBytes) : std::nullopt;
    if (!gateway)
        return std::nullopt;
    // A default route carries no destination attribute.
    std::optional<std::string> destination = "0.0.0.0";
    if (auto destinationBytes = attributes.bytes(RTA_DST))
        destination = dottedText(*destinationBytes);
    if (!destination)
        return std::nullopt;

    GatewayRoute decoded{*destination, route->rtm_dst_len, *gateway, std::nullopt};
    if (auto index = attributes.u32(RTA_OIF)) {
        char name[IF_NAMESIZE];
        if (if_indextoname(*index, name))
            decoded.interfaceName = name;
    }
    return decoded;
}

} // namespace

std::optional<std::vector<NetworkLink>> Rtnetlink::links() {
    auto socket = NetlinkSocket::open(NETLINK_ROUTE);
    if (!socket)
        return std::nullopt;
    NetlinkRequest request(RTM_GETLINK, NLM_F_REQUEST | NLM_F_DUMP);
    ifinfomsg header{};
    header.ifi_family = AF_UNSPEC;
    request.appendHeader(&header, sizeof header);

    std::vector<NetworkLink> links;
    bool answered = socket->transact(request, [&](const nlmsghdr& message) {
        auto link = netlinkFamilyHeader<ifinfomsg>(message);
        if (message.nlmsg_type != RTM_NEWLINK || !link)
            return;
        auto name = NetlinkAttributes(message, sizeof(ifinfomsg)).string(IFLA_IFNAME);
        if (name && !name->empty())
            links.push_back({link->ifi_index, *name, (link->ifi_flags & IFF_LOOPBACK) != 0});
    });
    if (!answered)
        return std::nullopt;
    // The kernel dumps links by hash bucket; the system's order is the index order.
    std::ranges::sort(links, {}, &NetworkLink::index);
    return links;
}

std::optional<std::vector<GatewayRoute>> Rtnetlink::ipv4GatewayRoutes() {
    auto socket = NetlinkSocket::open(NETLINK_ROUTE);
    if (!socket)
        return std::nullopt;
    NetlinkRequest request(RTM_GETROUTE, NLM_F_REQUEST | NLM_F_DUMP);
    rtmsg header{};
    header.rtm_family = AF_INET;
    request.appendHeader(&header, sizeof header);

    std::vector<GatewayRoute> routes;
    bool answered = socket->transact(request, [&](const nlmsghdr& message) {
        if (auto route = decodeRoute(message))
            routes.push_back(std::move(*route));
    });
    if (!answered)
        return std::nullopt;
    return routes;
}

} // namespace lmt

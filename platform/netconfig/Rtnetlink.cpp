/*
 * Reads the kernel's links and IPv4 gateway routes through rtnetlink dumps. Each call opens its
 * own NETLINK_ROUTE socket, sends one dump request and decodes every reply inside the transact
 * handler, since attributes point into the received datagram. links() keeps named links sorted by
 * index; ipv4GatewayRoutes() passes each message to decodeRoute, which keeps main-table routes and
 * expands multipath routes into one entry per hop. Both give none when the socket cannot be opened
 * or the dump fails.
 */
#include "platform/netconfig/Rtnetlink.h"

#include "platform/netconfig/NetlinkSocket.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstring>
#include <linux/rtnetlink.h>
#include <net/if.h>

namespace lmt {
namespace {

// Only a 4-byte address converts; a 16-byte IPv6 address gives none.
std::optional<std::string> dottedText(std::span<const uint8_t> address) {
    if (address.size() != 4)
        return std::nullopt;
    char text[INET_ADDRSTRLEN];
    if (!inet_ntop(AF_INET, address.data(), text, sizeof text))
        return std::nullopt;
    return std::string(text);
}

// The name is looked up now, so an index whose interface has gone gives none.
std::optional<std::string> interfaceNameOf(std::optional<uint32_t> index) {
    char name[IF_NAMESIZE];
    if (!index || !if_indextoname(*index, name))
        return std::nullopt;
    return std::string(name);
}

// One route per hop that carries an IPv4 gateway: the route itself, or each hop
// of a multipath route in its order.
void decodeRoute(const nlmsghdr& message, std::vector<GatewayRoute>& routes) {
    auto route = netlinkFamilyHeader<rtmsg>(message);
    // Only a full IPv4 route message is decoded; anything else in the dump is ignored.
    if (message.nlmsg_type != RTM_NEWROUTE || !route || route->rtm_family != AF_INET)
        return;
    NetlinkAttributes attributes(message, sizeof(rtmsg));
    // RTA_TABLE carries the table id when present; the 8-bit rtm_table is the fallback.
    if (attributes.u32(RTA_TABLE).value_or(route->rtm_table) != RT_TABLE_MAIN)
        return;
    // A default route carries no destination attribute.
    std::optional<std::string> destination = "0.0.0.0";
    // A destination that is not a 4-byte address drops the whole route.
    if (auto destinationBytes = attributes.bytes(RTA_DST))
        destination = dottedText(*destinationBytes);
    if (!destination)
        return;
    uint32_t metric = attributes.u32(RTA_PRIORITY).value_or(0);

    // Adds one entry when the given attribute set holds a 4-byte gateway; a hop or route without
    // one is skipped.
    auto add = [&](const NetlinkAttributes& hop, std::optional<uint32_t> interfaceIndex) {
        auto gatewayBytes = hop.bytes(RTA_GATEWAY);
        auto gateway = gatewayBytes ? dottedText(*gatewayBytes) : std::nullopt;
        if (gateway)
            routes.push_back({*destination, route->rtm_dst_len, *gateway,
                              interfaceNameOf(interfaceIndex), metric});
    };
    auto hops = attributes.bytes(RTA_MULTIPATH);
    if (!hops) {
        add(attributes, attributes.u32(RTA_OIF));
        return;
    }
    // Each hop is an rtnexthop header followed by its own attributes; rtnh_len covers both, and
    // RTNH_LENGTH(0) is the aligned header size.
    for (std::span<const uint8_t> rest = *hops; rest.size() >= sizeof(rtnexthop);) {
        rtnexthop hop;
        std::memcpy(&hop, rest.data(), sizeof hop);
        // A malformed hop ends the walk, keeping the hops already added.
        if (hop.rtnh_len < sizeof(rtnexthop) || hop.rtnh_len > rest.size())
            break;
        add(NetlinkAttributes(rest.subspan(RTNH_LENGTH(0), hop.rtnh_len - RTNH_LENGTH(0))),
            uint32_t(hop.rtnh_ifindex));
        // The last hop may lack padding, so the step is clamped to what remains.
        rest = rest.subspan(std::min<size_t>(RTNH_ALIGN(hop.rtnh_len), rest.size()));
    }
}

} // namespace

std::optional<std::vector<NetworkLink>> Rtnetlink::links() {
    auto socket = NetlinkSocket::open(NETLINK_ROUTE);
    if (!socket)
        return std::nullopt;
    NetlinkRequest request(RTM_GETLINK, NLM_F_REQUEST | NLM_F_DUMP);
    ifinfomsg header{};
    // AF_UNSPEC asks for every link.
    header.ifi_family = AF_UNSPEC;
    request.appendHeader(&header, sizeof header);

    std::vector<NetworkLink> links;
    bool answered = socket->transact(request, [&](const nlmsghdr& message) {
        auto link = netlinkFamilyHeader<ifinfomsg>(message);
        if (message.nlmsg_type != RTM_NEWLINK || !link)
            return;
        auto name = NetlinkAttributes(message, sizeof(ifinfomsg)).string(IFLA_IFNAME);
        // Links without a name are skipped.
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
    // Restricts the dump to IPv4; decodeRoute checks the family again per message.
    header.rtm_family = AF_INET;
    request.appendHeader(&header, sizeof header);

    std::vector<GatewayRoute> routes;
    bool answered =
        socket->transact(request, [&](const nlmsghdr& message) { decodeRoute(message, routes); });
    if (!answered)
        return std::nullopt;
    return routes;
}

} // namespace lmt

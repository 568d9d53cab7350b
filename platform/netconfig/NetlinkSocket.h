// A netlink socket that talks to the kernel, with the request builder and the
// attribute reader its callers need.
//
// Each caller opens its own socket, uses it on one thread and closes it; nothing
// here is shared. Requests carry their own sequence numbers; replies from anyone
// but the kernel, or for another request, are ignored. A receive waits at most a
// second, so an unanswered request fails instead of hanging.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <linux/netlink.h>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lmt {

// One request message: the netlink header, a family header, then attributes.
class NetlinkRequest {
public:
    NetlinkRequest(uint16_t type, uint16_t flags);

    // Appends a family header (rtmsg, ifinfomsg, genlmsghdr), padded to 4 bytes.
    void appendHeader(const void* header, size_t size);
    void appendAttribute(uint16_t type, const void* data, size_t size);
    // A text attribute, terminated by NUL as the kernel expects.
    void appendAttribute(uint16_t type, std::string_view text);

    // The finished message with the given sequence number.
    std::span<const uint8_t> bytes(uint32_t sequence);

private:
    std::vector<uint8_t> bytes_;
};

// The attributes that follow a message's family header, by type (nesting and
// byte-order flags removed). A malformed attribute ends the list; a repeated type
// keeps its last value.
class NetlinkAttributes {
public:
    NetlinkAttributes(const nlmsghdr& message, size_t familyHeaderSize);
    NetlinkAttributes(std::span<const uint8_t> attributes);

    std::optional<std::span<const uint8_t>> bytes(uint16_t type) const;
    std::optional<uint32_t> u32(uint16_t type) const;
    std::optional<uint16_t> u16(uint16_t type) const;
    // A text attribute up to its first NUL.
    std::optional<std::string> string(uint16_t type) const;

private:
    void parse(std::span<const uint8_t> attributes);
    std::vector<std::pair<uint16_t, std::span<const uint8_t>>> attributes_;
};

// The family header that opens a message's payload; none when the payload is
// shorter than T.
template <typename T> std::optional<T> netlinkFamilyHeader(const nlmsghdr& message) {
    if (message.nlmsg_len < NLMSG_LENGTH(sizeof(T)))
        return std::nullopt;
    T header;
    std::memcpy(&header, NLMSG_DATA(&message), sizeof(T));
    return header;
}

class NetlinkSocket {
public:
    // A socket of the protocol (NETLINK_ROUTE, NETLINK_GENERIC); none when the
    // kernel refuses one.
    static std::optional<NetlinkSocket> open(int protocol);

    NetlinkSocket(NetlinkSocket&& other) noexcept;
    NetlinkSocket& operator=(NetlinkSocket&&) = delete;
    NetlinkSocket(const NetlinkSocket&) = delete;
    NetlinkSocket& operator=(const NetlinkSocket&) = delete;
    ~NetlinkSocket();

    using MessageHandler = std::function<void(const nlmsghdr&)>;
    // Sends the request and hands each reply message to the handler, in order,
    // until the answer is complete: the end of a dump, an acknowledgement, or a
    // single reply. False when sending or receiving fails or the kernel answers
    // with an error; the handler may have seen part of the answer by then.
    bool transact(NetlinkRequest& request, const MessageHandler& onMessage);

    // The id of a generic netlink family by name ("nl80211"); none when the
    // kernel has no such family. Only on a NETLINK_GENERIC socket.
    std::optional<uint16_t> genericFamily(std::string_view name);

private:
    explicit NetlinkSocket(int fd) : fd_(fd) {}
    // Receives one datagram whole, however large; empty on failure.
    std::vector<uint8_t> receiveDatagram();

    int fd_ = -1;
    uint32_t sequence_ = 0;
};

} // namespace lmt

/*
 * Builds netlink request messages, sends them to the kernel over a bound raw netlink socket, and
 * parses the replies and their attributes. NetlinkRequest collects the netlink header, family
 * header and attributes in one byte buffer, each piece padded to a 4-byte boundary, and fills in
 * length and sequence only when bytes() is called. transact() stamps a new sequence number, sends,
 * then reads whole datagrams through receiveDatagram() and hands each matching message to the
 * handler until an acknowledgement or error, NLMSG_DONE or a single reply ends the answer.
 * NetlinkAttributes keeps spans into the message it parsed, so that message must outlive it; in
 * practice it is used only inside a handler. genericFamily() runs one such transaction against the
 * generic netlink controller.
 */
#include "platform/netconfig/NetlinkSocket.h"

#include <cerrno>
#include <linux/genetlink.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

namespace lmt {
namespace {

// With SO_RCVTIMEO set to this, a receive with nothing to read fails after one second, so
// receiveDatagram returns empty and transact fails instead of blocking.
constexpr timeval receiveTimeout{1, 0};

// Appends the raw bytes, then zero-pads the whole buffer up to the next multiple of 4; for
// example, a buffer of 16 bytes plus 5 new bytes becomes 21 and is padded to 24. Because each
// piece therefore starts aligned, attribute and message alignment agree.
void appendPadded(std::vector<uint8_t>& bytes, const void* data, size_t size) {
    const auto* first = static_cast<const uint8_t*>(data);
    bytes.insert(bytes.end(), first, first + size);
    bytes.resize(NLMSG_ALIGN(bytes.size()), 0);
}

} // namespace

// Length, sequence and port id stay zero here; bytes() fills them in once the message is complete.
NetlinkRequest::NetlinkRequest(uint16_t type, uint16_t flags) {
    nlmsghdr header{};
    header.nlmsg_type = type;
    header.nlmsg_flags = flags;
    appendPadded(bytes_, &header, sizeof header);
}

void NetlinkRequest::appendHeader(const void* header, size_t size) {
    appendPadded(bytes_, header, size);
}

void NetlinkRequest::appendAttribute(uint16_t type, const void* data, size_t size) {
    nlattr attribute{};
    // nla_len counts the 4-byte attribute header and the payload but not the padding: a 5-byte
    // payload gives nla_len 9, while 12 bytes are appended.
    attribute.nla_len = static_cast<uint16_t>(NLA_HDRLEN + size);
    attribute.nla_type = type;
    appendPadded(bytes_, &attribute, sizeof attribute);
    appendPadded(bytes_, data, size);
}

void NetlinkRequest::appendAttribute(uint16_t type, std::string_view text) {
    // The copy supplies the NUL that a string_view need not have; "nl80211" becomes an 8-byte
    // payload.
    std::string terminated(text);
    appendAttribute(type, terminated.c_str(), terminated.size() + 1);
}

// Patches the first header in place through memcpy. The length covers everything appended,
// trailing padding included. The span points into bytes_ and is invalidated by a later append;
// calling again with another sequence re-stamps the same buffer.
std::span<const uint8_t> NetlinkRequest::bytes(uint32_t sequence) {
    nlmsghdr header;
    std::memcpy(&header, bytes_.data(), sizeof header);
    header.nlmsg_len = static_cast<uint32_t>(bytes_.size());
    header.nlmsg_seq = sequence;
    header.nlmsg_pid = 0;
    std::memcpy(bytes_.data(), &header, sizeof header);
    return bytes_;
}

NetlinkAttributes::NetlinkAttributes(const nlmsghdr& message, size_t familyHeaderSize) {
    // Attributes start after the 16-byte netlink header and the aligned family header: 28 for a
    // 12-byte rtmsg, 20 for the 4-byte generic header. A message no longer than that has no
    // attributes.
    size_t start = NLMSG_LENGTH(NLMSG_ALIGN(familyHeaderSize));
    if (message.nlmsg_len <= start)
        return;
    const auto* first = reinterpret_cast<const uint8_t*>(&message) + start;
    parse({first, message.nlmsg_len - start});
}

NetlinkAttributes::NetlinkAttributes(std::span<const uint8_t> attributes) {
    parse(attributes);
}

void NetlinkAttributes::parse(std::span<const uint8_t> attributes) {
    size_t offset = 0;
    // Runs while a whole attribute header remains; the offset never exceeds the size here, so the
    // subtraction cannot wrap.
    while (attributes.size() - offset >= NLA_HDRLEN) {
        nlattr attribute;
        std::memcpy(&attribute, attributes.data() + offset, sizeof attribute);
        // A length below the header size would never advance the offset, and one past the end
        // would read outside the span; either ends the list, keeping the attributes already read.
        if (attribute.nla_len < NLA_HDRLEN || attribute.nla_len > attributes.size() - offset)
            break;
        attributes_.emplace_back(
            attribute.nla_type & NLA_TYPE_MASK,
            attributes.subspan(offset + NLA_HDRLEN, attribute.nla_len - NLA_HDRLEN));
        // The last attribute may lack its padding: with 10 bytes left after one 9-byte attribute,
        // the offset becomes 12, and the break keeps the loop's unsigned subtraction from
        // wrapping.
        offset += NLA_ALIGN(attribute.nla_len);
        if (offset > attributes.size())
            break;
    }
}

std::optional<std::span<const uint8_t>> NetlinkAttributes::bytes(uint16_t type) const {
    // Searching from the back makes a repeated type answer its last value.
    for (auto it = attributes_.rbegin(); it != attributes_.rend(); ++it) {
        if (it->first == type)
            return it->second;
    }
    return std::nullopt;
}

std::optional<uint32_t> NetlinkAttributes::u32(uint16_t type) const {
    auto value = bytes(type);
    // A shorter payload gives none; a longer one yields its first 4 bytes, copied as they are in
    // host byte order.
    if (!value || value->size() < sizeof(uint32_t))
        return std::nullopt;
    uint32_t number;
    std::memcpy(&number, value->data(), sizeof number);
    return number;
}

std::optional<uint16_t> NetlinkAttributes::u16(uint16_t type) const {
    auto value = bytes(type);
    if (!value || value->size() < sizeof(uint16_t))
        return std::nullopt;
    uint16_t number;
    std::memcpy(&number, value->data(), sizeof number);
    return number;
}

std::optional<std::string> NetlinkAttributes::string(uint16_t type) const {
    auto value = bytes(type);
    if (!value)
        return std::nullopt;
    // std::string keeps a terminator past the copy, so strlen stops at the first embedded NUL
    // ("eth0\0" gives "eth0") or at the payload's end.
    std::string text(value->begin(), value->end());
    text.resize(std::strlen(text.c_str()));
    return text;
}

std::optional<NetlinkSocket> NetlinkSocket::open(int protocol) {
    int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, protocol);
    if (fd < 0)
        return std::nullopt;
    // Wrapped before bind so the destructor closes the descriptor on the failure returns below.
    NetlinkSocket socket(fd);
    sockaddr_nl local{};
    // A zero nl_pid lets the kernel choose this socket's port id at bind.
    local.nl_family = AF_NETLINK;
    if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &receiveTimeout, sizeof receiveTimeout) != 0)
        return std::nullopt;
    return socket;
}

// The moved-from socket is left with fd -1, so only one destructor closes the descriptor.
NetlinkSocket::NetlinkSocket(NetlinkSocket&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), sequence_(other.sequence_) {}

NetlinkSocket::~NetlinkSocket() {
    if (fd_ >= 0)
        close(fd_);
}

bool NetlinkSocket::transact(NetlinkRequest& request, const MessageHandler& onMessage) {
    // The first request carries 1; each later one a new number, so a late reply to an earlier,
    // timed-out request is skipped by the sequence check below.
    uint32_t sequence = ++sequence_;
    std::span<const uint8_t> message = request.bytes(sequence);
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    ssize_t sent;
    do {
        sent = sendto(fd_, message.data(), message.size(), 0, reinterpret_cast<sockaddr*>(&kernel),
                      sizeof kernel);
    } while (sent < 0 && errno == EINTR);
    // A failed send or a partial send both end the transaction.
    if (sent != static_cast<ssize_t>(message.size()))
        return false;

    for (;;) {
        std::vector<uint8_t> datagram = receiveDatagram();
        if (datagram.empty())
            return false;
        bool complete = false;
        // NLMSG_OK and NLMSG_NEXT work on an int count that NLMSG_NEXT decreases as it steps
        // through the datagram.
        int remaining = static_cast<int>(datagram.size());
        for (auto* header = reinterpret_cast<const nlmsghdr*>(datagram.data());
             NLMSG_OK(header, remaining); header = NLMSG_NEXT(header, remaining)) {
            if (header->nlmsg_seq != sequence)
                continue;
            // An error message with status 0 is the acknowledgement; a negative errno, or a
            // message too short to hold nlmsgerr, means failure.
            if (header->nlmsg_type == NLMSG_ERROR) {
                auto error = netlinkFamilyHeader<nlmsgerr>(*header);
                return error && error->error == 0;
            }
            if (header->nlmsg_type == NLMSG_DONE) {
                // A dump that failed part-way says so in the status after the header.
                auto status = netlinkFamilyHeader<int>(*header);
                // A DONE without a status counts as success.
                return !status || *status >= 0;
            }
            if (header->nlmsg_type == NLMSG_NOOP)
                continue;
            onMessage(*header);
            // A reply without the multipart flag is the whole answer, but the rest of this
            // datagram is still handed over before returning.
            if (!(header->nlmsg_flags & NLM_F_MULTI))
                complete = true;
        }
        if (complete)
            return true;
    }
}

std::vector<uint8_t> NetlinkSocket::receiveDatagram() {
    for (;;) {
        // MSG_PEEK with MSG_TRUNC returns the pending datagram's full size without consuming it,
        // so the buffer below fits it exactly; a timeout or error gives a negative size and an
        // empty result.
        ssize_t size = recv(fd_, nullptr, 0, MSG_PEEK | MSG_TRUNC);
        if (size < 0 && errno == EINTR)
            continue;
        if (size <= 0)
            return {};
        std::vector<uint8_t> datagram(static_cast<size_t>(size));
        sockaddr_nl sender{};
        socklen_t senderSize = sizeof sender;
        ssize_t received = recvfrom(fd_, datagram.data(), datagram.size(), 0,
                                    reinterpret_cast<sockaddr*>(&sender), &senderSize);
        if (received < 0 && errno == EINTR)
            continue;
        if (received <= 0)
            return {};
        // The datagram is already consumed, so the loop simply moves to the next one.
        if (sender.nl_pid != 0)
            continue; // only the kernel answers our requests
        datagram.resize(static_cast<size_t>(received));
        return datagram;
    }
}

// Asks the controller family for the family registered under the name; the reply carries its id in
// CTRL_ATTR_FAMILY_ID. An unknown name draws an error reply, so transact fails and none is
// returned.
std::optional<uint16_t> NetlinkSocket::genericFamily(std::string_view name) {
    NetlinkRequest request(GENL_ID_CTRL, NLM_F_REQUEST);
    genlmsghdr header{};
    header.cmd = CTRL_CMD_GETFAMILY;
    header.version = 1;
    request.appendHeader(&header, sizeof header);
    request.appendAttribute(CTRL_ATTR_FAMILY_NAME, name);
    std::optional<uint16_t> family;
    bool answered = transact(request, [&](const nlmsghdr& message) {
        if (message.nlmsg_type == GENL_ID_CTRL)
            family = NetlinkAttributes(message, GENL_HDRLEN).u16(CTRL_ATTR_FAMILY_ID);
    });
    return answered ? family : std::nullopt;
}

} // namespace lmt

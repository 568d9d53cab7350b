/*
 * Checks NetlinkSocket's lookup of generic netlink family ids and WirelessInterfaces::decode,
 * which reads an interface name and network name from nl80211 messages. Nl80211Message builds such
 * messages by hand: attributes go after a reserved netlink header with four-byte padding, and
 * message() writes that header last.
 */
#include "platform/netconfig/NetlinkSocket.h"
#include "platform/netconfig/WirelessInterfaces.h"

#include <cstring>
#include <gtest/gtest.h>
#include <linux/genetlink.h>
#include <linux/nl80211.h>

namespace lmt {
namespace {

TEST(NetlinkSocketTest, ResolvesGenericFamiliesTheKernelHas) {
    auto socket = NetlinkSocket::open(NETLINK_GENERIC);
    ASSERT_TRUE(socket);
    // nlctrl has the fixed id GENL_ID_CTRL; unknown and 300-character names give none.
    EXPECT_EQ(socket->genericFamily("nlctrl"), GENL_ID_CTRL);
    EXPECT_FALSE(socket->genericFamily("lmt_no_such_family"));
    EXPECT_FALSE(socket->genericFamily(std::string(300, 'x')));
    // The socket stays usable after a refused request.
    EXPECT_EQ(socket->genericFamily("nlctrl"), GENL_ID_CTRL);
}

// An nl80211 message laid out by hand, as the kernel sends it.
class Nl80211Message {
public:
    // Reserves room for the netlink header, which message() writes once the length is known.
    explicit Nl80211Message(uint8_t command) {
        bytes_.resize(NLMSG_HDRLEN);
        genlmsghdr header{command, 1, 0};
        append(&header, sizeof header);
    }
    Nl80211Message& attribute(uint16_t type, const void* data, size_t size) {
        // nla_len counts header and payload but not padding: a 9-byte payload gives 13, and append
        // then pads it to 16 bytes.
        nlattr attribute{static_cast<uint16_t>(NLA_HDRLEN + size), type};
        append(&attribute, sizeof attribute);
        append(data, size);
        return *this;
    }
    Nl80211Message& attribute(uint16_t type, const std::string& bytes) {
        return attribute(type, bytes.data(), bytes.size());
    }
    // An attribute whose header claims more bytes than follow it.
    Nl80211Message& overlongAttribute(uint16_t type, uint16_t claimedSize,
                                      const std::string& bytes) {
        nlattr attribute{static_cast<uint16_t>(NLA_HDRLEN + claimedSize), type};
        append(&attribute, sizeof attribute);
        append(bytes.data(), bytes.size());
        return *this;
    }
    const nlmsghdr& message(uint16_t family) {
        // Call after the last attribute, since the length is taken here. The reference points into
        // bytes_, so it is good only until the next append or the object's end.
        nlmsghdr header{static_cast<uint32_t>(bytes_.size()), family, NLM_F_MULTI, 1, 0};
        std::memcpy(bytes_.data(), &header, sizeof header);
        return *reinterpret_cast<const nlmsghdr*>(bytes_.data());
    }

private:
    void append(const void* data, size_t size) {
        const auto* first = static_cast<const uint8_t*>(data);
        bytes_.insert(bytes_.end(), first, first + size);
        // Zero padding to a multiple of four after each piece makes every header and attribute
        // start aligned.
        bytes_.resize(NLMSG_ALIGN(bytes_.size()), 0);
    }
    std::vector<uint8_t> bytes_;
};

// decode compares the message type with this id; another type is ignored, as otherFamily shows.
constexpr uint16_t family = 0x1c;

TEST(WirelessInterfacesTest, DecodesNameAndNetworkOfAnInterface) {
    uint32_t index = 3;
    // An SSID is raw bytes, of any length up to 32, not padded to four.
    const std::string ssid("caf\xC3\xA9 n\0t", 9);
    // The name's trailing NUL must be dropped. The 9-byte SSID must come back whole, and WIPHY
    // after it is reached only by skipping 3 padding bytes.
    Nl80211Message joined(NL80211_CMD_NEW_INTERFACE);
    joined.attribute(NL80211_ATTR_IFINDEX, &index, sizeof index)
        .attribute(NL80211_ATTR_IFNAME, std::string("wlan0\0", 6))
        .attribute(NL80211_ATTR_SSID, ssid)
        .attribute(NL80211_ATTR_WIPHY, &index, sizeof index);
    auto decoded = WirelessInterfaces::decode(joined.message(family), family);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->name, "wlan0");
    EXPECT_EQ(decoded->networkName, ssid);

    Nl80211Message notJoined(NL80211_CMD_NEW_INTERFACE);
    notJoined.attribute(NL80211_ATTR_IFNAME, std::string("wlan1\0", 6));
    decoded = WirelessInterfaces::decode(notJoined.message(family), family);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->name, "wlan1");
    // Without an SSID the interface is still found, with no network name.
    EXPECT_FALSE(decoded->networkName);
}

TEST(WirelessInterfacesTest, IgnoresOtherMessagesAndDevicesWithoutANetworkInterface) {
    Nl80211Message otherCommand(NL80211_CMD_NEW_WIPHY);
    otherCommand.attribute(NL80211_ATTR_IFNAME, std::string("wlan0\0", 6));
    EXPECT_FALSE(WirelessInterfaces::decode(otherCommand.message(family), family));

    Nl80211Message otherFamily(NL80211_CMD_NEW_INTERFACE);
    otherFamily.attribute(NL80211_ATTR_IFNAME, std::string("wlan0\0", 6));
    EXPECT_FALSE(WirelessInterfaces::decode(otherFamily.message(family + 1), family));

    uint64_t wirelessDevice = 7;
    Nl80211Message p2pDevice(NL80211_CMD_NEW_INTERFACE);
    p2pDevice.attribute(NL80211_ATTR_WDEV, &wirelessDevice, sizeof wirelessDevice);
    // A WDEV attribute alone, with no interface name, yields no entry.
    EXPECT_FALSE(WirelessInterfaces::decode(p2pDevice.message(family), family));
}

TEST(WirelessInterfacesTest, StopsAtAnAttributeThatRunsPastTheMessage) {
    Nl80211Message message(NL80211_CMD_NEW_INTERFACE);
    message.attribute(NL80211_ATTR_IFNAME, std::string("wlan0\0", 6));
    // The SSID claims 200 bytes while 4 follow; decode keeps the name read before it and gives no
    // network name.
    message.overlongAttribute(NL80211_ATTR_SSID, 200, "home");
    const nlmsghdr& header = message.message(family);
    auto decoded = WirelessInterfaces::decode(header, family);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->name, "wlan0");
    EXPECT_FALSE(decoded->networkName);
}

} // namespace
} // namespace lmt

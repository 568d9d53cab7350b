/*
 * Checks LMTNetworkConfigurationHelper against a FakeNetworkSources that each test installs as the
 * current sources and fills by hand. The fake holds address entries, the interface list, stored
 * IPv4 states, routes, Wi-Fi data, and flags that make a source unreadable or unopenable. A
 * parameterised table first pins down ipAddressStringToInt. The remaining tests set one source at
 * a time and check which entry wins: the last address entry for an interface, the lowest-metric
 * default route, a Wi-Fi interface in the suggestion, and the suggestion as the fallback when no
 * subnet matches.
 */
#include "lumetra_vidpont_avextension/NetworkConfigurationHelper.h"
#include "tests/lumetra_vidpont_avextension/FakeNetworkSources.h"

#include <gtest/gtest.h>

namespace lmt {
namespace {

using Helper = LMTNetworkConfigurationHelper;

// A dotted text and the 32-bit value it must convert to.
struct TextCase {
    std::string text;
    uint32_t value;
};

class IpAddressStringToIntTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(IpAddressStringToIntTest, ConvertsLikeTheDottedBytesReadLittleEndian) {
    EXPECT_EQ(Helper::ipAddressStringToInt(GetParam().text), GetParam().value)
        << "text: " << GetParam().text.substr(0, 40);
}

// Anything but exactly four dot-separated parts gives 0, as 10.0.0 and 10.0.0.1.5 show. An empty
// part counts as 0, so 1..2.3 gives 0x03020001. 300 keeps its low byte 0x2C, -2 becomes 0xFE, and
// 99999999999 is held at the int maximum, whose low byte is 0xFF.
INSTANTIATE_TEST_SUITE_P(
    Texts, IpAddressStringToIntTest,
    ::testing::Values(
        TextCase{"192.168.1.10", 0x0A01A8C0}, TextCase{"255.255.255.0", 0x00FFFFFF},
        TextCase{"0.0.0.0", 0}, TextCase{"10.0.0", 0}, TextCase{"10.0.0.1.5", 0}, TextCase{"", 0},
        TextCase{"...", 0}, TextCase{"....", 0}, TextCase{"a.b.c.d", 0},
        // Leading zeros are decimal, not octal.
        TextCase{"010.001.000.09", 0x0900010A},
        // Each part counts by the integer it starts with.
        TextCase{"1.2.3.4abc", 0x04030201}, TextCase{"1x.2 .3/.4:80", 0x04030201},
        TextCase{" 7.+8.\t9.\n-0", 0x00090807}, TextCase{"1..2.3", 0x03020001},
        // Values keep their low eight bits; negatives their two's complement.
        TextCase{"256.300.511.1", 0x01FF2C00}, TextCase{"-1.-2.0.0", 0x0000FEFF},
        // An int's limits hold overflowing parts.
        TextCase{"99999999999.0.0.1", 0x010000FF}, TextCase{"-99999999999.0.0.1", 0x01000000},
        TextCase{"1.2.3." + std::string(100000, '9'), 0xFF030201},
        TextCase{std::string(100000, '.'), 0}, TextCase{std::string(100000, '1'), 0},
        // Non-ASCII: fullwidth digits are not digits; bytes after a number are ignored.
        TextCase{"\xEF\xBC\x91.\xEF\xBC\x92.\xEF\xBC\x93.\xEF\xBC\x94", 0},
        TextCase{"192.168.1.1\xC3\xA9", 0x0101A8C0}, TextCase{"\xC3\xA9.1.1.1", 0x01010100}));

class NetworkConfigurationHelperTest : public ::testing::Test {
protected:
    // Installs the fake before each test and restores the real sources afterwards, so no other
    // test reads the fake.
    void SetUp() override { NetworkSources::setCurrent(fake); }
    void TearDown() override { NetworkSources::resetCurrent(); }

    void addAddress(const std::string& name, const std::string& address,
                    const std::string& netmask) {
        fake->addresses.push_back({name, AddressFamily::ipv4, address, netmask});
    }

    // A new fake for each test, handed to NetworkSources in SetUp.
    std::shared_ptr<FakeNetworkSources> fake = std::make_shared<FakeNetworkSources>();
};

TEST_F(NetworkConfigurationHelperTest, SuggestionPrefersWifiAmongInterfacesWithIPv4State) {
    fake->addInterfaceState("en0", "Ethernet");
    fake->addInterfaceState("en1", "IEEE80211");
    // Both interfaces have IPv4 state. en1 is the Wi-Fi type and is chosen even though it is
    // listed second.
    EXPECT_EQ(Helper::suggestedInterfaceForCameraCommunication(), "en1");
}

TEST_F(NetworkConfigurationHelperTest, SuggestionSkipsInterfacesWithoutIPv4State) {
    fake->interfaces = {{"en2", "IEEE80211"}, {"en3", "Ethernet"}};
    fake->addInterfaceState("en0", "Ethernet");
    fake->addInterfaceState("en4", "Ethernet");
    // en2 and en3 are listed without IPv4 state and are passed over, even the Wi-Fi one; en0 is
    // the first interface left.
    EXPECT_EQ(Helper::suggestedInterfaceForCameraCommunication(), "en0");

    // Clearing the store values removes every IPv4 state, so no interface qualifies.
    fake->storeValues.clear();
    EXPECT_FALSE(Helper::suggestedInterfaceForCameraCommunication());
}

TEST_F(NetworkConfigurationHelperTest, SuggestionIsNoneWhenTheStoreCannotBeOpened) {
    fake->addInterfaceState("en0", "Ethernet");
    fake->storeOpens = false;
    EXPECT_FALSE(Helper::suggestedInterfaceForCameraCommunication());
    // With the store open again but no interfaces listed, en0's stored state alone yields no
    // suggestion.
    fake->interfaces.clear();
    fake->storeOpens = true;
    EXPECT_FALSE(Helper::suggestedInterfaceForCameraCommunication());
}

TEST_F(NetworkConfigurationHelperTest, StateIsReadUnderTheClientNameAndInterfaceKey) {
    InterfaceIPv4State state{{"192.168.1.20"}, {"255.255.255.0"}, "192.168.1.1"};
    fake->storeValues["State:/Network/Interface/en0/IPv4"] = state;
    EXPECT_EQ(Helper::primaryIPv4AddressInfoFromInterface("en0"), state);
    // The store key holds the name as given, so EN0 finds nothing, unlike the case-blind address
    // lookups. Both calls are recorded as reads.
    EXPECT_FALSE(Helper::primaryIPv4AddressInfoFromInterface("EN0"));
    ASSERT_EQ(fake->storeReads.size(), 2u);
    EXPECT_EQ(fake->storeReads[0],
              std::make_pair(std::string("FindCurrentInterfaceIpMac"),
                             std::string("State:/Network/Interface/en0/IPv4")));
}

TEST_F(NetworkConfigurationHelperTest, AllInterfacesListsEveryIPv4EntryInOrder) {
    fake->addresses = {{"lo0", AddressFamily::ipv4, "127.0.0.1", "255.0.0.0"},
                       {"en0", AddressFamily::other, std::nullopt, std::nullopt},
                       {"en0", AddressFamily::ipv6, "fe80::1", "ffff:ffff:ffff:ffff::"},
                       {"en0", AddressFamily::ipv4, "10.0.0.2", "255.0.0.0"},
                       {"en1", AddressFamily::none, std::nullopt, std::nullopt},
                       {"en0", AddressFamily::ipv4, "10.0.0.3", "255.0.0.0"}};
    // Only IPv4 entries are listed, in order and with repeats. An unreadable address list gives no
    // answer rather than an empty list.
    EXPECT_EQ(Helper::allInterfaces(), (std::vector<std::string>{"lo0", "en0", "en0"}));
    fake->addressesReadable = false;
    EXPECT_FALSE(Helper::allInterfaces());
}

TEST_F(NetworkConfigurationHelperTest, AddressAndNetmaskComeFromTheLastEntryOfAnyCase) {
    addAddress("en0", "10.1.0.2", "255.255.0.0");
    fake->addresses.push_back({"en0", AddressFamily::ipv6, "fe80::1", "ffff::"});
    addAddress("EN0", "10.1.5.3", "255.255.255.0");
    addAddress("en1", "192.168.1.20", "255.255.255.0");
    for (const char* name : {"en0", "En0", "EN0"}) {
        EXPECT_EQ(Helper::ipAddressOfInterface(std::string(name)), "10.1.5.3") << name;
        EXPECT_EQ(Helper::netmaskOfInterface(std::string(name)), "255.255.255.0") << name;
    }
    // Near misses match nothing: a trailing space or NUL, a prefix, non-ASCII bytes, or a very
    // long name.
    for (const std::optional<std::string>& name :
         {std::optional<std::string>{}, std::optional<std::string>{""},
          std::optional<std::string>{"en"}, std::optional<std::string>{"en0 "},
          std::optional<std::string>{std::string("en0\0", 4)},
          std::optional<std::string>{"\xC3\xA9n0"},
          std::optional<std::string>{std::string(100000, 'e')}}) {
        EXPECT_FALSE(Helper::ipAddressOfInterface(name));
        EXPECT_FALSE(Helper::netmaskOfInterface(name));
    }
    fake->addressesReadable = false;
    EXPECT_FALSE(Helper::ipAddressOfInterface(std::string("en0")));
    EXPECT_FALSE(Helper::netmaskOfInterface(std::string("en0")));
}

TEST_F(NetworkConfigurationHelperTest, AccessingAnAddressTakesTheFirstInterfaceOfItsSubnet) {
    addAddress("en0", "10.1.0.2", "255.255.0.0");
    addAddress("en1", "10.1.0.9", "255.255.255.0");
    addAddress("en2", "192.168.1.20", "255.255.255.0");
    fake->addInterfaceState("en3", "IEEE80211");
    EXPECT_EQ(Helper::interfaceForAccessingIPAddress("10.1.0.77"), "en0");
    EXPECT_EQ(Helper::interfaceForAccessingIPAddress("192.168.1.77"), "en2");
    // No subnet holds these: the suggestion answers.
    for (const char* target : {"192.168.2.77", "0.0.0.0", "", "10.1.0", "not an address"})
        EXPECT_EQ(Helper::interfaceForAccessingIPAddress(target), "en3") << target;
}

TEST_F(NetworkConfigurationHelperTest, AccessingAnAddressFallsBackWithoutAnAddressList) {
    addAddress("en0", "10.1.0.2", "255.255.0.0");
    fake->addInterfaceState("en1", "IEEE80211");
    fake->addressesReadable = false;
    // With the address list unreadable, the suggestion answers even for an address in en0's
    // subnet. Without any listed interface there is no answer at all.
    EXPECT_EQ(Helper::interfaceForAccessingIPAddress("10.1.0.77"), "en1");
    fake->interfaces.clear();
    EXPECT_FALSE(Helper::interfaceForAccessingIPAddress("10.1.0.77"));
}

TEST_F(NetworkConfigurationHelperTest, AccessingAnAddressNeverMatchesOnAZeroValue) {
    struct Case {
        const char* address;
        const char* netmask;
        const char* target;
    };
    // Each would match on the masked values alone.
    for (const Case& zero :
         {Case{"0.0.0.0", "255.0.0.0", "0.1.2.3"}, Case{"10.1.0.2", "0.0.0.0", "10.1.0.77"},
          Case{"0.1.2.3", "255.0.0.0", "0.0.0.0"}, Case{"10.1.0", "255.0.0.0", "0.1.2.3"}}) {
        fake->addresses.clear();
        addAddress("en0", zero.address, zero.netmask);
        EXPECT_FALSE(Helper::interfaceForAccessingIPAddress(zero.target))
            << zero.address << " " << zero.netmask << " " << zero.target;
    }
}

TEST_F(NetworkConfigurationHelperTest, GatewayIsTheLowestMetricDefaultRouteOfTheExactName) {
    // As the kernel chooses: the lowest metric wins, wherever it is listed; among
    // equal metrics (a multipath route's hops) the first listed.
    fake->routes = {
        {"0.0.0.0", 0, "192.168.1.254", "en0", 200}, {"10.99.0.0", 16, "10.1.0.254", "en1", 0},
        {"0.0.0.0", 0, "192.168.1.1", "en0", 100},   {"0.0.0.0", 0, "10.1.0.1", "en1", 50},
        {"0.0.0.0", 0, "10.1.0.2", "en1", 50},       {"0.0.0.0", 0, "192.168.1.9", "en0", 300},
        {"0.0.0.0", 0, "10.9.9.9", std::nullopt, 0}};
    EXPECT_EQ(Helper::ipAddressOfGatewayForInterface(std::string("en0")), "192.168.1.1");
    EXPECT_EQ(Helper::ipAddressOfGatewayForInterface(std::string("en1")), "10.1.0.1");
    for (const std::optional<std::string>& name :
         {std::optional<std::string>{}, std::optional<std::string>{"EN0"},
          std::optional<std::string>{""}, std::optional<std::string>{"en2"},
          std::optional<std::string>{std::string(100000, 'e')}})
        EXPECT_FALSE(Helper::ipAddressOfGatewayForInterface(name));

    // A lone non-default route, no routes at all, and an unreadable route table each leave no
    // gateway.
    fake->routes = {{"10.99.0.0", 16, "10.1.0.254", "en1"}};
    EXPECT_FALSE(Helper::ipAddressOfGatewayForInterface(std::string("en1")));
    fake->routes.clear();
    EXPECT_FALSE(Helper::ipAddressOfGatewayForInterface(std::string("en1")));
    fake->routes = {{"0.0.0.0", 0, "10.1.0.1", "en1"}};
    fake->routesReadable = false;
    EXPECT_FALSE(Helper::ipAddressOfGatewayForInterface(std::string("en1")));
}

TEST_F(NetworkConfigurationHelperTest, SsidOnlyForAnInterfaceTheWifiServiceLists) {
    fake->wifiNames = {"en1", "en2"};
    fake->wifiNetworks = {{"en1", "Studio"}, {"en0", "Elsewhere"}};
    // An SSID needs both an interface listed by the Wi-Fi service and a joined network for it,
    // under the exact name.
    EXPECT_EQ(Helper::ssidOfInterface("en1"), "Studio");
    EXPECT_FALSE(Helper::ssidOfInterface("en2")) << "listed but not joined";
    EXPECT_FALSE(Helper::ssidOfInterface("en0")) << "not a Wi-Fi interface";
    EXPECT_FALSE(Helper::ssidOfInterface("EN1"));
    EXPECT_FALSE(Helper::ssidOfInterface(""));
}

} // namespace
} // namespace lmt

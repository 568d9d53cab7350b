/*
 * Runs LinuxNetworkSources inside a test network namespace and checks interface addresses, store
 * values, interfaces, gateway routes and the absence of Wi-Fi there. If the namespace cannot be
 * entered, every test is skipped with the reason.
 */
#include "platform/netconfig/LinuxNetworkSources.h"
#include "tests/platform/netconfig/TestNetworkNamespace.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace lmt {
namespace {

class LinuxNetworkSourcesTest : public ::testing::Test {
protected:
    // The namespace is entered once per suite, and whyNot keeps any failure for SetUp. network and
    // whyNot are static and shared by all tests, while sources is made anew for each test.
    static void SetUpTestSuite() { network.enter(whyNot); }
    static void TearDownTestSuite() { network.leave(); }
    void SetUp() override {
        if (!whyNot.empty())
            GTEST_SKIP() << whyNot;
    }

    static inline TestNetworkNamespace network;
    static inline std::string whyNot;
    LinuxNetworkSources sources;
};

// Keeps one interface's IPv4 entries in the order given, so the checks can use indices.
std::vector<InterfaceAddress> ipv4Entries(const std::vector<InterfaceAddress>& entries,
                                          const std::string& name) {
    std::vector<InterfaceAddress> found;
    std::ranges::copy_if(entries, std::back_inserter(found), [&](const InterfaceAddress& entry) {
        return entry.family == AddressFamily::ipv4 && entry.interfaceName == name;
    });
    return found;
}

TEST_F(LinuxNetworkSourcesTest, AddressListGivesEachIPv4AddressUnderItsInterface) {
    auto entries = sources.interfaceAddresses();
    ASSERT_TRUE(entries);

    auto peer = ipv4Entries(*entries, "lmtpeer0");
    ASSERT_EQ(peer.size(), 2u) << "the labelled address belongs to its interface";
    EXPECT_EQ(peer[0].address, "10.20.0.1");
    EXPECT_EQ(peer[0].netmask, "255.255.0.0");
    EXPECT_EQ(peer[1].address, "10.20.5.1");
    EXPECT_EQ(peer[1].netmask, "255.255.255.0");

    auto wire = ipv4Entries(*entries, "lmtwire0");
    ASSERT_EQ(wire.size(), 1u);
    EXPECT_EQ(wire[0].address, "192.168.1.20");
    EXPECT_EQ(wire[0].netmask, "255.255.255.0");

    EXPECT_EQ(ipv4Entries(*entries, "lo").size(), 1u);
    EXPECT_TRUE(ipv4Entries(*entries, "lmtbare0").empty());
    EXPECT_TRUE(ipv4Entries(*entries, "lmtpeer0:5").empty());
    // Link-layer entries are listed too, without a numeric address.
    EXPECT_TRUE(std::ranges::any_of(*entries, [](const InterfaceAddress& entry) {
        return entry.interfaceName == "lmtbare0" && entry.family == AddressFamily::other &&
               !entry.address;
    }));
}

TEST_F(LinuxNetworkSourcesTest, StoreGivesAddressesMasksAndRouterOfAnInterface) {
    const std::string client = "FindCurrentInterfaceIpMac";
    // The value pairs each address with its mask in the same order, and the router is the gateway
    // of lmtwire0's default route.
    EXPECT_EQ(sources.configurationStoreValue(client, "State:/Network/Interface/lmtwire0/IPv4"),
              (InterfaceIPv4State{{"192.168.1.20"}, {"255.255.255.0"}, "192.168.1.1"}));
    // Only a default route of the main table is the interface's router.
    EXPECT_EQ(sources.configurationStoreValue(client, "State:/Network/Interface/lmtpeer0/IPv4"),
              (InterfaceIPv4State{
                  {"10.20.0.1", "10.20.5.1"}, {"255.255.0.0", "255.255.255.0"}, std::nullopt}));
}

TEST_F(LinuxNetworkSourcesTest, StoreHasNoValueForOtherKeysOrInterfaces) {
    const std::string client = "FindCurrentInterfaceIpMac";
    // Case differences, an alias label, missing or unknown names, IPv6, an extra path segment, a
    // 5000-character name and non-ASCII bytes all give no value. So does an embedded NUL, kept
    // because the length 40 is given.
    for (const std::string& key : {
             std::string("State:/Network/Interface/lmtbare0/IPv4"),
             std::string("State:/Network/Interface/LMTWIRE0/IPv4"),
             std::string("State:/Network/Interface/lmtpeer0:5/IPv4"),
             std::string("State:/Network/Interface/nosuch0/IPv4"),
             std::string("State:/Network/Interface//IPv4"),
             std::string("State:/Network/Interface/lmtwire0/IPv6"),
             std::string("State:/Network/Interface/lmtwire0/x/IPv4"),
             std::string("State:/Network/Interface/") + std::string(5000, 'l') + "/IPv4",
             std::string("State:/Network/Interface/lmtwire0\xC3\xA9/IPv4"),
             std::string("State:/Network/Interface/lmtwire0\0/IPv4", 40),
             std::string(""),
         })
        EXPECT_FALSE(sources.configurationStoreValue(client, key)) << key;
}

TEST_F(LinuxNetworkSourcesTest, InterfacesComeInIndexOrderWithoutLoopback) {
    std::vector<NetworkInterface> expected{{"lmtbare0", "Ethernet"},
                                           {"lmtbare1", "Ethernet"},
                                           {"lmtpeer0", "Ethernet"},
                                           {"lmtwire0", "Ethernet"}};
    EXPECT_EQ(sources.networkInterfaces(), expected);
}

TEST_F(LinuxNetworkSourcesTest, GatewayRoutesAreTheMainTablesRoutesThroughAGateway) {
    auto routes = sources.ipv4GatewayRoutes();
    ASSERT_TRUE(routes);
    std::vector<GatewayRoute> expected{{"0.0.0.0", 0, "192.168.1.1", "lmtwire0"},
                                       {"10.99.0.0", 16, "10.20.0.254", "lmtpeer0"}};
    EXPECT_EQ(*routes, expected);
}

TEST_F(LinuxNetworkSourcesTest, NamespaceHasNoWifi) {
    // Wireless devices stay in the namespace they were made in, never a new one.
    EXPECT_TRUE(sources.wifiInterfaceNames().empty());
    // No network name comes back for a wired interface, an empty name or a 5000-character one.
    EXPECT_FALSE(sources.wifiNetworkName("lmtwire0"));
    EXPECT_FALSE(sources.wifiNetworkName(""));
    EXPECT_FALSE(sources.wifiNetworkName(std::string(5000, 'w')));
}

} // namespace
} // namespace lmt

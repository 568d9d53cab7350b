// The helper on the system's own sources, in a private network namespace (the
// network is described in TestNetworkNamespace.h).
#include "lumetra_vidpont_avextension/NetworkConfigurationHelper.h"
#include "tests/platform/netconfig/TestNetworkNamespace.h"

#include <gtest/gtest.h>

namespace lmt {
namespace {

using Helper = LMTNetworkConfigurationHelper;

class NetworkConfigurationHelperNamespaceTest : public ::testing::Test {
protected:
    // Enters the private namespace once for the whole suite. On failure, enter writes a reason
    // into whyNot, and SetUp turns that reason into a skip for every test.
    static void SetUpTestSuite() { network.enter(whyNot); }
    static void TearDownTestSuite() { network.leave(); }
    void SetUp() override {
        if (!whyNot.empty())
            GTEST_SKIP() << whyNot;
    }

    // These are static so that one namespace and one reason are shared by all tests of the suite.
    static inline TestNetworkNamespace network;
    static inline std::string whyNot;
};

// Names that must match nothing: absent, empty, a prefix of a real name, a name with an extra
// suffix, a real name followed by non-ASCII bytes, a real name followed by a NUL byte (the
// explicit length 9 keeps it), and a very long name.
const std::vector<std::optional<std::string>> unknownNames{
    std::nullopt,
    std::string(""),
    std::string("lmtwire"),
    std::string("lmtpeer0:5"),
    std::string("lmtwire0\xC3\xA9"),
    std::string("lmtwire0\0", 9),
    std::string(100000, 'l'),
};

TEST_F(NetworkConfigurationHelperNamespaceTest, ListsEachIPv4AddressUnderItsInterface) {
    // There is one entry per IPv4 address, in list order, so lmtpeer0 with two addresses appears
    // twice. lmtbare0 has no IPv4 address and is absent.
    EXPECT_EQ(Helper::allInterfaces(),
              (std::vector<std::string>{"lo", "lmtpeer0", "lmtpeer0", "lmtwire0"}));
}

TEST_F(NetworkConfigurationHelperNamespaceTest, AddressAndNetmaskMatchTheNameInAnyCase) {
    // Address and netmask lookups ignore case. lmtbare0 exists but has no IPv4 address, so both
    // lookups give nothing.
    for (const char* name : {"lmtwire0", "LMTWIRE0", "LmtWire0"}) {
        EXPECT_EQ(Helper::ipAddressOfInterface(std::string(name)), "192.168.1.20") << name;
        EXPECT_EQ(Helper::netmaskOfInterface(std::string(name)), "255.255.255.0") << name;
    }
    EXPECT_EQ(Helper::ipAddressOfInterface(std::string("lo")), "127.0.0.1");
    EXPECT_EQ(Helper::netmaskOfInterface(std::string("lo")), "255.0.0.0");
    EXPECT_FALSE(Helper::ipAddressOfInterface(std::string("lmtbare0")));
    EXPECT_FALSE(Helper::netmaskOfInterface(std::string("lmtbare0")));
    for (const auto& name : unknownNames) {
        EXPECT_FALSE(Helper::ipAddressOfInterface(name));
        EXPECT_FALSE(Helper::netmaskOfInterface(name));
    }
}

TEST_F(NetworkConfigurationHelperNamespaceTest, TheLastAddressOfAnInterfaceWins) {
    // lmtpeer0 has 10.20.0.1/16 and then 10.20.5.1/24.
    EXPECT_EQ(Helper::ipAddressOfInterface(std::string("lmtpeer0")), "10.20.5.1");
    // The netmask comes from the same last entry, the /24, not from the /16 of the first.
    EXPECT_EQ(Helper::netmaskOfInterface(std::string("lmtpeer0")), "255.255.255.0");
}

TEST_F(NetworkConfigurationHelperNamespaceTest, GatewayMatchesTheExactNameOnly) {
    // Unlike the address lookup, the gateway lookup needs the exact case of the name.
    EXPECT_EQ(Helper::ipAddressOfGatewayForInterface(std::string("lmtwire0")), "192.168.1.1");
    EXPECT_FALSE(Helper::ipAddressOfGatewayForInterface(std::string("LMTWIRE0")));
    EXPECT_FALSE(Helper::ipAddressOfGatewayForInterface(std::string("LmtWire0")));
    // A route through a gateway that is not a default one, and a default route of
    // another table, do not count.
    EXPECT_FALSE(Helper::ipAddressOfGatewayForInterface(std::string("lmtpeer0")));
    EXPECT_FALSE(Helper::ipAddressOfGatewayForInterface(std::string("lo")));
    for (const auto& name : unknownNames)
        EXPECT_FALSE(Helper::ipAddressOfGatewayForInterface(name));
}

TEST_F(NetworkConfigurationHelperNamespaceTest, StateOfAnInterfaceWithIPv4) {
    // The state combines address, netmask and default gateway. It takes a plain string, so the
    // loop below skips the absent name.
    EXPECT_EQ(Helper::primaryIPv4AddressInfoFromInterface("lmtwire0"),
              (InterfaceIPv4State{{"192.168.1.20"}, {"255.255.255.0"}, "192.168.1.1"}));
    EXPECT_FALSE(Helper::primaryIPv4AddressInfoFromInterface("lmtbare0"));
    for (const auto& name : unknownNames) {
        if (name) {
            EXPECT_FALSE(Helper::primaryIPv4AddressInfoFromInterface(*name));
        }
    }
}

TEST_F(NetworkConfigurationHelperNamespaceTest, SuggestsTheFirstWiredInterfaceWithIPv4) {
    // lo is no network service and lmtbare0 has no IPv4 state.
    EXPECT_EQ(Helper::suggestedInterfaceForCameraCommunication(), "lmtpeer0");
}

TEST_F(NetworkConfigurationHelperNamespaceTest, AccessingAnAddressFindsItsSubnetOrFallsBack) {
    EXPECT_EQ(Helper::interfaceForAccessingIPAddress("192.168.1.77"), "lmtwire0");
    EXPECT_EQ(Helper::interfaceForAccessingIPAddress("127.5.5.5"), "lo");
    for (const std::string& target :
         {std::string("192.168.2.77"), std::string("0.0.0.0"), std::string(""),
          std::string("192.168.1"), std::string(100000, '9'), std::string("\xC3\xA9.1.1.1")})
        EXPECT_EQ(Helper::interfaceForAccessingIPAddress(target), "lmtpeer0")
            << target.substr(0, 20);
}

TEST_F(NetworkConfigurationHelperNamespaceTest, NoSsidWithoutWifi) {
    // The namespace has no Wi-Fi, so no interface, known or unknown, yields an SSID.
    EXPECT_FALSE(Helper::ssidOfInterface("lmtwire0"));
    EXPECT_FALSE(Helper::ssidOfInterface("lo"));
    for (const auto& name : unknownNames) {
        if (name) {
            EXPECT_FALSE(Helper::ssidOfInterface(*name));
        }
    }
}

// Interfaces with more than one default route, in a namespace of their own: the
// answers follow the route the kernel uses.
//   lmtdual0   172.16.5.2/24; default via 172.16.5.1 metric 100, then (added
//              first) default via 172.16.5.254 metric 200
//   lmtmulti0  172.16.6.2/24; one multipath default route, metric 300, hops via
//              172.16.6.1 and 172.16.6.9, both through lmtmulti0
class NetworkConfigurationHelperRoutesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // When the namespace cannot be entered, whyNot already holds the reason and no route is
        // built.
        if (!network.enter(whyNot))
            return;
        // The metric 200 route is added before the metric 100 one, so the expected answer cannot
        // come from list order alone.
        for (const char* command : {
                 "link add lmtdual0 type veth peer name lmtdual1",
                 "link add lmtmulti0 type veth peer name lmtmulti1",
                 "addr add 172.16.5.2/24 dev lmtdual0",
                 "addr add 172.16.6.2/24 dev lmtmulti0",
                 "link set lmtdual0 up",
                 "link set lmtdual1 up",
                 "link set lmtmulti0 up",
                 "link set lmtmulti1 up",
                 "route add default via 172.16.5.254 dev lmtdual0 metric 200",
                 "route add default via 172.16.5.1 dev lmtdual0 metric 100",
                 "route add default metric 300 nexthop via 172.16.6.1 dev lmtmulti0 "
                 "nexthop via 172.16.6.9 dev lmtmulti0",
             }) {
            // The first failing command is named in whyNot, and every test of the suite is skipped
            // with that reason.
            if (!TestNetworkNamespace::ip(command)) {
                whyNot = std::string("iproute2 could not build the routes: ip ") + command;
                return;
            }
        }
    }
    static void TearDownTestSuite() { network.leave(); }
    void SetUp() override {
        if (!whyNot.empty())
            GTEST_SKIP() << whyNot;
    }

    static inline TestNetworkNamespace network;
    static inline std::string whyNot;
};

TEST_F(NetworkConfigurationHelperRoutesTest, GatewayAndStateAgreeOnTheRouteTheKernelUses) {
    struct Case {
        const char* interface;
        const char* address;
        const char* gateway;
    };
    for (const Case& row : {Case{"lmtdual0", "172.16.5.2", "172.16.5.1"},
                            Case{"lmtmulti0", "172.16.6.2", "172.16.6.1"}}) {
        EXPECT_EQ(Helper::ipAddressOfGatewayForInterface(std::string(row.interface)), row.gateway)
            << row.interface;
        EXPECT_EQ(Helper::primaryIPv4AddressInfoFromInterface(row.interface),
                  (InterfaceIPv4State{{row.address}, {"255.255.255.0"}, row.gateway}))
            << row.interface;
    }
}

} // namespace
} // namespace lmt

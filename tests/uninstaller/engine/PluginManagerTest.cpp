/*
 * Tests the pieces that decide whether a legacy DAL plug-in counts as installed, needs an update
 * or must be removed. These are parseDecimalInteger for build numbers,
 * PluginHelpers::pluginVersion reading a bundle's Info.plist, PluginVersion equality, and
 * LegacyDALPluginInstallationManager. The manager fixes the plug-in's location below the system
 * root when it is made, then picks a state from the installed version, the packaged version and
 * the operating-system version. writePlugin builds bundles inside a Sandbox. The state is
 * refreshed by an application-became-active notification or by updateInstallationState, and
 * observers registered through tokens hear only changes.
 */
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/ApplicationNotifications.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/OperatingSystemVersion.h"
#include "platform/foundation/PropertyList.h"
#include "tests/support/RunMainLoop.h"
#include "tests/support/Sandbox.h"
#include "uninstaller/engine/DecimalInteger.h"
#include "uninstaller/engine/LegacyDALPluginInstallationManager.h"
#include "uninstaller/engine/PluginHelpers.h"

#include <fstream>
#include <gtest/gtest.h>

namespace lmt {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Creates Contents if needed and overwrites Info.plist with the given string keys, in XML unless
// binary is set, so the same bundle can be rewritten from one case to the next.
fs::path writePlugin(const fs::path& plugin, const std::map<std::string, std::string>& keys,
                     bool binary = false) {
    fs::create_directories(plugin / "Contents");
    PropertyList info;
    for (const auto& [key, value] : keys)
        info.setString(key, value);
    auto bytes = binary ? info.toBinary() : info.toXml();
    std::ofstream(plugin / "Contents/Info.plist", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return plugin;
}

// Accepts at most one leading sign followed only by decimal digits, with leading zeros allowed,
// across the full int64 range; surrounding spaces, other bases, fractions and values one past
// either limit are rejected.
TEST(DecimalIntegerTest, OnlyWholeDecimalTextsInRange) {
    EXPECT_EQ(parseDecimalInteger("398"), 398);
    EXPECT_EQ(parseDecimalInteger("+398"), 398);
    EXPECT_EQ(parseDecimalInteger("-12"), -12);
    EXPECT_EQ(parseDecimalInteger("0007"), 7);
    EXPECT_EQ(parseDecimalInteger("9223372036854775807"), INT64_MAX);
    EXPECT_EQ(parseDecimalInteger("-9223372036854775808"), INT64_MIN);
    for (const char* bad : {"", "+", "-", "abc", "12a", " 12", "12 ", "+-1", "--1", "1.0", "0x10",
                            "9223372036854775808", "-9223372036854775809"})
        EXPECT_FALSE(parseDecimalInteger(bad)) << '"' << bad << '"';
}

class PluginVersionTest : public ::testing::Test {
protected:
    test::Sandbox sandbox_;
    // The bundle sits directly in the sandbox, not at the installed location, so these tests touch
    // only pluginVersion.
    fs::path plugin_ = sandbox_.path() / "Lumetra Skellar DAL Plugin.plugin";
};

// The binary plist checks the binary reader; the "1920x1080" text becomes width 1920 and height
// 1080.
TEST_F(PluginVersionTest, FieldsComeFromTheInfoPlist) {
    writePlugin(plugin_,
                {{"CFBundleVersion", "57"},
                 {"CFBundleShortVersionString", "2.1"},
                 {"LMTExpectedStreamResolution", "1920x1080"}},
                true);
    auto version = PluginHelpers::pluginVersion(plugin_);
    ASSERT_TRUE(version);
    EXPECT_EQ(version->versionString, "2.1");
    EXPECT_EQ(version->buildNumber, 57);
    ASSERT_TRUE(version->expectedFrameSize);
    EXPECT_EQ(version->expectedFrameSize->width, 1920.0);
    EXPECT_EQ(version->expectedFrameSize->height, 1080.0);
}

TEST_F(PluginVersionTest, AMalformedResolutionOnlyLeavesTheSizeOut) {
    for (const char* resolution :
         {"1920X1080", "1920x1080x60", "wide", "x1080", "1920x", "1920 x 1080"}) {
        // Only a lowercase x between two plain numbers makes a size; any other resolution drops
        // the size while the version itself is still returned.
        writePlugin(plugin_, {{"CFBundleVersion", "57"},
                              {"CFBundleShortVersionString", "2.1"},
                              {"LMTExpectedStreamResolution", resolution}});
        auto version = PluginHelpers::pluginVersion(plugin_);
        ASSERT_TRUE(version) << resolution;
        EXPECT_FALSE(version->expectedFrameSize) << resolution;
    }
}

// Both a decimal CFBundleVersion and a CFBundleShortVersionString are required; without either, no
// version is returned.
TEST_F(PluginVersionTest, NoVersionWithoutABuildNumberAndAVersionString) {
    EXPECT_FALSE(PluginHelpers::pluginVersion(plugin_)) << "no Info.plist";
    writePlugin(plugin_, {{"CFBundleVersion", "12a"}, {"CFBundleShortVersionString", "1"}});
    EXPECT_FALSE(PluginHelpers::pluginVersion(plugin_));
    writePlugin(plugin_, {{"CFBundleVersion", "12"}});
    EXPECT_FALSE(PluginHelpers::pluginVersion(plugin_));
    // A well-formed plist whose root is an array, not a dictionary, also yields no version.
    std::ofstream(plugin_ / "Contents/Info.plist") << "<plist><array></array></plist>";
    EXPECT_FALSE(PluginHelpers::pluginVersion(plugin_));
}

TEST(PluginVersionEqualityTest, SizesMustBothBeAbsentOrEqual) {
    PluginVersion a{"1", 5, std::nullopt};
    EXPECT_EQ(a, (PluginVersion{"1", 5, std::nullopt}));
    EXPECT_NE(a, (PluginVersion{"2", 5, std::nullopt}));
    EXPECT_NE(a, (PluginVersion{"1", 6, std::nullopt}));
    // A size on only one side makes two versions unequal even when the string and build number
    // match.
    EXPECT_NE(a, (PluginVersion{"1", 5, FrameSize{1920, 1080}}));
    EXPECT_EQ((PluginVersion{"1", 5, FrameSize{1920, 1080}}),
              (PluginVersion{"1", 5, FrameSize{1920, 1080}}));
    EXPECT_NE((PluginVersion{"1", 5, FrameSize{1920, 1080}}),
              (PluginVersion{"1", 5, FrameSize{1280, 720}}));
}

class PluginManagerTest : public ::testing::Test {
protected:
    // Restores the real operating-system version so an override set by one case does not reach
    // later tests.
    void TearDown() override { OperatingSystemVersion::resetCurrent(); }

    fs::path installedPlugin() const {
        return sandbox_.root() /
               "Library/CoreMediaIO/Plug-Ins/DAL/Lumetra Skellar DAL Plugin.plugin";
    }
    // Posts the activation notification, then runs the main loop for 50 ms so a refresh queued by
    // it can finish before the test checks.
    void becomeActive() {
        NotificationCenter::defaultCenter().post(applicationDidBecomeActiveNotification);
        test::runMainLoopFor(50ms);
    }

    test::Sandbox sandbox_;
};

TEST_F(PluginManagerTest, TheInstalledLocationIsBelowTheLocalLibrary) {
    fs::create_directories(sandbox_.root() / "Library");
    auto manager = LegacyDALPluginInstallationManager::make();
    EXPECT_EQ(manager->pluginInstallationUrl(), installedPlugin());
    EXPECT_EQ(manager->installationState(), PluginInstallationState::notInstalled);
    // The packaged version reads as an empty string, build 0 and no size, and the state cases
    // below are measured against it.
    EXPECT_EQ(manager->packagedPluginVersion(), (PluginVersion{"", 0, std::nullopt}));
    EXPECT_EQ(manager->packagedPluginUrl().filename(), "Lumetra Skellar DAL Plugin.plugin");

    // A root without a Library folder: the lookup stays below it.
    const fs::path missingRoot = sandbox_.path() / "missing-root";
    setenv("LMT_SYSTEM_ROOT", missingRoot.c_str(), 1);
    // The URL was fixed when manager was made, so changing LMT_SYSTEM_ROOT afterwards only affects
    // managers made later.
    EXPECT_EQ(manager->pluginInstallationUrl(), installedPlugin()) << "computed once, then fixed";
    auto fresh = LegacyDALPluginInstallationManager::make();
    EXPECT_EQ(fresh->pluginInstallationUrl(),
              missingRoot / "Library/CoreMediaIO/Plug-Ins/DAL/Lumetra Skellar DAL Plugin.plugin");
    EXPECT_EQ(fresh->installationState(), PluginInstallationState::notInstalled);
}

TEST_F(PluginManagerTest, StatesOnCurrentAndOlderSystems) {
    struct Case {
        OperatingSystemVersion system;
        std::optional<std::map<std::string, std::string>> info; // none: no plug-in at all
        bool unreadable;
        PluginInstallationState expected;
    };
    using enum PluginInstallationState;
    // matching has build 0 like the packaged version; sized adds a size the packaged version
    // lacks; newer has a higher build; noBuild's build does not parse.
    std::map<std::string, std::string> matching{{"CFBundleVersion", "0"},
                                                {"CFBundleShortVersionString", "9.9"}};
    std::map<std::string, std::string> sized{{"CFBundleVersion", "0"},
                                             {"CFBundleShortVersionString", ""},
                                             {"LMTExpectedStreamResolution", "1920x1080"}};
    std::map<std::string, std::string> newer{{"CFBundleVersion", "5"},
                                             {"CFBundleShortVersionString", ""}};
    std::map<std::string, std::string> noBuild{{"CFBundleVersion", "12a"},
                                               {"CFBundleShortVersionString", "1"}};
    // From 12.3 onwards any plug-in present, even an unreadable one, needs removal; on 12.2 the
    // installed build and size are compared with the packaged ones.
    const OperatingSystemVersion sonoma{14, 0, 0}, monterey{12, 3, 0}, older{12, 2, 0};
    // For example, on the older system the sized bundle has the same build 0 but carries a size
    // the packaged version lacks, so it needs an update.
    std::vector<Case> cases{
        {sonoma, std::nullopt, false, notInstalled},
        {sonoma, matching, false, requiresRemoval},
        {sonoma, std::map<std::string, std::string>{}, true, requiresRemoval},
        {monterey, newer, false, requiresRemoval},
        {older, std::nullopt, false, notInstalled},
        {older, noBuild, false, notInstalled},
        {older, std::map<std::string, std::string>{}, true, notInstalled},
        {older, matching, false, installed}, // the version string is not compared
        {older, sized, false, requiresUpdate},
        {older, newer, false, requiresUpdate},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        // Clearing Library each time keeps one case's bundle from leaking into the next.
        fs::remove_all(sandbox_.root() / "Library");
        if (c.info) {
            writePlugin(installedPlugin(), *c.info);
            if (c.unreadable)
                std::ofstream(installedPlugin() / "Contents/Info.plist") << "garbage";
        }
        OperatingSystemVersion::setCurrent(c.system);
        auto manager = LegacyDALPluginInstallationManager::make();
        EXPECT_EQ(manager->installationState(), c.expected) << "case " << i;
        // A version is read only from a readable plist with a parsable build number.
        EXPECT_EQ(manager->installedPluginVersion().has_value(),
                  c.info && !c.unreadable && c.info != noBuild)
            << "case " << i;
    }
}

// Observers hear a state only when it differs from the previous one; an activation that finds
// nothing new stays silent.
TEST_F(PluginManagerTest, BecomingActiveRefreshesAndTellsObserversOfChanges) {
    auto manager = LegacyDALPluginInstallationManager::make();
    std::vector<PluginInstallationState> heard;
    auto token = manager->addInstallationStateObserver(
        [&](PluginInstallationState state) { heard.push_back(state); });
    becomeActive();
    EXPECT_TRUE(heard.empty()) << "nothing changed";

    writePlugin(installedPlugin(), {});
    becomeActive();
    EXPECT_EQ(heard, std::vector{PluginInstallationState::requiresRemoval});
    becomeActive();
    EXPECT_EQ(heard.size(), 1u);

    fs::remove_all(installedPlugin());
    // Passing false refreshes the state without calling observers.
    manager->updateInstallationState(false);
    EXPECT_EQ(manager->installationState(), PluginInstallationState::notInstalled);
    EXPECT_EQ(heard.size(), 1u) << "no notification without notify";
}

TEST_F(PluginManagerTest, ReleasingATokenRemovesItsObserver) {
    auto manager = LegacyDALPluginInstallationManager::make();
    int calls = 0;
    auto first = manager->addInstallationStateObserver([&](auto) { ++calls; });
    auto second = manager->addInstallationStateObserver([&](auto) { ++calls; });
    // Each registration gets its own token, and dropping a token unregisters exactly that
    // observer.
    EXPECT_FALSE(*first == *second);
    EXPECT_EQ(manager->installationStateObserverCount(), 2u);
    first.reset();
    EXPECT_EQ(manager->installationStateObserverCount(), 1u);
    writePlugin(installedPlugin(), {});
    // Passing true notifies, and only the observer still registered is called.
    manager->updateInstallationState(true);
    EXPECT_EQ(calls, 1);

    // A token that outlives its manager lets go quietly.
    manager.reset();
    // The manager is already gone, so releasing this token must not reach it.
    second.reset();
}

TEST_F(PluginManagerTest, AReleasedManagerStopsListening) {
    auto manager = LegacyDALPluginInstallationManager::make();
    std::weak_ptr<LegacyDALPluginInstallationManager> weak = manager;
    manager.reset();
    // The manager is released at once, so neither the notification subscription nor anything else
    // keeps it alive.
    EXPECT_TRUE(weak.expired());
    becomeActive(); // must not reach the released manager
}

} // namespace
} // namespace lmt

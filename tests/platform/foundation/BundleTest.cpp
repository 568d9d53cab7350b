/*
 * Builds a small application bundle in a temporary folder (an executable folder under
 * Contents/MacOS, a resource image, an English strings table and an Info.plist naming the
 * identifier and executable) and checks how Bundle is found from an executable path and what it
 * reads back. Bundle::atPath and Bundle::containing are the entry points; the tests then read the
 * identifier, derived paths, resources and localized strings.
 */
#include "platform/foundation/Bundle.h"
#include "tests/support/TemporaryFolder.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace lmt {
namespace {
namespace fs = std::filesystem;

class BundleTest : public ::testing::Test {
protected:
    // Only Info.plist and the two resource files are written; the executable itself and
    // SharedSupport are never created.
    void SetUp() override {
        root_ = folder_.path();
        app_ = root_ / "Example.app";
        fs::create_directories(app_ / "Contents/MacOS");
        fs::create_directories(app_ / "Contents/Resources/en.lproj");
        PropertyList info;
        info.setString("CFBundleIdentifier", "lumetra.example");
        info.setString("CFBundleExecutable", "example");
        ASSERT_TRUE(info.writeFileAtomically(app_ / "Contents/Info.plist"));
        std::ofstream(app_ / "Contents/Resources/Fallback_1280x720.jpg") << "jpeg";
        std::ofstream(app_ / "Contents/Resources/en.lproj/Localized.strings")
            << "\"greeting\" = \"Hello\";\n";
    }

    test::TemporaryFolder folder_{"lmt-bundle"};
    fs::path root_;
    fs::path app_;
};

// The bundle path is found by walking up from Contents/MacOS, and the SharedSupport path is
// derived even though that folder does not exist.
TEST_F(BundleTest, ExecutableInsideContentsMacOSBelongsToTheBundle) {
    Bundle bundle = Bundle::containing(app_ / "Contents/MacOS/example");
    EXPECT_EQ(bundle.bundlePath(), app_);
    EXPECT_EQ(bundle.bundleIdentifier(), "lumetra.example");
    EXPECT_EQ(bundle.executablePath(), app_ / "Contents/MacOS/example");
    EXPECT_EQ(bundle.sharedSupportPath(), app_ / "Contents/SharedSupport");
}

// A path outside any Contents/MacOS gives its own folder as the bundle; the file need not exist.
TEST_F(BundleTest, PlainExecutableBelongsToItsFolder) {
    EXPECT_EQ(Bundle::containing(root_ / "tool").bundlePath(), root_);
}

// Info.plist is overwritten with its binary encoding, so the identifier must still be read from
// that form.
TEST_F(BundleTest, BinaryInfoPlistIsRead) {
    auto info = PropertyList::readFile(app_ / "Contents/Info.plist");
    ASSERT_TRUE(info);
    auto binary = info->toBinary();
    std::ofstream(app_ / "Contents/Info.plist", std::ios::binary)
        .write(reinterpret_cast<const char*>(binary.data()), std::streamsize(binary.size()));
    EXPECT_EQ(Bundle::atPath(app_)->bundleIdentifier(), "lumetra.example");
}

// The extension is required, and a name reaching outside Resources with ".." is refused even
// though the file it names exists.
TEST_F(BundleTest, ResourcesAreFoundByExactNameOnly) {
    auto bundle = Bundle::atPath(app_);
    ASSERT_TRUE(bundle);
    EXPECT_TRUE(bundle->resourceNamed("Fallback_1280x720.jpg"));
    EXPECT_FALSE(bundle->resourceNamed("Fallback_1280x720"));
    EXPECT_FALSE(bundle->resourceNamed("Fallback_640x480.jpg"));
    EXPECT_FALSE(bundle->resourceNamed("../Info.plist"));
}

// A key missing from the table yields the given fallback; without a fallback, a table that does
// not exist yields an empty string.
TEST_F(BundleTest, LocalizedStringsComeFromTheTable) {
    auto bundle = Bundle::atPath(app_);
    EXPECT_EQ(bundle->localizedString("greeting", "Localized"), "Hello");
    EXPECT_EQ(bundle->localizedString("missing", "Localized", "fallback"), "fallback");
    EXPECT_EQ(bundle->localizedString("greeting", "Other"), "");
}

// A folder that does not exist yields no bundle.
TEST_F(BundleTest, MissingFolderIsNoBundle) {
    EXPECT_FALSE(Bundle::atPath(root_ / "none.app"));
}

} // namespace
} // namespace lmt

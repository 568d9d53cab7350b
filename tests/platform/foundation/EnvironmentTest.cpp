/*
 * Tests process-wide settings: the reported operating system version and its override, folders
 * built from the LMT_SYSTEM_ROOT and HOME variables, a hook that captures log lines, and
 * fatalError ending the process. The version test restores the default it changes; the folder test
 * changes the environment of the whole test process.
 */
#include "platform/foundation/FileSystemDomains.h"
#include "platform/foundation/OperatingSystemVersion.h"
#include "platform/foundation/SystemLog.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace lmt {
namespace {

// setCurrent replaces the version for the whole process, so resetCurrent must run before the test
// ends to give later tests the 14.0 default.
TEST(OperatingSystemVersionTest, DefaultsToFourteenAndCanBeChanged) {
    EXPECT_TRUE(OperatingSystemVersion::isAtLeast(14, 0));
    EXPECT_FALSE(OperatingSystemVersion::isAtLeast(14, 1));
    OperatingSystemVersion::setCurrent({12, 2, 0});
    EXPECT_TRUE(OperatingSystemVersion::isAtLeast(12, 2));
    EXPECT_FALSE(OperatingSystemVersion::isAtLeast(12, 3));
    OperatingSystemVersion::resetCurrent();
    EXPECT_EQ(OperatingSystemVersion::current().major, 14);
}

// Local-domain folders hang off LMT_SYSTEM_ROOT and user-domain folders off HOME; with the
// variable unset, the local library comes from a fixed install prefix.
TEST(FileSystemDomainsTest, FoldersFollowTheTwoRoots) {
    setenv("LMT_SYSTEM_ROOT", "/tmp/sandbox-root", 1);
    setenv("HOME", "/tmp/sandbox-home", 1);
    EXPECT_EQ(FileSystemDomains::applicationsFolder(Domain::local),
              "/tmp/sandbox-root/Applications");
    EXPECT_EQ(FileSystemDomains::libraryFolder(Domain::user), "/tmp/sandbox-home/Library");
    EXPECT_EQ(FileSystemDomains::containerFolder("lumetra.vidpont"),
              "/tmp/sandbox-home/Library/Containers/lumetra.vidpont/Data");
    unsetenv("LMT_SYSTEM_ROOT");
    EXPECT_EQ(FileSystemDomains::libraryFolder(Domain::local), "/opt/lumetra-skellar/Library");
}

// The capture receives each line with the level of the call that wrote it: standard for write,
// error for writeError.
TEST(SystemLogTest, CaptureSeesEachLineWithItsLevel) {
    std::vector<std::pair<LogLevel, std::string>> lines;
    SystemLog::setCapture([&](LogLevel level, std::string_view line) {
        lines.emplace_back(level, std::string(line));
    });
    SystemLog::write("LMT_Plug: one");
    SystemLog::writeError("Invalid index");
    SystemLog::clearCapture();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], std::make_pair(LogLevel::standard, std::string("LMT_Plug: one")));
    EXPECT_EQ(lines[1], std::make_pair(LogLevel::error, std::string("Invalid index")));
}

// EXPECT_EXIT runs the call in a child process and expects exit code 1 with the message in its
// error output.
TEST(SystemLogDeathTest, FatalErrorEndsTheProcessWithTheMessage) {
    EXPECT_EXIT(fatalError("Failed to extract size"), ::testing::ExitedWithCode(1),
                "Failed to extract size");
}

} // namespace
} // namespace lmt

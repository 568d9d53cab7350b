/*
 * Tests FileManager::removeItem, which deletes a path and everything below it and returns an error
 * code that is empty on success, in a temporary sandbox whose "outside" folder holds a file that
 * every removal must leave in place. Links are expected to be removed as links, never followed.
 * Further tests cover isReachable on links and missing paths, the domain folders built from HOME
 * and LMT_SYSTEM_ROOT, and, when run as root, a removal that is refused partway.
 */
#include "platform/foundation/FileManager.h"
#include "tests/support/TemporaryFolder.h"

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace lmt {
namespace {
namespace fs = std::filesystem;

class FileManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = folder_.path();
        outside_ = root_ / "outside";
        fs::create_directories(outside_ / "keep");
        std::ofstream(outside_ / "keep" / "precious.txt") << "keep me";
    }
    // One test opens the sandbox to every user; owner permissions are added back so the temporary
    // folder can still be deleted afterwards.
    void TearDown() override {
        fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add);
    }

    void expectOutsideIntact() { EXPECT_TRUE(fs::exists(outside_ / "keep" / "precious.txt")); }

    test::TemporaryFolder folder_{"lmt-files"};
    fs::path root_;
    fs::path outside_;
};

// Folder, file and nested links point outside; each must be removed as a link while the tree it
// points to and the parent Containers folder stay. symlink_status makes even a leftover link count
// as existing.
TEST_F(FileManagerTest, RemovesAFolderWithItsContentsButNotWhatLinksInsidePointAt) {
    fs::path item = root_ / "Containers" / "lumetra.vidpont";
    fs::create_directories(item / "Data" / "Library" / "Preferences");
    std::ofstream(item / "Data" / "Library" / "Preferences" / "lumetra.vidpont.plist") << "x";
    fs::create_directory_symlink(outside_, item / "Data" / "link to outside");
    fs::create_directory_symlink(outside_ / "keep", item / "deeper-link");
    fs::create_symlink(outside_ / "keep" / "precious.txt", item / "file link");

    EXPECT_FALSE(FileManager::removeItem(item));
    EXPECT_FALSE(fs::exists(fs::symlink_status(item)));
    EXPECT_TRUE(fs::exists(root_ / "Containers"));
    expectOutsideIntact();
}

// A trailing slash would make path resolution go through the link to the folder it names, yet only
// the link itself may go.
TEST_F(FileManagerTest, ALinkIsRemovedItselfAndItsTargetStays) {
    fs::path link = root_ / "-rf link";
    fs::create_directory_symlink(outside_, link);
    EXPECT_FALSE(FileManager::removeItem(link));
    EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
    expectOutsideIntact();

    fs::path withSlash = root_ / "dir link";
    fs::create_directory_symlink(outside_, withSlash);
    EXPECT_FALSE(FileManager::removeItem(withSlash.string() + "/"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(withSlash)));
    expectOutsideIntact();
}

// Names that read as shell options, quoting or a wildcard must be removed as plain names; "*"
// removing anything else would take outside with it.
TEST_F(FileManagerTest, NamesWithSpacesQuotesAndLeadingDashesAreTakenLiterally) {
    for (std::string name : {"with space", "it's \"quoted\"", "-r", "--no-preserve-root", "*"}) {
        fs::path item = root_ / name;
        fs::create_directories(item / "inner");
        EXPECT_FALSE(FileManager::removeItem(item)) << name;
        EXPECT_FALSE(fs::exists(item)) << name;
    }
    expectOutsideIntact();
}

// A missing path reports no_such_file_or_directory; "/" and paths ending in "." or ".." report
// invalid_argument.
TEST_F(FileManagerTest, MissingOrMeaninglessPathsAreErrors) {
    EXPECT_EQ(FileManager::removeItem(root_ / "missing"),
              std::make_error_code(std::errc::no_such_file_or_directory));
    EXPECT_EQ(FileManager::removeItem("/"), std::make_error_code(std::errc::invalid_argument));
    // Only ever inside the sandbox: were ".." followed, the sandbox itself would go.
    fs::create_directories(root_ / "sub" / "inner");
    EXPECT_EQ(FileManager::removeItem(root_ / "sub" / "inner" / ".."),
              std::make_error_code(std::errc::invalid_argument));
    EXPECT_EQ(FileManager::removeItem(root_ / "sub" / "."),
              std::make_error_code(std::errc::invalid_argument));
    // sub/inner still existing shows neither refused path removed anything.
    EXPECT_TRUE(fs::exists(root_ / "sub" / "inner"));
}

// A dangling link counts as reachable because the link itself exists; for a missing path the error
// out-parameter is filled in.
TEST_F(FileManagerTest, ReachabilityCountsLinksAsThemselves) {
    std::error_code error;
    EXPECT_TRUE(FileManager::isReachable(outside_, &error));
    EXPECT_FALSE(error);
    fs::create_symlink(root_ / "nowhere", root_ / "dangling");
    EXPECT_TRUE(FileManager::isReachable(root_ / "dangling"));
    EXPECT_FALSE(FileManager::isReachable(root_ / "missing", &error));
    EXPECT_EQ(error, std::make_error_code(std::errc::no_such_file_or_directory));
}

// HOME points at a folder that does not exist, so the user library is refused, while the local
// folders follow LMT_SYSTEM_ROOT, which exists.
TEST_F(FileManagerTest, DomainFoldersNeedAnExistingRoot) {
    const char* home = getenv("HOME");
    std::string savedHome = home ? home : "";
    setenv("HOME", (root_ / "no-such-home").c_str(), 1);
    setenv("LMT_SYSTEM_ROOT", outside_.c_str(), 1);
    EXPECT_FALSE(FileManager::libraryFolder(Domain::user));
    EXPECT_EQ(FileManager::libraryFolder(Domain::local), outside_ / "Library");
    EXPECT_EQ(FileManager::applicationsFolder(Domain::local), outside_ / "Applications");
    setenv("HOME", savedHome.c_str(), 1);
    unsetenv("LMT_SYSTEM_ROOT");
}

// A folder the caller may not empty: the removal reports the error and leaves
// what it could not remove in place.
TEST_F(FileManagerTest, AFolderThatCannotBeEmptiedIsAnError) {
    // Root is needed both to hand the folder to another user and to switch the child to that user.
    if (getuid() != 0)
        GTEST_SKIP() << "needs root to set up a folder owned by another user";
    fs::path item = root_ / "item";
    fs::create_directories(item / "locked");
    std::ofstream(item / "locked" / "file") << "x";
    // Mode 0777 on the sandbox lets the other user reach item inside it.
    fs::permissions(root_, fs::perms::all);
    // The other user owns item and may remove entries from it, but locked stays root's with mode
    // 0755, so its file cannot be removed.
    ASSERT_EQ(chown(item.c_str(), 65534, 65534), 0); // "locked" stays root's, 0755
    // The child drops the group ids before the user ids, since once the user id is dropped the
    // group ids can no longer be changed; it exits 3 if the switch fails, 0 on permission_denied,
    // 1 otherwise.
    pid_t child = fork();
    if (child == 0) {
        if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0)
            _exit(3);
        std::error_code error = FileManager::removeItem(item);
        _exit(error == std::make_error_code(std::errc::permission_denied) ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The file the removal could not reach must still be there.
    EXPECT_TRUE(fs::exists(item / "locked" / "file"));
}

} // namespace
} // namespace lmt

// The administrator pass for real: the engine runs as an unprivileged user
// (nobody, via setpriv), and what that user cannot remove goes through polkit
// and "/bin/rm -r" as root. Needs root to set the scene; skipped otherwise.
#include "platform/foundation/PropertyList.h"
#include "tests/support/PolkitEnvironment.h"
#include "tests/support/TemporaryFolder.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <map>
#include <optional>
#include <sys/ioctl.h>
#include <unistd.h>

namespace lmt {
namespace {
namespace fs = std::filesystem;

// The uid the engine runs under; it has to agree with the --reuid and --regid values handed to
// setpriv below and with the owner chownTree gives the home.
constexpr uid_t nobody = 65534;

// Sets or clears the immutable attribute: even root cannot remove such a file.
bool setImmutable(const fs::path& file, bool immutable) {
    // A read-only descriptor is enough for the flag ioctls, and O_CLOEXEC keeps it out of any
    // child started meanwhile.
    int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    int flags = 0;
    // The current flags are read first so that only the immutable bit changes; the set call is
    // tried only when the read worked, and any failure yields false.
    bool ok = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = immutable ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    ok = ok && ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    close(fd);
    return ok;
}

// lchown re-owns each link itself rather than its target, and the iterator does not descend
// through directory links, so nothing under outside_ becomes nobody's; failures are ignored.
void chownTree(const fs::path& top, uid_t owner) {
    lchown(top.c_str(), owner, owner);
    for (const auto& entry : fs::recursive_directory_iterator(top))
        lchown(entry.path().c_str(), owner, owner);
}

class PrivilegedRemovalTest : public ::testing::Test {
protected:
    // An empty reason means polkit is ready; any other reason makes every test of the suite skip
    // in SetUp.
    static void SetUpTestSuite() { skipReason_ = polkit_.setUp(); }
    static void TearDownTestSuite() { polkit_.tearDown(); }

    void SetUp() override {
        if (!skipReason_.empty())
            GTEST_SKIP() << skipReason_;
        // The optional stays empty when SetUp skips, which is how TearDown knows there is nothing
        // to undo.
        sandbox_ = sandboxFolder_.emplace("lmt-privileged").path();
        // Mode 0755 lets nobody pass through the sandbox to reach the home.
        fs::permissions(sandbox_, fs::perms::owner_all | fs::perms::group_read |
                                      fs::perms::group_exec | fs::perms::others_read |
                                      fs::perms::others_exec);
        // A home whose path reads like options and quotes.
        home_ = sandbox_ / "-rf home 'single' \"double\"";
        root_ = sandbox_ / "root";
        outside_ = sandbox_ / "outside";
        fs::create_directories(home_ / "Library/Containers");
        fs::create_directories(outside_ / "keep");
        std::ofstream(outside_ / "keep/precious") << "keep";

        // The host's settings: the user's, but holding a folder of root's.
        fs::create_directories(hostSettings() / "Data/Library/Preferences");
        std::ofstream(hostSettings() / "Data/Library/Preferences/lumetra.vidpont.plist") << "x";
        // The extension's settings: the user's alone, with a link out of the home.
        fs::create_directories(extensionSettings() / "Data");
        fs::create_directory_symlink(outside_, extensionSettings() / "Data/outside link");
        // Order matters: only what exists now becomes nobody's, so the folder and link made next
        // inside the host settings, and the whole plug-in under root_, stay root's and force the
        // administrator pass.
        chownTree(home_, nobody);
        fs::create_directories(hostSettings() / "Data/root's");
        // rm -r as root must take this link away without entering outside_/keep.
        fs::create_directory_symlink(outside_ / "keep", hostSettings() / "Data/root's/link");
        // The legacy plug-in, installed for all users: root's, in root's folders.
        fs::create_directories(plugin() / "Contents/MacOS");
        std::ofstream(plugin() / "Contents/Info.plist") << "x";
        for (const auto& folder : {sandbox_, root_, outside_})
            fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read |
                                        fs::perms::group_exec | fs::perms::others_read |
                                        fs::perms::others_exec);
    }
    void TearDown() override {
        // Nothing was laid out when SetUp skipped before creating the sandbox.
        if (!sandboxFolder_)
            return;
        // An immutable Info.plist would stop the sandbox from being deleted even by root, so the
        // flag is cleared first.
        if (fs::exists(plugin() / "Contents/Info.plist"))
            setImmutable(plugin() / "Contents/Info.plist", false);
        sandboxFolder_.reset();
    }

    fs::path hostSettings() const { return home_ / "Library/Containers/lumetra.vidpont"; }
    fs::path extensionSettings() const {
        return home_ / "Library/Containers/lumetra.vidpont.avextension";
    }
    fs::path plugin() const {
        return root_ / "Library/CoreMediaIO/Plug-Ins/DAL/Lumetra Skellar DAL Plugin.plugin";
    }

    // Runs the engine as nobody and collects its "key=value" lines.
    std::multimap<std::string, std::string> runEngineAsNobody() {
        // env sets the engine's home, system root and launcher, then setpriv drops to nobody with
        // no supplementary groups before the engine probe starts.
        std::vector<std::string> argv{"/usr/bin/env",
                                      "HOME=" + home_.string(),
                                      "LMT_SYSTEM_ROOT=" + root_.string(),
                                      "LMT_PRIVILEGED_LAUNCHER=" LMT_BUILD_LAUNCHER,
                                      "/usr/bin/setpriv",
                                      "--reuid=65534",
                                      "--regid=65534",
                                      "--clear-groups",
                                      ENGINE_PROBE};
        // The test's own working folder is restored right after the run, whatever the engine
        // printed.
        fs::path previous = fs::current_path();
        fs::current_path(sandbox_); // pkexec keeps the working folder: one nobody may enter
        int status = -1;
        std::istringstream output(test::PolkitEnvironment::capture(argv, &status));
        fs::current_path(previous);
        std::multimap<std::string, std::string> lines;
        // The exit status is stored beside the output under the key "exit", so one lookup covers
        // both.
        lines.emplace("exit", std::to_string(status));
        for (std::string line; std::getline(output, line);) {
            // Only the first '=' splits, so a value may itself hold '='; lines without one are
            // dropped.
            size_t equals = line.find('=');
            if (equals != std::string::npos)
                lines.emplace(line.substr(0, equals), line.substr(equals + 1));
        }
        return lines;
    }
    // Values come back in the order the lines were printed, since a multimap keeps equal keys in
    // insertion order; the tests rely on that to check item order.
    static std::vector<std::string> values(const std::multimap<std::string, std::string>& lines,
                                           const std::string& key) {
        std::vector<std::string> found;
        auto [begin, end] = lines.equal_range(key);
        for (auto it = begin; it != end; ++it)
            found.push_back(it->second);
        return found;
    }

    // One polkit setup is shared by the whole suite, set up and torn down once around all its
    // tests.
    static inline test::PolkitEnvironment polkit_{test::PolkitEnvironment::grantingOnly("nobody"),
                                                  LMT_BUILD_POLICY_FILE};
    static inline std::string skipReason_;
    std::optional<test::TemporaryFolder> sandboxFolder_;
    fs::path sandbox_, home_, root_, outside_;
};

// The host settings hold a root folder and the plug-in is root's, so both need the administrator
// pass; the extension settings go as nobody, and no parent folder or linked target goes with them.
TEST_F(PrivilegedRemovalTest, WhatTheUserCannotRemoveGoesWithAdministratorRights) {
    auto lines = runEngineAsNobody();
    ASSERT_EQ(values(lines, "exit"), std::vector<std::string>{"0"});
    EXPECT_EQ(values(lines, "uid"), std::vector<std::string>{"65534"});
    EXPECT_EQ(values(lines, "item"),
              (std::vector<std::string>{hostSettings(), plugin(), extensionSettings()}));
    EXPECT_EQ(values(lines, "result"), std::vector<std::string>{"success"});
    EXPECT_FALSE(fs::exists(hostSettings()));
    EXPECT_FALSE(fs::exists(plugin()));
    EXPECT_FALSE(fs::exists(extensionSettings()));
    EXPECT_TRUE(fs::exists(root_ / "Library/CoreMediaIO/Plug-Ins/DAL"));
    EXPECT_TRUE(fs::exists(outside_ / "keep/precious"));
    EXPECT_TRUE(fs::exists(home_ / "Library/Containers"));
}

TEST_F(PrivilegedRemovalTest, TheFailureNamesEveryItemThatNeededRights) {
    // Without the immutable attribute the root pass would succeed and the failure case could not
    // be reached.
    ASSERT_TRUE(setImmutable(plugin() / "Contents/Info.plist", true))
        << "the file system does not take the immutable attribute";
    auto lines = runEngineAsNobody();
    // The engine still exits with 0; the failure shows only in its result and failed lines.
    ASSERT_EQ(values(lines, "exit"), std::vector<std::string>{"0"});
    EXPECT_EQ(values(lines, "result"), std::vector<std::string>{"deletionFailed"});
    // Both went to the administrator pass; only the plug-in is still there.
    EXPECT_EQ(values(lines, "failed"), (std::vector<std::string>{hostSettings(), plugin()}));
    EXPECT_FALSE(fs::exists(hostSettings()));
    EXPECT_FALSE(fs::exists(extensionSettings()));
    EXPECT_TRUE(fs::exists(plugin() / "Contents/Info.plist"));
    EXPECT_TRUE(fs::exists(outside_ / "keep/precious"));
}

} // namespace
} // namespace lmt

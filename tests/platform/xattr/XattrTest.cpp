// The xattr tool on real trees, and every way of starting a tool running it in
// place of /usr/bin/xattr.
#include "platform/foundation/CommandLineTools.h"
#include "platform/foundation/ProcessLauncher.h"
#include "platform/foundation/Task.h"
#include "platform/security/ExecuteWithPrivileges.h"
#include "platform/security/FixedAuthorizationPolicy.h"
#include "tests/support/TemporaryFolder.h"

#include <chrono>
#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace lmt {
namespace {
namespace fs = std::filesystem;

// The Linux user namespace form; the tests pass the bare name com.apple.quarantine and expect the
// tool to find this attribute.
constexpr const char* quarantine = "user.com.apple.quarantine";

bool hasAttribute(const fs::path& path, const char* name = quarantine) {
    // lgetxattr does not follow symlinks, so a link is checked itself; a null buffer only asks for
    // the size, which is at least 0 when the attribute exists.
    return lgetxattr(path.c_str(), name, nullptr, 0) >= 0;
}

void setAttribute(const fs::path& path, const char* name = quarantine) {
    const char value[] = "0081;65f0a1b2;Safari;";
    // The value is written without its trailing NUL.
    ASSERT_EQ(lsetxattr(path.c_str(), name, value, sizeof value - 1, 0), 0) << path;
}

// Runs the program with the arguments and answers its exit code.
int run(const std::vector<std::string>& arguments) {
    // The list must not be empty: its first element is the program, the rest its arguments.
    Task task(arguments.front(), {arguments.begin() + 1, arguments.end()});
    EXPECT_FALSE(task.launch());
    task.waitUntilExit();
    return task.terminationStatus();
}

// A bundle-like tree with the attribute on every file and folder, a file with
// another attribute too, and links to a file outside that carries the attribute.
class XattrTest : public ::testing::Test {
protected:
    void SetUp() override {
        base = folder.path();
        tree = base / "Host App.app";
        fs::create_directories(tree / "Contents/MacOS");
        fs::create_directories(tree / "Contents/Resources/en.lproj");
        std::ofstream(tree / "Contents/Info.plist") << "<plist/>";
        std::ofstream(tree / "Contents/MacOS/host") << "#!/bin/sh\n";
        std::ofstream(tree / "Contents/Resources/en.lproj/Localized.strings") << "\"a\" = \"b\";";
        std::ofstream(base / "outside") << "not ours";
        // The attribute is set on every entry before the links exist, so the links themselves
        // never carry it.
        for (const auto& entry : fs::recursive_directory_iterator(tree))
            setAttribute(entry.path());
        setAttribute(tree);
        setAttribute(base / "outside");
        setAttribute(tree / "Contents/Info.plist", "user.other");
        // One link to a file outside the tree and one to the folder holding the tree; a tool
        // following them would strip outside or walk the tree again.
        fs::create_symlink(base / "outside", tree / "Contents/Resources/link");
        fs::create_directory_symlink(base, tree / "Contents/Resources/folder-link");
    }

    // recursive_directory_iterator skips its own root and does not descend into directory links by
    // default, so the tree is checked first and folder-link is not entered.
    std::vector<fs::path> withAttribute() const {
        std::vector<fs::path> found;
        if (hasAttribute(tree))
            found.push_back(tree);
        for (const auto& entry : fs::recursive_directory_iterator(tree)) {
            if (hasAttribute(entry.path()))
                found.push_back(entry.path());
        }
        return found;
    }

    test::TemporaryFolder folder{"lmt-xattr"};
    fs::path base;
    fs::path tree;
};

TEST_F(XattrTest, RecursiveDeleteStripsEveryEntryAndFollowsNoLink) {
    EXPECT_EQ(run({XATTR_TOOL, "-d", "-r", "com.apple.quarantine", tree.string()}), 0);
    // The streamed message is built only when the check fails, which is when front() has an entry
    // to name.
    EXPECT_TRUE(withAttribute().empty()) << withAttribute().front();
    EXPECT_TRUE(hasAttribute(tree / "Contents/Info.plist", "user.other"));
    // Reached only through the links, so left alone.
    EXPECT_TRUE(hasAttribute(base / "outside"));
    // Running it again over the stripped tree is fine.
    EXPECT_EQ(run({XATTR_TOOL, "-d", "-r", "com.apple.quarantine", tree.string()}), 0);
}

TEST_F(XattrTest, WithoutRecursionOnlyTheNamedPathsChange) {
    fs::path plist = tree / "Contents/Info.plist";
    // Without -r only the named paths change; Contents keeps the attribute.
    EXPECT_EQ(run({XATTR_TOOL, "-d", "com.apple.quarantine", tree.string(), plist.string()}), 0);
    EXPECT_FALSE(hasAttribute(tree));
    EXPECT_FALSE(hasAttribute(plist));
    EXPECT_TRUE(hasAttribute(tree / "Contents"));
}

TEST_F(XattrTest, NamespacedNamesAreUsedAsGiven) {
    EXPECT_EQ(run({XATTR_TOOL, "-d", "-r", "user.other", tree.string()}), 0);
    EXPECT_FALSE(hasAttribute(tree / "Contents/Info.plist", "user.other"));
    EXPECT_TRUE(hasAttribute(tree / "Contents/Info.plist"));
}

// A missing path gives 1 after the remaining paths are still processed; a command line without -d,
// without a path, or with the unknown -x gives 2.
TEST_F(XattrTest, FailuresAreReportedAfterTheRestIsDone) {
    const struct {
        std::vector<std::string> arguments;
        int exitCode;
    } cases[] = {
        {{XATTR_TOOL, "-d", "-r", "com.apple.quarantine", (base / "missing").string(),
          tree.string()},
         1},
        {{XATTR_TOOL, "-r", "com.apple.quarantine", tree.string()}, 2},
        {{XATTR_TOOL, "-d", "com.apple.quarantine"}, 2},
        {{XATTR_TOOL, "-d", "-x", "com.apple.quarantine", tree.string()}, 2},
    };
    for (const auto& testCase : cases)
        EXPECT_EQ(run(testCase.arguments), testCase.exitCode) << testCase.arguments.size();
    // The first case still stripped the tree that did exist.
    EXPECT_TRUE(withAttribute().empty());
}

TEST(CommandLineToolsTest, OnlyXattrIsReplaced) {
    setenv("LMT_XATTR", "/opt/ours/xattr", 1);
    // LMT_XATTR replaces only the exact path /usr/bin/xattr; other tools and other xattr paths
    // pass through.
    EXPECT_EQ(CommandLineTools::executableForTool("/usr/bin/xattr"), "/opt/ours/xattr");
    EXPECT_EQ(CommandLineTools::executableForTool("/bin/rm"), "/bin/rm");
    EXPECT_EQ(CommandLineTools::executableForTool("/usr/local/bin/xattr"), "/usr/local/bin/xattr");
    unsetenv("LMT_XATTR");
    // Nothing beside this test program: the installed copy.
    EXPECT_EQ(CommandLineTools::executableForTool("/usr/bin/xattr").filename(), "xattr");
    EXPECT_NE(CommandLineTools::executableForTool("/usr/bin/xattr"), "/usr/bin/xattr");
}

// Task, a detached launch and the privileged entry point, each asked for
// /usr/bin/xattr, strip the tree with the platform's tool.
TEST_F(XattrTest, EveryLaunchRunsThePlatformsXattr) {
    // setenv changes this process's environment, which the tools it starts inherit.
    setenv("LMT_XATTR", XATTR_TOOL, 1);
    const std::vector<std::string> arguments = {"-d", "-r", "com.apple.quarantine", tree.string()};

    // Puts the attribute back on two entries before each launch, so every launch has work to do
    // and the emptiness check proves that launch stripped it.
    auto restore = [&] {
        setAttribute(tree);
        setAttribute(tree / "Contents/MacOS/host");
    };
    std::vector<std::pair<const char*, std::function<void()>>> launches = {
        {"task",
         [&] {
             Task task(CommandLineTools::xattrPath, arguments);
             ASSERT_FALSE(task.launch());
             task.waitUntilExit();
             EXPECT_EQ(task.terminationStatus(), 0);
         }},
        {"detached",
         [&] {
             std::error_code error;
             pid_t pid =
                 ProcessLauncher::launchDetached(CommandLineTools::xattrPath, arguments, error);
             ASSERT_GT(pid, 0) << error.message();
             // Not our child: wait for the tree to be stripped.
             for (int tries = 0; tries < 500 && !withAttribute().empty(); ++tries)
                 std::this_thread::sleep_for(std::chrono::milliseconds(10));
         }},
    };
    // As another user the privileged launch goes through polkit (its own test).
    if (geteuid() == 0)
        launches.emplace_back("privileged", [&] {
            // A fixed policy answering success, so no prompt is needed.
            AuthorizationServices::setPolicy(
                std::make_shared<FixedAuthorizationPolicy>(AuthorizationStatus::success));
            // Looked up by its symbol at run time.
            auto execute = reinterpret_cast<ExecuteWithPrivilegesFunction>(
                dlsym(RTLD_DEFAULT, executeWithPrivilegesSymbol));
            ASSERT_NE(execute, nullptr);
            AuthorizationRef authorization = nullptr;
            ASSERT_EQ(AuthorizationServices::create(nullptr, 0, &authorization), 0);
            // argv needs mutable char* and a closing null; copies keeps the strings alive while
            // argv points into them.
            std::vector<std::string> copies = arguments;
            std::vector<char*> argv;
            for (auto& argument : copies)
                argv.push_back(argument.data());
            argv.push_back(nullptr);
            FILE* output = nullptr;
            EXPECT_EQ(execute(authorization, CommandLineTools::xattrPath, 0, argv.data(), &output),
                      AuthorizationStatus::success);
            ASSERT_NE(output, nullptr);
            // The started tool's pid is read as the owner of the output stream, then reaped with
            // waitpid to get its exit code.
            pid_t pid = fcntl(fileno(output), F_GETOWN);
            int status = 0;
            EXPECT_EQ(waitpid(pid, &status, 0), pid);
            EXPECT_EQ(WEXITSTATUS(status), 0);
            fclose(output);
            AuthorizationServices::free(authorization, 0);
            // Clears the policy so later tests do not inherit it.
            AuthorizationServices::setPolicy(nullptr);
        });
    for (auto& [name, launch] : launches) {
        restore();
        launch();
        EXPECT_TRUE(withAttribute().empty()) << name;
    }
    unsetenv("LMT_XATTR");
}

} // namespace
} // namespace lmt

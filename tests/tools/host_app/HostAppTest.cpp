/*
 * Tests the packaged host application from start to end: its bundle metadata, its usage statuses,
 * and activating and removing its camera extension inside a sandbox. installHost copies the built
 * app into a sandbox folder and puts the fixture extension in place of its own. run launches the
 * app's executable and turns how it ended into one status. activeExtension asks the extension
 * registry what is active. TearDown stops any extension still running, so none outlives its test.
 */
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Task.h"
#include "platform/sysext/SystemExtensionRegistry.h"
#include "tests/support/RunMainLoop.h"
#include "tests/support/Sandbox.h"

#include <fstream>
#include <gtest/gtest.h>

namespace lmt {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path builtApp = fs::path(LMT_PRODUCTS_DIR) / "Lumetra Skellar.app";
const fs::path fixtureExtension =
    fs::path(LMT_TEST_FIXTURES_DIR) / "lumetra.vidpont.avextension.systemextension";
constexpr const char* extensionId = "lumetra.vidpont.avextension";

// The host application copied into a folder of the sandbox, carrying the test
// camera extension (which needs no camera service).
fs::path installHost(const fs::path& folder) {
    // The copy keeps the app's layout under the sandbox folder given.
    fs::path app = folder / "Lumetra Skellar.app";
    fs::create_directories(folder);
    fs::copy(builtApp, app, fs::copy_options::recursive);
    fs::path extension =
        app / "Contents/Library/SystemExtensions/lumetra.vidpont.avextension.systemextension";
    // The built app's own extension is removed first, so only the fixture is left in the bundle.
    fs::remove_all(extension);
    fs::create_directories(extension.parent_path());
    fs::copy(fixtureExtension, extension, fs::copy_options::recursive);
    return app;
}

// Gives -1 when launch reports a failure and -2 when the process ended other than by exiting, so
// neither can pass for a real exit status.
int run(const fs::path& app, std::vector<std::string> arguments) {
    Task task(app / "Contents/MacOS/vidpont", std::move(arguments));
    if (task.launch())
        return -1;
    task.waitUntilExit();
    return task.terminationReason() == Task::TerminationReason::exit ? task.terminationStatus()
                                                                     : -2;
}

std::optional<SystemExtensionRegistry::Entry> activeExtension() {
    std::optional<Error> error;
    // error is an out-parameter that is not inspected. Any lookup failure just reads as no active
    // extension.
    return SystemExtensionRegistry().entry(extensionId, error);
}

class HostAppTest : public ::testing::Test {
protected:
    void TearDown() override {
        // Stopped with a one-second limit, so the next test starts without it.
        if (auto entry = activeExtension())
            entry->process.stop(1s);
    }
    fs::path dataFolder() const {
        // The fixture extension writes its "started" and "stopped" markers in this folder under
        // the sandbox home.
        return sandbox_.home() / "Library/Containers/lumetra.vidpont.avextension/Data";
    }
    test::Sandbox sandbox_;
};

TEST_F(HostAppTest, TheBundleHasItsIdentity) {
    auto bundle = Bundle::atPath(builtApp);
    ASSERT_TRUE(bundle);
    auto info = bundle->infoDictionary();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->string("CFBundleIdentifier"), "lumetra.vidpont");
    EXPECT_EQ(info->string("CFBundleVersion"), "398");
    EXPECT_EQ(info->boolean("LMTAppSandboxed"), true);
    EXPECT_EQ(bundle->executablePath(), builtApp / "Contents/MacOS/vidpont");
}

TEST_F(HostAppTest, HelpListsTheCommandsAndUnknownOnesAreUsageErrors) {
    EXPECT_EQ(run(builtApp, {"--help"}), 0);
    // An unknown command and no command at all both give usageError's status.
    EXPECT_EQ(run(builtApp, {"no-such-command"}), 64);
    EXPECT_EQ(run(builtApp, {}), 64);
}

TEST_F(HostAppTest, ActivationThenRemovalModeLeavesNothingRunning) {
    fs::path app = installHost(sandbox_.home() / "Applications");
    ASSERT_EQ(run(app, {"activate"}), 0);
    auto active = activeExtension();
    ASSERT_TRUE(active);
    // The host has exited by now, and the extension must still be running.
    EXPECT_TRUE(active->process.isRunning()) << "the extension must outlive the host";
    // activate can return before the extension has started, so the test waits on the main loop for
    // its marker.
    ASSERT_TRUE(test::runMainLoopUntil([&] { return fs::exists(dataFolder() / "started"); }));

    EXPECT_EQ(run(app, {"--removeExtension"}), 0);
    // Checked with no wait, so the extension must already be stopped and its marker written when
    // the command returns.
    EXPECT_FALSE(active->process.isRunning());
    EXPECT_TRUE(fs::exists(dataFolder() / "stopped"));
    EXPECT_FALSE(activeExtension());
    // Nothing left to deactivate is not a failure.
    EXPECT_EQ(run(app, {"--removeExtension"}), 0);
}

TEST_F(HostAppTest, RemovalModeOutsideAnApplicationsFolderChangesNothing) {
    // Activated from the sandbox root's Applications; removal is then run from a copy under
    // home/Downloads.
    fs::path installed = installHost(sandbox_.root() / "Applications");
    ASSERT_EQ(run(installed, {"activate"}), 0);
    fs::path elsewhere = installHost(sandbox_.home() / "Downloads");
    // Removal from outside an Applications folder exits 1 and must leave the active extension
    // running.
    EXPECT_EQ(run(elsewhere, {"--removeExtension"}), 1);
    auto active = activeExtension();
    ASSERT_TRUE(active);
    EXPECT_TRUE(active->process.isRunning());
}

TEST_F(HostAppTest, RemovalModeReportsAServiceFailure) {
    fs::path app = installHost(sandbox_.home() / "Applications");
    fs::path folder = sandbox_.root() / "Library/SystemExtensions";
    fs::create_directories(folder);
    // A corrupt registry database. Removal must report it with status 2, and activation with
    // status 1.
    std::ofstream(folder / "db.plist") << "garbage";
    EXPECT_EQ(run(app, {"--removeExtension"}), 2);
    EXPECT_EQ(run(app, {"activate"}), 1);
}

} // namespace
} // namespace lmt

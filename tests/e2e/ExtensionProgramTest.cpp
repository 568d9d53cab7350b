// The camera extension program itself: how it refuses a broken bundle, how it
// stops, and its notification channel on a real session bus.

#include "platform/foundation/PropertyList.h"
#include "platform/notify/DBusNotifyCenter.h"
#include "platform/runloop/RunLoop.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/PrivateSessionBus.h"
#include "tests/support/TemporaryFolder.h"

#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>

namespace lmt {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::ChildProcess;

const fs::path builtBundle =
    fs::path(LMT_PRODUCTS_DIR) / "lumetra.vidpont.avextension.systemextension";

// A copy of the built extension bundle whose Info.plist and resources a test
// may change.
class BundleCopy {
public:
    BundleCopy() {
        fs::create_directories(root_ / "home");
        bundle_ = root_ / "lumetra.vidpont.avextension.systemextension";
        fs::copy(builtBundle, bundle_, fs::copy_options::recursive);
        info_ = *PropertyList::readFile(bundle_ / "Contents/Info.plist");
    }

    PropertyList& info() { return info_; }
    fs::path resources() const { return bundle_ / "Contents/Resources"; }

    // Runs the extension on the in-process camera service: these tests need
    // no PipeWire.
    std::unique_ptr<ChildProcess> launch(const std::string& busAddress = {}) {
        return launchWith(
            {{"DBUS_SESSION_BUS_ADDRESS", busAddress}, {"LMT_CAMERA_SERVICE", "in-process"}});
    }
    std::unique_ptr<ChildProcess> launchWith(std::map<std::string, std::string> environment) {
        info_.writeFileAtomically(bundle_ / "Contents/Info.plist");
        environment["HOME"] = (root_ / "home").string();
        return std::make_unique<ChildProcess>(bundle_ /
                                                  "Contents/MacOS/lumetra.vidpont.avextension",
                                              std::vector<std::string>{}, environment);
    }
    fs::path root() const { return root_; }

private:
    test::TemporaryFolder folder_{"lmt-e2e"};
    fs::path root_ = folder_.path();
    fs::path bundle_;
    PropertyList info_;
};

struct StartupCase {
    const char* resolution; // none: the key is removed
    const char* message;
};

class StartupFailureTest : public ::testing::TestWithParam<StartupCase> {};

TEST_P(StartupFailureTest, ABrokenBundleStopsTheExtensionWithItsMessage) {
    BundleCopy copy;
    if (GetParam().resolution)
        copy.info().setString("LMTExpectedStreamResolution", GetParam().resolution);
    else
        copy.info().remove("LMTExpectedStreamResolution");
    auto extension = copy.launch();
    auto status = extension->wait(5s);
    ASSERT_TRUE(status);
    EXPECT_NE(*status, 0);
    EXPECT_NE(extension->standardError().find(GetParam().message), std::string::npos)
        << extension->standardError();
}

INSTANTIATE_TEST_SUITE_P(Resolutions, StartupFailureTest,
                         ::testing::Values(StartupCase{"1280X720", "Failed to extract size"},
                                           StartupCase{"1280x720x1", "Failed to extract size"},
                                           StartupCase{"x720", "Failed to extract size"},
                                           StartupCase{"1280x", "Failed to extract size"},
                                           StartupCase{"0x720", "Failed to extract size"},
                                           StartupCase{"1280x-1", "Failed to extract size"},
                                           StartupCase{nullptr, "Failed to extract size"},
                                           // Only the image named for the size counts.
                                           StartupCase{"640x480",
                                                       "Failed to load fallback frame"}));

TEST(ExtensionProgramTest, ANonStringResolutionStopsIt) {
    BundleCopy copy;
    copy.info().setInteger("LMTExpectedStreamResolution", 1920);
    auto extension = copy.launch();
    ASSERT_TRUE(extension->wait(5s));
    EXPECT_NE(extension->standardError().find("Failed to extract size"), std::string::npos);
}

TEST(ExtensionProgramTest, AMissingPrefixStopsIt) {
    BundleCopy copy;
    copy.info().remove("LMTIPCPrefix");
    auto extension = copy.launch();
    auto status = extension->wait(5s);
    ASSERT_TRUE(status);
    EXPECT_NE(*status, 0);
    EXPECT_NE(extension->standardError().find(
                  "LMTIPCPrefix not present in main bundle's info dictionary"),
              std::string::npos);
}

TEST(ExtensionProgramTest, AnUnreadableFallbackImageStopsIt) {
    BundleCopy copy;
    fs::remove(copy.resources() / "Fallback_1920x1080.jpg");
    fs::create_directory(copy.resources() / "Fallback_1920x1080.jpg");
    auto extension = copy.launch();
    ASSERT_TRUE(extension->wait(5s));
    EXPECT_NE(extension->standardError().find("Failed to load fallback frame"), std::string::npos);
}

TEST(ExtensionProgramTest, ServesWithoutASessionBusAndStopsCleanlyOnTerm) {
    BundleCopy copy;
    auto extension = copy.launch("unix:path=/nonexistent/bus");
    EXPECT_FALSE(extension->wait(500ms)) << extension->standardError();
    EXPECT_EQ(extension->stop(SIGTERM, 5s), 0);
}

TEST(ExtensionProgramTest, WithoutPipeWireItStopsWithAClearMessage) {
    BundleCopy copy;
    fs::create_directory(copy.root() / "runtime");
    auto extension = copy.launchWith({{"LMT_CAMERA_SERVICE", ""},
                                      {"XDG_RUNTIME_DIR", (copy.root() / "runtime").string()},
                                      {"PIPEWIRE_RUNTIME_DIR", ""},
                                      {"PIPEWIRE_REMOTE", ""},
                                      {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus"}});
    auto status = extension->wait(5s);
    ASSERT_TRUE(status);
    EXPECT_NE(*status, 0);
    EXPECT_NE(extension->standardError().find("Camera service: cannot connect to PipeWire"),
              std::string::npos)
        << extension->standardError();
}

TEST(ExtensionProgramTest, AnUnknownCameraServiceStopsIt) {
    BundleCopy copy;
    auto extension = copy.launchWith({{"LMT_CAMERA_SERVICE", "carrier-pigeon"}});
    auto status = extension->wait(5s);
    ASSERT_TRUE(status);
    EXPECT_NE(*status, 0);
    EXPECT_NE(extension->standardError().find("unknown LMT_CAMERA_SERVICE \"carrier-pigeon\""),
              std::string::npos)
        << extension->standardError();
}

class ExtensionOnSessionBusTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { bus = new test::PrivateSessionBus(); }
    static void TearDownTestSuite() {
        delete bus;
        bus = nullptr;
    }
    static test::PrivateSessionBus* bus;
};

test::PrivateSessionBus* ExtensionOnSessionBusTest::bus = nullptr;

std::vector<std::string>* heard = nullptr;

void recordName(NotifyCenter*, void*, const char* name, const void*, const void*) {
    heard->push_back(name);
}

TEST_F(ExtensionOnSessionBusTest, PingFromAShellIsAnsweredOnTheBus) {
    ASSERT_FALSE(bus->address().empty()) << "dbus-daemon could not be started";
    BundleCopy copy;
    auto extension = copy.launch(bus->address());

    std::vector<std::string> names;
    heard = &names;
    DBusNotifyCenter listener;
    int token = 0;
    ASSERT_TRUE(
        listener.addObserver(&token, recordName, "lumetra.vidpont.webcamClientDisconnected"));

    // Ask until the extension is up and answers.
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (names.empty() && std::chrono::steady_clock::now() < deadline) {
        std::string command = "dbus-send --session --type=signal /lumetra/Notify "
                              "lumetra.Notify.Posted string:lumetra.vidpont.ping";
        ASSERT_EQ(system(command.c_str()), 0);
        RunLoop::current().runInMode(RunLoop::defaultMode, 200ms);
    }
    listener.removeEveryObserver(&token);
    heard = nullptr;
    ASSERT_FALSE(names.empty()) << extension->standardError();
    EXPECT_EQ(names.front(), "lumetra.vidpont.webcamClientDisconnected");
    EXPECT_EQ(extension->stop(SIGTERM, 5s), 0);
}

} // namespace
} // namespace lmt

// The camera extension program itself: how it refuses a broken bundle, how it
// stops, and its notification channel on a real session bus.

#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/notify/DBusNotifyCenter.h"
#include "platform/runloop/RunLoop.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/PrivateSessionBus.h"
#include "tests/support/ScopedEnvironmentVariable.h"
#include "tests/support/TemporaryFolder.h"
#include "tests/tools/ToolPrograms.h"

#include <csignal>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>

namespace lmt {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::ChildProcess;

// Each BundleCopy copies its bundle from this path, so no test changes the built bundle itself.
const fs::path builtBundle =
    fs::path(LMT_PRODUCTS_DIR) / "lumetra.vidpont.avextension.systemextension";

// A copy of the built extension bundle whose Info.plist and resources a test
// may change.
class BundleCopy {
public:
    // Info.plist is read once here; edits made through info() reach the disk only when launchWith
    // writes info_ back before starting the program.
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
        // The bus address is passed through as given, an empty one included; the in-process camera
        // service keeps the extension independent of a running PipeWire.
        return launchWith(
            {{"DBUS_SESSION_BUS_ADDRESS", busAddress}, {"LMT_CAMERA_SERVICE", "in-process"}});
    }
    // writeInfo false leaves Contents/Info.plist as the test made it.
    std::unique_ptr<ChildProcess> launchWith(std::map<std::string, std::string> environment,
                                             bool writeInfo = true) {
        if (writeInfo)
            info_.writeFileAtomically(bundle_ / "Contents/Info.plist");
        // HOME is set after the caller's entries, so it always points into the copy's folder even
        // if the caller passed its own HOME.
        environment["HOME"] = (root_ / "home").string();
        return std::make_unique<ChildProcess>(bundle_ /
                                                  "Contents/MacOS/lumetra.vidpont.avextension",
                                              std::vector<std::string>{}, environment);
    }
    fs::path root() const { return root_; }
    fs::path infoPlist() const { return bundle_ / "Contents/Info.plist"; }
    // Where the extension keeps its settings, under the copy's home.
    fs::path settingsFile() const {
        // HOME is switched to the copy's home around the call, so the settings path is computed
        // for the same HOME the launched extension gets.
        test::ScopedEnvironmentVariable home("HOME", (root_ / "home").string());
        return UserDefaults::filePath("lumetra.vidpont.avextension", true);
    }

private:
    // folder_ must stay declared before root_: members are initialised in declaration order, and
    // root_ is taken from folder_.path().
    test::TemporaryFolder folder_{"lmt-e2e"};
    fs::path root_ = folder_.path();
    fs::path bundle_;
    PropertyList info_;
};

// A case for the parameterised start-up test: message is a substring expected somewhere in the
// extension's standard error.
struct StartupCase {
    const char* resolution; // none: the key is removed
    const char* message;
};

class StartupFailureTest : public ::testing::TestWithParam<StartupCase> {};

// A non-null resolution replaces the string in Info.plist, a null one deletes the key; either way
// the extension must exit on its own within 5 s with a non-zero status.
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

// Upper-case X, a third part, a missing width or height, a zero width, a negative height and a
// missing key all fail on parsing the size.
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

// The key holds an integer instead of a string; only the exit within 5 s and the message are
// checked, not the status.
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

// A folder of the same name keeps the path present while making it unreadable as an image.
TEST(ExtensionProgramTest, AnUnreadableFallbackImageStopsIt) {
    BundleCopy copy;
    fs::remove(copy.resources() / "Fallback_1920x1080.jpg");
    fs::create_directory(copy.resources() / "Fallback_1920x1080.jpg");
    auto extension = copy.launch();
    ASSERT_TRUE(extension->wait(5s));
    EXPECT_NE(extension->standardError().find("Failed to load fallback frame"), std::string::npos);
}

// The bus address points nowhere: wait returning nothing after 500 ms shows the extension is still
// running, and SIGTERM must then end it with status 0.
TEST(ExtensionProgramTest, ServesWithoutASessionBusAndStopsCleanlyOnTerm) {
    BundleCopy copy;
    auto extension = copy.launch("unix:path=/nonexistent/bus");
    EXPECT_FALSE(extension->wait(500ms)) << extension->standardError();
    EXPECT_EQ(extension->stop(SIGTERM, 5s), 0);
}

// A status that says the process ended on SIGTERM: 0 once its handler is in
// place, killed by the signal (128 + 15) in the first moments of the process.
bool endedOnTerm(std::optional<int> status) {
    // For example, a SIGTERM before the handler is installed gives 143 (128 + 15); a stop that
    // times out returns no status, which equals neither value and counts as failure.
    return status == 0 || status == 128 + SIGTERM;
}

// Start-up held up by a session bus that takes the connection and never
// answers (sd-bus waits 25 s for the reply): SIGTERM ends it all the same, as
// it does at any moment after start.
TEST(ExtensionProgramTest, SigtermEndsItAtAnyPointOfStartingUp) {
    BundleCopy copy;
    fs::path socketPath = copy.root() / "silent-bus";
    // The socket listens but never accepts, so a client's connect succeeds through the listen
    // backlog while nothing on it ever replies.
    int silentBus = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copying at most size - 1 bytes leaves the last byte as the zero from address{}, so sun_path
    // stays terminated.
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof(address.sun_path) - 1);
    ASSERT_EQ(bind(silentBus, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(listen(silentBus, 8), 0);
    auto held = copy.launch("unix:path=" + socketPath.string());
    // The extension still running after 500 ms means start-up is stuck on the silent bus, the
    // state the SIGTERM below must end.
    EXPECT_FALSE(held->wait(500ms)) << "start-up was not held up: the test shows nothing";
    EXPECT_TRUE(endedOnTerm(held->stop(SIGTERM, 5s)));
    // The listening socket is closed only after the held process has been stopped, so it stays
    // silent for the whole wait.
    close(silentBus);

    // Each delay starts a fresh process and signals it at a different moment of its start-up, from
    // immediately to 100 ms in.
    for (auto delay : {0ms, 5ms, 20ms, 100ms}) {
        auto extension = copy.launch("unix:path=/nonexistent/bus");
        std::this_thread::sleep_for(delay);
        EXPECT_TRUE(endedOnTerm(extension->stop(SIGTERM, 5s))) << delay.count() << " ms";
    }
}

TEST(ExtensionProgramTest, WithoutPipeWireItStopsWithAClearMessage) {
    BundleCopy copy;
    fs::create_directory(copy.root() / "runtime");
    // LMT_CAMERA_SERVICE is empty rather than in-process, and the runtime folder is a fresh empty
    // one, so the only outcome the test accepts is the PipeWire failure.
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
    // One dbus-daemon is shared by every test of the suite; tests check its address and fail if it
    // did not start.
    static void SetUpTestSuite() { bus = new test::PrivateSessionBus(); }
    static void TearDownTestSuite() {
        delete bus;
        bus = nullptr;
    }
    static test::PrivateSessionBus* bus;
};

test::PrivateSessionBus* ExtensionOnSessionBusTest::bus = nullptr;

// Global because recordName is a plain function callback; it points at a test's vector only while
// that test listens, and is nullptr otherwise.
std::vector<std::string>* heard = nullptr;

// Only the notification name is recorded; the other arguments are ignored.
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
    // The observer is registered before the first ping, so an answer arriving at once is not
    // missed.
    ASSERT_TRUE(
        listener.addObserver(&token, recordName, "lumetra.vidpont.webcamClientDisconnected"));

    // Ask until the extension is up and answers.
    auto deadline = std::chrono::steady_clock::now() + 10s;
    // The ping is sent again each round because the extension may not be listening yet; the 200 ms
    // run of the run loop lets the listener deliver any answer into names.
    while (names.empty() && std::chrono::steady_clock::now() < deadline) {
        std::string command = "dbus-send --session --type=signal /lumetra/Notify "
                              "lumetra.Notify.Posted string:lumetra.vidpont.ping";
        ASSERT_EQ(system(command.c_str()), 0);
        RunLoop::current().runInMode(RunLoop::defaultMode, 200ms);
    }
    // The observer is removed and heard cleared before names goes out of scope, so the callback
    // cannot reach a dead vector.
    listener.removeEveryObserver(&token);
    heard = nullptr;
    ASSERT_FALSE(names.empty()) << extension->standardError();
    EXPECT_EQ(names.front(), "lumetra.vidpont.webcamClientDisconnected");
    EXPECT_EQ(extension->stop(SIGTERM, 5s), 0);
}

// Asks with `vidpont ping`, as the host application would, until an answer
// comes or the time is up.
bool pingAnswered(const std::string& busAddress, std::chrono::seconds timeout) {
    // Each attempt waits up to 0.5 s inside the tool, which paces the loop without a sleep; only
    // exit status 0 with exactly that one output line counts as an answer.
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        auto run = test::runTool(test::vidpontProgram, {"ping", "--timeout", "0.5"},
                                 {{"DBUS_SESSION_BUS_ADDRESS", busAddress}});
        if (run.status == 0 && run.output == "webcamClientDisconnected\n")
            return true;
    }
    return false;
}

TEST_F(ExtensionOnSessionBusTest, ASettingsFileThatIsANamedPipeIsPassedOverWithOneLine) {
    ASSERT_FALSE(bus->address().empty()) << "dbus-daemon could not be started";
    BundleCopy copy;
    // A named pipe stands where the settings file goes; the extension answering a ping shows
    // start-up got past it.
    fs::create_directories(copy.settingsFile().parent_path());
    ASSERT_EQ(mkfifo(copy.settingsFile().c_str(), 0644), 0);
    auto extension = copy.launchWith({{"DBUS_SESSION_BUS_ADDRESS", bus->address()},
                                      {"LMT_CAMERA_SERVICE", "in-process"},
                                      {"LMT_LOG_TO_STDERR", "1"}});
    ASSERT_TRUE(pingAnswered(bus->address(), 10s)) << extension->standardError();
    std::string log = extension->standardError();
    size_t line = log.find("is not a regular file");
    ASSERT_NE(line, std::string::npos) << log;
    // The second search starts just after the first match, so npos here means the message was
    // logged exactly once.
    EXPECT_EQ(log.find("is not a regular file", line + 1), std::string::npos) << log;
    EXPECT_EQ(extension->stop(SIGTERM, 5s), 0);
}

TEST(ExtensionProgramTest, WhenTheSessionBusComesBackTheCommandChannelDoesToo) {
    test::PrivateSessionBus restarting(false);
    ASSERT_TRUE(restarting.running()) << "dbus-daemon could not be started";
    BundleCopy copy;
    auto extension = copy.launchWith({{"DBUS_SESSION_BUS_ADDRESS", restarting.address()},
                                      {"LMT_CAMERA_SERVICE", "in-process"},
                                      {"LMT_LOG_TO_STDERR", "1"}});
    ASSERT_TRUE(pingAnswered(restarting.address(), 10s)) << extension->standardError();

    // After the restart the same address is pinged again: an answer shows the command channel is
    // back, and the log must say the bus was lost.
    ASSERT_TRUE(restarting.restart());
    EXPECT_TRUE(pingAnswered(restarting.address(), 10s)) << extension->standardError();
    EXPECT_NE(extension->standardError().find("lost the session bus"), std::string::npos);
    EXPECT_EQ(extension->stop(SIGTERM, 5s), 0);
}

} // namespace
} // namespace lmt

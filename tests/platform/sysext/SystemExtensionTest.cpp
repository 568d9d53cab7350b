/*
 * Drives system extension requests end to end inside a sandbox. The fixture puts a host app under
 * the sandbox home with a copy of the fixture extension and an Info.plist. Tests submit
 * activation, deactivation and property requests through the shared manager, then inspect the
 * registry entry, the copied bundle, the running process and the marker files the extension writes
 * in its data folder. submit runs the main loop and requires exactly one answer, delivered on the
 * queue named by the request. Other tests call SystemExtensionRegistry directly, with a short stop
 * grace period or with a supervisor driving a shell script that stands in for systemctl --user,
 * and they check the generated unit with systemd-analyze.
 */
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/SystemLog.h"
#include "platform/sysext/SystemExtensionError.h"
#include "platform/sysext/SystemExtensionManager.h"
#include "platform/sysext/SystemExtensionRegistry.h"
#include "platform/sysext/UserUnitSupervisor.h"
#include "tests/support/RunMainLoop.h"
#include "tests/support/Sandbox.h"

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <pwd.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace lmt {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The identifier the fixture bundle carries; registry lookups and data folder paths below are
// built from it.
constexpr const char* extensionId = "lumetra.vidpont.avextension";
// LMT_TEST_FIXTURES_DIR is supplied by the build.
const fs::path fixtureExtension =
    fs::path(LMT_TEST_FIXTURES_DIR) / "lumetra.vidpont.avextension.systemextension";

// Records every answer and the queue it came on.
class RecordingDelegate : public SystemExtensionRequestDelegate {
public:
    // Keeps the existing record so a test can compare its url with the first activation. Returns
    // replacementAnswer, which is replace unless a test changes it.
    ReplacementAction actionForReplacingExtension(const SystemExtensionRequest&,
                                                  const SystemExtensionProperties& existing,
                                                  const SystemExtensionProperties&) override {
        replaced.push_back(existing);
        return replacementAnswer;
    }
    // An approval prompt also counts as an answer, so submit's wait ends on it too.
    void requestNeedsUserApproval(const SystemExtensionRequest&) override { ++answers; }
    void requestDidFinish(const SystemExtensionRequest& request, Result result) override {
        record(request);
        finished = result;
    }
    void requestDidFail(const SystemExtensionRequest& request, const Error& error) override {
        record(request);
        failure = error;
    }
    void requestFoundProperties(const SystemExtensionRequest& request,
                                const std::vector<SystemExtensionProperties>& records) override {
        record(request);
        properties = records;
    }

    int answers = 0;
    // Starts true and can only become false: a single answer delivered off the request's queue
    // clears it for good.
    bool onRequestQueue = true;
    ReplacementAction replacementAnswer = ReplacementAction::replace;
    std::vector<SystemExtensionProperties> replaced;
    std::optional<Result> finished;
    std::optional<Error> failure;
    std::optional<std::vector<SystemExtensionProperties>> properties;

private:
    // Counts the answer and checks, at the moment of delivery, that it runs on the request's
    // queue.
    void record(const SystemExtensionRequest& request) {
        ++answers;
        onRequestQueue = onRequestQueue && request.queue()->isCurrent();
    }
};

class SystemExtensionTest : public ::testing::Test {
protected:
    // The host sits in an Applications folder under the sandbox home, because a parent outside one
    // is refused. A failure to write Info.plist stops the test here.
    void SetUp() override {
        host_ = sandbox_.home() / "Applications" / "Host.app";
        addExtension(host_, "lumetra.vidpont.avextension.systemextension");
        PropertyList info;
        info.setString("CFBundleIdentifier", "lumetra.vidpont");
        ASSERT_TRUE(info.writeFileAtomically(host_ / "Contents" / "Info.plist"));
    }
    // Looks the extension up in the registry directly, so a test that failed midway still stops
    // its program.
    void TearDown() override {
        // Never leave an extension running behind a failed test.
        std::optional<Error> error;
        if (auto entry = SystemExtensionRegistry().entry(extensionId, error))
            entry->process.stop(1s);
    }

    // Copies the fixture recursively under Contents/Library/SystemExtensions with the given folder
    // name. Two names give one bundle two extensions with the same identifier.
    static void addExtension(const fs::path& app, const std::string& name) {
        fs::path folder = app / "Contents" / "Library" / "SystemExtensions";
        fs::create_directories(folder);
        fs::copy(fixtureExtension, folder / name, fs::copy_options::recursive);
    }

    // Submits a request, waits for its answer and a little longer, so that a
    // second answer would be seen.
    std::shared_ptr<RecordingDelegate>
    submit(std::shared_ptr<SystemExtensionRequest> request,
           std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>()) {
        // A fresh delegate is made for each call unless one is passed, so answers from earlier
        // requests never count.
        request->setDelegate(delegate);
        SystemExtensionManager::shared().submitRequest(request);
        EXPECT_TRUE(test::runMainLoopUntil([&] { return delegate->answers > 0; }));
        test::runMainLoopFor(100ms);
        EXPECT_EQ(delegate->answers, 1);
        EXPECT_TRUE(delegate->onRequestQueue);
        return delegate;
    }
    // Uses the main queue, so answers arrive while submit runs the main loop.
    std::shared_ptr<RecordingDelegate> activate(const fs::path& parent) {
        auto bundle = Bundle::atPath(parent);
        EXPECT_TRUE(bundle);
        return submit(
            SystemExtensionRequest::activationRequest(extensionId, DispatchQueue::main(), *bundle));
    }
    // Any error reading the registry fails the test; nullopt means no extension is recorded.
    std::optional<SystemExtensionRegistry::Entry> entry() {
        std::optional<Error> error;
        auto found = SystemExtensionRegistry().entry(extensionId, error);
        EXPECT_FALSE(error);
        return found;
    }
    // The tests treat a "started" file here as the program being up, and a "stopped" file as it
    // ending by itself.
    fs::path dataFolder() const {
        return sandbox_.home() / "Library/Containers/lumetra.vidpont.avextension/Data";
    }

    test::Sandbox sandbox_;
    fs::path host_;
};

// Activation copies the bundle under the sandbox root and starts the program from that copy. A
// properties query then reports one enabled record with the fixture's version "7".
TEST_F(SystemExtensionTest, ActivationCopiesTheBundleAndStartsItsProgramDetached) {
    auto answer = activate(host_);
    ASSERT_FALSE(answer->failure) << answer->failure->localizedDescription;
    EXPECT_EQ(answer->finished, SystemExtensionRequestDelegate::Result::completed);

    auto active = entry();
    ASSERT_TRUE(active);
    fs::path copy = sandbox_.root() / "Library/SystemExtensions/lumetra.vidpont.avextension/"
                                      "lumetra.vidpont.avextension.systemextension";
    EXPECT_EQ(active->properties.url, copy);
    EXPECT_TRUE(fs::exists(copy / "Contents/MacOS/lumetra.vidpont.avextension"));
    EXPECT_TRUE(active->properties.isEnabled);
    EXPECT_TRUE(active->process.isRunning());
    // The process can be running before it has written its marker, so the test waits for the file.
    ASSERT_TRUE(test::runMainLoopUntil([&] { return fs::exists(dataFolder() / "started"); }));
    // Started from the service's copy, in a session of its own.
    fs::path executable = fs::read_symlink("/proc/" + std::to_string(active->process.pid) + "/exe");
    EXPECT_EQ(executable, copy / "Contents/MacOS/lumetra.vidpont.avextension");
    // getsid(0) is the test's own session, so a different value shows the program runs in a
    // session of its own.
    EXPECT_NE(getsid(active->process.pid), getsid(0));

    auto query =
        submit(SystemExtensionRequest::propertiesRequest(extensionId, DispatchQueue::main()));
    ASSERT_TRUE(query->properties);
    ASSERT_EQ(query->properties->size(), 1u);
    EXPECT_EQ(query->properties->front().bundleIdentifier, extensionId);
    EXPECT_EQ(query->properties->front().bundleVersion, "7");
    EXPECT_TRUE(query->properties->front().isEnabled);
    EXPECT_FALSE(query->properties->front().isUninstalling);
}

// Deactivation must end the program gracefully, remove the copy and the registry entry, and keep
// the data folder. A query then returns an empty list, and a second deactivation fails with
// extensionNotFound.
TEST_F(SystemExtensionTest, DeactivationStopsTheProgramCleanlyAndForgetsTheExtension) {
    ASSERT_FALSE(activate(host_)->failure);
    auto active = entry();
    ASSERT_TRUE(active);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return fs::exists(dataFolder() / "started"); }));

    auto answer =
        submit(SystemExtensionRequest::deactivationRequest(extensionId, DispatchQueue::main()));
    ASSERT_FALSE(answer->failure) << answer->failure->localizedDescription;
    EXPECT_EQ(answer->finished, SystemExtensionRequestDelegate::Result::completed);
    // active was taken before deactivation and still holds the process, so its end can be checked.
    EXPECT_FALSE(active->process.isRunning());
    EXPECT_TRUE(fs::exists(dataFolder() / "stopped")) << "the program did not end by itself";
    EXPECT_FALSE(
        fs::exists(sandbox_.root() / "Library/SystemExtensions/lumetra.vidpont.avextension"));
    EXPECT_FALSE(entry());
    EXPECT_TRUE(fs::exists(dataFolder() / "started")) << "the extension's data must stay";

    auto query =
        submit(SystemExtensionRequest::propertiesRequest(extensionId, DispatchQueue::main()));
    ASSERT_TRUE(query->properties);
    EXPECT_TRUE(query->properties->empty());

    auto again =
        submit(SystemExtensionRequest::deactivationRequest(extensionId, DispatchQueue::main()));
    ASSERT_TRUE(again->failure);
    EXPECT_EQ(again->failure->code, int(SystemExtensionError::extensionNotFound));
}

// Each case builds a bad parent bundle. Activation must fail in the service's error domain with
// the listed code, a non-empty description and no registry entry. All cases share one sandbox, so
// each uses its own app folder.
TEST_F(SystemExtensionTest, ActivationErrorsCarryTheServiceCodes) {
    struct Case {
        std::string name;
        std::function<fs::path()> makeParent;
        SystemExtensionError expected;
    };
    fs::path home = sandbox_.home();
    std::vector<Case> cases{
        {"outside an Applications folder",
         [&] {
             fs::path app = home / "Desktop/Host.app";
             addExtension(app, "lumetra.vidpont.avextension.systemextension");
             return app;
         },
         SystemExtensionError::unsupportedParentBundleLocation},
        {"no extension in the bundle",
         [&] {
             fs::path app = home / "Applications/Empty.app";
             fs::create_directories(app / "Contents");
             return app;
         },
         SystemExtensionError::extensionNotFound},
        {"no identifier",
         [&] {
             // The copied Info.plist is overwritten with one that names an executable but has no
             // CFBundleIdentifier.
             fs::path app = home / "Applications/NoId.app";
             addExtension(app, "lumetra.vidpont.avextension.systemextension");
             PropertyList info;
             info.setString("CFBundleExecutable", "lumetra.vidpont.avextension");
             info.writeFileAtomically(app / "Contents/Library/SystemExtensions/"
                                            "lumetra.vidpont.avextension.systemextension/"
                                            "Contents/Info.plist");
             return app;
         },
         SystemExtensionError::extensionMissingIdentifier},
        {"twice in the bundle",
         [&] {
             // The same fixture copied under two folder names gives two extensions with one
             // identifier.
             fs::path app = home / "Applications/Twice.app";
             addExtension(app, "lumetra.vidpont.avextension.systemextension");
             addExtension(app, "copy.systemextension");
             return app;
         },
         SystemExtensionError::duplicateExtensionIdentifer},
        {"no executable",
         [&] {
             // Deleting the program from the copied bundle makes it fail validation.
             fs::path app = home / "Applications/NoProgram.app";
             addExtension(app, "lumetra.vidpont.avextension.systemextension");
             fs::remove(app / "Contents/Library/SystemExtensions/"
                              "lumetra.vidpont.avextension.systemextension/Contents/MacOS/"
                              "lumetra.vidpont.avextension");
             return app;
         },
         SystemExtensionError::validationFailed},
    };
    for (const auto& c : cases) {
        auto answer = activate(c.makeParent());
        ASSERT_TRUE(answer->failure) << c.name;
        EXPECT_EQ(answer->failure->domain, systemExtensionErrorDomain) << c.name;
        EXPECT_EQ(answer->failure->code, int(c.expected)) << c.name;
        EXPECT_FALSE(answer->failure->localizedDescription.empty()) << c.name;
        EXPECT_FALSE(entry()) << c.name;
    }
}

// Identifiers holding path separators or "..", starting with a dot, or empty: activation must fail
// validation and deactivation must find nothing.
TEST_F(SystemExtensionTest, IdentifiersThatWouldNameOtherFoldersAreRefused) {
    for (std::string identifier : {"../../etc", "a/b", ".hidden", ""}) {
        auto answer = submit(SystemExtensionRequest::activationRequest(
            identifier, DispatchQueue::main(), *Bundle::atPath(host_)));
        ASSERT_TRUE(answer->failure) << identifier;
        EXPECT_EQ(answer->failure->code, int(SystemExtensionError::validationFailed));
        auto deactivation =
            submit(SystemExtensionRequest::deactivationRequest(identifier, DispatchQueue::main()));
        ASSERT_TRUE(deactivation->failure) << identifier;
        EXPECT_EQ(deactivation->failure->code, int(SystemExtensionError::extensionNotFound));
    }
}

// Activating an active extension asks the delegate, passing the existing record. A cancel answer
// fails with requestCanceled and leaves the first program running; replace stops it and starts a
// new one.
TEST_F(SystemExtensionTest, ReactivationAsksWhetherToReplace) {
    ASSERT_FALSE(activate(host_)->failure);
    auto first = entry();
    ASSERT_TRUE(first);

    auto refusing = std::make_shared<RecordingDelegate>();
    refusing->replacementAnswer = SystemExtensionRequestDelegate::ReplacementAction::cancel;
    // The return value is not needed because refusing is the delegate that records the answer.
    submit(SystemExtensionRequest::activationRequest(extensionId, DispatchQueue::main(),
                                                     *Bundle::atPath(host_)),
           refusing);
    ASSERT_EQ(refusing->replaced.size(), 1u);
    EXPECT_EQ(refusing->replaced[0].url, first->properties.url);
    ASSERT_TRUE(refusing->failure);
    EXPECT_EQ(refusing->failure->code, int(SystemExtensionError::requestCanceled));
    EXPECT_TRUE(first->process.isRunning());

    auto replacing = activate(host_);
    EXPECT_EQ(replacing->replaced.size(), 1u);
    EXPECT_FALSE(replacing->failure);
    auto second = entry();
    ASSERT_TRUE(second);
    EXPECT_FALSE(first->process.isRunning());
    EXPECT_TRUE(second->process.isRunning());
}

// db.plist holds text that is not a property list. Query and deactivation requests both fail with
// unknown, and the query delivers no list.
TEST_F(SystemExtensionTest, AnUnreadableDatabaseFailsEveryRequest) {
    fs::path folder = sandbox_.root() / "Library/SystemExtensions";
    fs::create_directories(folder);
    std::ofstream(folder / "db.plist") << "not a property list";
    auto query =
        submit(SystemExtensionRequest::propertiesRequest(extensionId, DispatchQueue::main()));
    ASSERT_TRUE(query->failure);
    EXPECT_EQ(query->failure->code, int(SystemExtensionError::unknown));
    EXPECT_FALSE(query->properties);
    auto deactivation =
        submit(SystemExtensionRequest::deactivationRequest(extensionId, DispatchQueue::main()));
    ASSERT_TRUE(deactivation->failure);
    EXPECT_EQ(deactivation->failure->code, int(SystemExtensionError::unknown));
}

// Answers must arrive on a serial queue the test made, not on the main queue.
TEST_F(SystemExtensionTest, AnswersComeOnTheQueueTheRequestNames) {
    auto queue = DispatchQueue::makeSerial("sysext-test");
    auto delegate = std::make_shared<RecordingDelegate>();
    auto request = SystemExtensionRequest::propertiesRequest(extensionId, queue);
    request->setDelegate(delegate);
    SystemExtensionManager::shared().submitRequest(request);
    // Read the delegate only on its own queue.
    bool done = false;
    // Polls at most 200 times at 10 ms each, about two seconds. sync runs each read on the queue
    // after any answer already queued there.
    for (int i = 0; i < 200 && !done; ++i) {
        std::this_thread::sleep_for(10ms);
        queue->sync([&] { done = delegate->answers > 0; });
    }
    queue->sync([&] {
        EXPECT_EQ(delegate->answers, 1);
        EXPECT_TRUE(delegate->onRequestQueue);
        ASSERT_TRUE(delegate->properties);
        EXPECT_TRUE(delegate->properties->empty());
    });
}

// The variable is set only around activation, so the launched program inherits it and the test
// process does not keep it. With a 300 ms grace period the program is killed, and deactivation
// still reports no error. No "stopped" marker is written, and exactly one log line names the kill.
TEST_F(SystemExtensionTest, AProgramThatIgnoresTheRequestToEndIsKilled) {
    setenv("LMT_TEST_EXTENSION_IGNORE_TERM", "1", 1);
    SystemExtensionRegistry registry;
    registry.setStopGracePeriod(300ms);
    // Calls the registry directly with a replacement callback that always agrees, bypassing the
    // manager and its delegate.
    auto error = registry.activate(host_, extensionId, [](auto&, auto&) { return true; });
    unsetenv("LMT_TEST_EXTENSION_IGNORE_TERM");
    ASSERT_FALSE(error);
    auto active = entry();
    ASSERT_TRUE(active);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return fs::exists(dataFolder() / "started"); }));

    std::vector<std::string> lines;
    // Capture covers only the deactivate call, so lines holds exactly what deactivation logged.
    SystemLog::setCapture([&](LogLevel, std::string_view line) { lines.emplace_back(line); });
    EXPECT_FALSE(registry.deactivate(extensionId));
    SystemLog::clearCapture();
    EXPECT_FALSE(active->process.isRunning());
    EXPECT_FALSE(fs::exists(dataFolder() / "stopped"));
    EXPECT_EQ(lines,
              std::vector<std::string>{
                  "System extension lumetra.vidpont.avextension did not end when asked; killed."});
    EXPECT_FALSE(entry());
}

// A user manager as far as activation deals with one: `systemctl --user`
// enabling (the wants link), starting the unit's ExecStart program, reporting
// its main process, and disabling and stopping it. Every call is recorded.
constexpr const char* fakeSystemctl = R"sh(#!/bin/sh
folder=$(dirname "$0")
echo "$*" >>"$folder/calls"
[ "$1" = --user ] || exit 64
shift
case "$1" in
daemon-reload) ;;
enable)
    unit=$LMT_TEST_UNITS/$3
    [ -f "$unit" ] || exit 1
    mkdir -p "$LMT_TEST_UNITS/default.target.wants"
    ln -sf "$unit" "$LMT_TEST_UNITS/default.target.wants/$3"
    program=$(sed -n 's/^ExecStart="\(.*\)"$/\1/p' "$unit")
    setsid "$program" </dev/null >/dev/null 2>&1 &
    echo $! >"$folder/main-pid" ;;
show) cat "$folder/main-pid" ;;
disable)
    rm -f "$LMT_TEST_UNITS/default.target.wants/$3"
    pid=$(cat "$folder/main-pid")
    kill "$pid" && while kill -0 "$pid" 2>/dev/null; do sleep 0.05; done ;;
*) exit 64 ;;
esac
)sh";

// A missing file gives an empty string, which the call checks rely on.
std::string fileText(const fs::path& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// forCurrentUser gives a supervisor only when XDG_RUNTIME_DIR/systemd/private is a socket and HOME
// is the account's real home. It is checked against no file, then a plain file, then a bound
// socket with the sandbox HOME, then the real HOME.
TEST(UserUnitSupervisorTest, OnlyAManagerSocketInTheRuntimeFolderMeansAUserManager) {
    test::Sandbox sandbox;
    fs::path runtime = sandbox.path() / "run";
    fs::create_directories(runtime / "systemd");
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    EXPECT_FALSE(UserUnitSupervisor::forCurrentUser()) << "no socket";
    std::ofstream(runtime / "systemd/private") << "";
    EXPECT_FALSE(UserUnitSupervisor::forCurrentUser()) << "a plain file";
    fs::remove(runtime / "systemd/private");

    // Bound but never listening: a socket at the path is enough for the check.
    int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string socketPath = (runtime / "systemd/private").string();
    // sun_path must hold the path plus its terminator, which the zeroed address already provides.
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    socketPath.copy(address.sun_path, socketPath.size());
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    setenv("XDG_CONFIG_HOME", (sandbox.home() / "config").c_str(), 1);
    EXPECT_FALSE(UserUnitSupervisor::forCurrentUser()) << "HOME is a sandbox, not the user's";
    // Swaps in the passwd home for one call, then restores the sandbox HOME for the rest of the
    // test.
    std::string sandboxHome = getenv("HOME");
    setenv("HOME", getpwuid(getuid())->pw_dir, 1);
    auto supervisor = UserUnitSupervisor::forCurrentUser();
    setenv("HOME", sandboxHome.c_str(), 1);
    ASSERT_TRUE(supervisor);
    // The unit folder comes from XDG_CONFIG_HOME plus systemd/user, even though HOME pointed at
    // the real home.
    EXPECT_EQ(supervisor->unitFolder(), sandbox.home() / "config/systemd/user");
    close(listener);
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("XDG_RUNTIME_DIR");
}

// The unit systemd reads: verified by systemd itself, for a path that needs
// quoting and escaping; a path no unit can name is recognised.
TEST(UserUnitSupervisorTest, TheUnitRunsTheProgramAfterPipeWireAndRestartsItOnFailure) {
    // Skips instead of failing on machines without systemd.
    if (!fs::exists("/usr/bin/systemd-analyze"))
        GTEST_SKIP() << "systemd-analyze is not installed";
    test::Sandbox sandbox;
    // A folder name with a percent sign, spaces and a dollar sign forces ExecStart to quote and
    // escape the path. Copying /bin/true makes the program a real file.
    fs::path program = sandbox.path() / "100% odd $name" / "camera";
    fs::create_directories(program.parent_path());
    fs::copy_file("/bin/true", program);
    std::string text = UserUnitSupervisor::unitText("A camera at 100%", program);
    // systemd treats % as a specifier prefix, so "100%" must appear as "100%%" in the Description
    // line.
    for (const char* line : {"After=pipewire.service\n", "Restart=on-failure\n",
                             "WantedBy=default.target\n", "Description=A camera at 100%%\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line << " in\n" << text;

    // A private runtime folder, passed through XDG_RUNTIME_DIR, gives --user verify one to use.
    fs::path runtime = sandbox.path() / "run";
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all);
    fs::path unit = sandbox.path() / "units" / UserUnitSupervisor::unitName(extensionId);
    fs::create_directories(unit.parent_path());
    std::ofstream(unit) << text;
    std::string command = "XDG_RUNTIME_DIR='" + runtime.string() +
                          "' systemd-analyze --user verify '" + unit.string() + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_TRUE(pipe);
    std::string output;
    char buffer[512];
    for (size_t count; (count = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        output.append(buffer, count);
    // Verification must both succeed and print nothing, so any warning about the unit fails the
    // test.
    EXPECT_EQ(pclose(pipe), 0) << output;
    EXPECT_EQ(output, "");

    EXPECT_TRUE(UserUnitSupervisor::canRun(program));
    // Paths holding a double quote, a backslash, an apostrophe or a newline are ones canRun
    // rejects.
    for (const char* name : {"a\"b", "a\\b", "a'b", "a\nb"})
        EXPECT_FALSE(UserUnitSupervisor::canRun(sandbox.path() / name / "camera")) << name;

    // A program that is not there is what verify catches.
    fs::remove(program);
    // The same command now fails, which shows verify really checks the ExecStart path.
    EXPECT_NE(std::system(command.c_str()), 0);
}

// With a supervisor that drives the fake systemctl, activation writes the unit and issues
// daemon-reload, enable --now and show MainPID, in that order. The registry records the script's
// pid. Deactivation issues disable --now then daemon-reload, and the unit file, the wants link and
// the program are all gone.
TEST_F(SystemExtensionTest, WithAUserManagerActivationEnablesAUnitAndDeactivationRemovesIt) {
    fs::path manager = sandbox_.path() / "manager";
    fs::create_directories(manager);
    std::ofstream(manager / "systemctl") << fakeSystemctl;
    fs::permissions(manager / "systemctl", fs::perms::owner_all);
    fs::path units = sandbox_.home() / ".config/systemd/user";
    // Tells the script where units live, the same folder the supervisor is given.
    setenv("LMT_TEST_UNITS", units.c_str(), 1);
    SystemExtensionRegistry registry;
    registry.setSupervisor(UserUnitSupervisor(units, manager / "systemctl"));

    ASSERT_FALSE(registry.activate(host_, extensionId, [](auto&, auto&) { return true; }));
    fs::path copy = sandbox_.root() / "Library/SystemExtensions/lumetra.vidpont.avextension/"
                                      "lumetra.vidpont.avextension.systemextension";
    fs::path unit = units / "lumetra.vidpont.avextension.service";
    EXPECT_EQ(fileText(unit),
              UserUnitSupervisor::unitText(extensionId,
                                           copy / "Contents/MacOS/lumetra.vidpont.avextension"));
    EXPECT_TRUE(fs::is_symlink(units / "default.target.wants/lumetra.vidpont.avextension.service"));
    EXPECT_EQ(fileText(manager / "calls"),
              "--user daemon-reload\n"
              "--user enable --now lumetra.vidpont.avextension.service\n"
              "--user show --property=MainPID --value lumetra.vidpont.avextension.service\n");
    // The registry knows the program the manager runs.
    auto active = entry();
    ASSERT_TRUE(active);
    EXPECT_TRUE(active->properties.isEnabled);
    EXPECT_EQ(active->unitFolder, units);
    // The script writes the pid with echo, so the file ends in a newline.
    EXPECT_EQ(std::to_string(active->process.pid) + "\n", fileText(manager / "main-pid"));
    ASSERT_TRUE(test::runMainLoopUntil([&] { return fs::exists(dataFolder() / "started"); }));
    EXPECT_TRUE(active->process.isRunning());

    // The script only appends, so removing the log leaves just deactivation's calls for the next
    // comparison.
    fs::remove(manager / "calls");
    ASSERT_FALSE(registry.deactivate(extensionId));
    EXPECT_EQ(fileText(manager / "calls"),
              "--user disable --now lumetra.vidpont.avextension.service\n"
              "--user daemon-reload\n");
    EXPECT_FALSE(fs::exists(unit));
    EXPECT_FALSE(fs::exists(units / "default.target.wants/lumetra.vidpont.avextension.service"));
    EXPECT_FALSE(active->process.isRunning());
    // The marker shows the kill sent by the script's disable let the program end by itself.
    EXPECT_TRUE(fs::exists(dataFolder() / "stopped"));
    EXPECT_FALSE(entry());
    unsetenv("LMT_TEST_UNITS");
}

} // namespace
} // namespace lmt

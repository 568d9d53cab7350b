// The installation flow in a sandbox: real bundles on disk, the real copy tools
// run through KXPrivilegedTask, real alerts answered by the test, a workspace
// that records what it would open, and an authorization policy double.
#include "installer/AppDelegate.h"

#include "installer/Translocation.h"
#include "platform/appkit/Alert.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/StringsFile.h"
#include "platform/foundation/SystemLog.h"
#include "platform/security/FixedAuthorizationPolicy.h"
#include "platform/workspace/Workspace.h"
#include "shared/KXPrivilegedTask.h"
#include "tests/installer/AlertAnswerer.h"
#include "tests/support/Sandbox.h"

#include <QTimer>
#include <cstdlib>
#include <deque>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <map>
#include <sstream>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace lmt {
namespace {
namespace fs = std::filesystem;
using test::SeenAlert;

// Alert expectations read the same strings file that makeInstaller copies into the bundle, so they
// follow edits to the texts.
const fs::path sourceStrings =
    fs::path(LMT_SOURCE_DIR) / "installer/Resources/en.lproj/Localized.strings";
const fs::path iconsFolder = fs::path(LMT_SOURCE_DIR) / "platform/workspace/Icons";
constexpr const char* installerName = "Lumetra Skellar Installer.app";
constexpr const char* quarantine = "user.com.apple.quarantine";
// 2001-09-09, so a copy that did not keep times shows it.
constexpr time_t oldTime = 1000000000;

std::string text(const std::string& key) {
    // Parsed once, on first use. value() throws if the file does not parse, and at() throws on a
    // missing key, so a missing text fails loudly instead of comparing as empty.
    static const auto strings = [] {
        std::ifstream file(sourceStrings);
        std::stringstream contents;
        contents << file.rdbuf();
        return StringsFile::parse(contents.str()).value();
    }();
    return strings.at(key);
}

std::string read(const fs::path& path) {
    std::ifstream file(path);
    std::stringstream contents;
    contents << file.rdbuf();
    return contents.str();
}

// The mode is set with chmod, so the umask does not lower it. Access and modification times are
// both set last to oldTime, so a copy that resets times differs from its source.
void write(const fs::path& path, const std::string& contents, mode_t mode) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << contents;
    chmod(path.c_str(), mode);
    struct timespec times[2] = {{oldTime, 0}, {oldTime, 0}};
    utimensat(AT_FDCWD, path.c_str(), times, 0);
}

// An application bundle whose Resources/marker.txt says which copy it is.
void makeApplication(const fs::path& app, const std::string& marker) {
    // The executable name matches what executableOf expects. The two files get different modes
    // (0755, 0640) so the copy test can tell that each mode was kept.
    PropertyList info;
    info.setString("CFBundleIdentifier", "lumetra.test.host");
    info.setString("CFBundleExecutable", "host");
    fs::create_directories(app / "Contents");
    ASSERT_TRUE(info.writeFileAtomically(app / "Contents/Info.plist"));
    write(app / "Contents/MacOS/host", "#!/bin/sh\n", 0755);
    write(app / "Contents/Resources/marker.txt", marker, 0640);
}

// The installer's bundle in a folder, with its real texts.
fs::path makeInstaller(const fs::path& folder) {
    fs::path bundle = folder / installerName;
    PropertyList info;
    info.setString("CFBundleIdentifier", "lumetra.vidpont.installer");
    fs::create_directories(bundle / "Contents/Resources/en.lproj");
    info.writeFileAtomically(bundle / "Contents/Info.plist");
    // copy_file throws when the target already exists, so each call needs an installer folder not
    // used before.
    fs::copy_file(sourceStrings, bundle / "Contents/Resources/en.lproj/Localized.strings");
    return bundle;
}

// Sets or clears the immutable attribute: even root can neither remove such a
// file nor add to such a folder.
bool setImmutable(const fs::path& path, bool immutable) {
    // A read-only descriptor is enough for the flags ioctls. The flags are read first so the
    // others are kept. Changing them needs privilege, which InstallerFlowTest ensures by running
    // only as root. The descriptor is closed whether or not the ioctls succeed.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    int flags = 0;
    bool ok = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = immutable ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    ok = ok && ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    close(fd);
    return ok;
}

fs::path executableOf(const fs::path& app) {
    return app / "Contents/MacOS/host";
}

// Equality compares the launch path and the arguments in order; operator<< lets gtest print a
// mismatching run with each argument quoted.
struct ToolRun {
    std::string launchPath;
    std::vector<std::string> arguments;
    bool operator==(const ToolRun&) const = default;
};

std::ostream& operator<<(std::ostream& out, const ToolRun& run) {
    out << run.launchPath;
    for (const auto& argument : run.arguments)
        out << " '" << argument << "'";
    return out;
}

// Records what would have been opened.
class RecordingStarter : public ProgramStarter {
public:
    // Launches nothing, returns a fixed id and leaves the error code untouched, so every start
    // looks successful.
    pid_t start(const fs::path& executable, const std::vector<std::string>&,
                std::error_code&) override {
        started.push_back(executable);
        return 4242;
    }
    std::vector<fs::path> started;
};

// Finds parents and compares locations: no tools run.
class InstallerLocationTest : public ::testing::Test {
protected:
    // No task factory is passed, because finding the parent runs no tool. The default library is
    // the platform's, and tests pass TRANSLOCATION_LIBRARY to use the test one.
    std::optional<fs::path>
    parentOf(const fs::path& installer,
             const std::string& library = Translocation::securityLibraryPath) {
        AppDelegate delegate(*Bundle::atPath(installer), workspace, library, nullptr);
        return delegate.findParentApplication();
    }

    test::Sandbox sandbox;
    // Members initialise in declaration order, so the sandbox exists before the workspace.
    Workspace workspace{std::make_shared<ProcProcessTable>(), std::make_shared<RecordingStarter>(),
                        iconsFolder};
};

TEST_F(InstallerLocationTest, TheNearestEnclosingApplicationIsTheParent) {
    // Canonical, so the expected paths match resolved ones even if the sandbox home lies behind a
    // link.
    fs::path home = fs::canonical(sandbox.home());
    fs::create_directories(home / "Downloads");
    fs::create_directory_symlink(home / "Downloads", home / "Linked");
    const struct {
        const char* installerFolder;
        std::optional<fs::path> parent;
    } cases[] = {
        {"Downloads/Host.app/Contents/SharedSupport", home / "Downloads/Host.app"},
        {"Downloads/Host.app/Contents/Resources", home / "Downloads/Host.app"},
        {"Downloads/Outer.app/Contents/Resources/Inner.app/Contents/SharedSupport",
         home / "Downloads/Outer.app/Contents/Resources/Inner.app"},
        {"Downloads/Shout.APP/Contents/SharedSupport", home / "Downloads/Shout.APP"},
        {"Downloads/Dots.app/Contents/./Resources/../SharedSupport", home / "Downloads/Dots.app"},
        // Reached through a link: the parent is where the link leads.
        {"Linked/Via.app/Contents/SharedSupport", home / "Downloads/Via.app"},
        {"Downloads/plain/folder", std::nullopt},
        {"Downloads/application/Contents", std::nullopt},
    };
    // The cases show that the nearest .app wins, that the suffix matches in any case, that . and
    // .. are normalised, and that neither a plain folder nor a Contents folder without .app makes
    // an application.
    for (const auto& testCase : cases) {
        fs::path installer = makeInstaller(home / testCase.installerFolder);
        EXPECT_EQ(parentOf(installer), testCase.parent) << testCase.installerFolder;
    }
}

TEST_F(InstallerLocationTest, ATranslocatedInstallerFindsTheParentAtItsRealLocation) {
    fs::path home = fs::canonical(sandbox.home());
    fs::path real = home / "Downloads/Host.app";
    makeInstaller(real / "Contents/SharedSupport");
    // The mirror lies outside home. The variable names the real installer folder, and only the
    // translocation library run maps the mirror back to it.
    fs::path mirror = fs::canonical(sandbox.path()) / "AppTranslocation/5E1F/d/Host.app";
    fs::path mirrored = makeInstaller(mirror / "Contents/SharedSupport");
    setenv("TRANSLOCATION_TEST_ORIGINAL_FOLDER", (real / "Contents/SharedSupport").c_str(), 1);
    EXPECT_EQ(parentOf(mirrored, TRANSLOCATION_LIBRARY), real);
    // Without the platform's functions the mirror is all there is.
    EXPECT_EQ(parentOf(mirrored), mirror);
    // Unset so that later tests see no translocation; an EXPECT failure above does not skip this
    // line.
    unsetenv("TRANSLOCATION_TEST_ORIGINAL_FOLDER");
}

TEST(IsSameFileLocationTest, EqualAsGivenStandardisedOrResolved) {
    test::Sandbox sandbox;
    fs::path base = fs::canonical(sandbox.path());
    fs::create_directories(base / "real/Host.app");
    fs::create_directory_symlink(base / "real", base / "link");
    const struct {
        fs::path first;
        fs::path second;
        bool same;
    } cases[] = {
        {"/Applications/Host.app", "/Applications/Host.app", true},
        {"/Applications/./Host.app", "/Applications/Host.app", true},
        {"/Applications/Other/../Host.app", "/Applications/Host.app", true},
        {"/Applications/Host.app/", "/Applications/Host.app", true},
        {base / "link/Host.app", base / "real/Host.app", true},
        {base / "link/Missing.app", base / "real/Missing.app", true},
        {"/Applications/Host.app", "/Applications/host.app", false},
        {"/Applications/Host.app", "/Applications", false},
        {base / "link/Host.app", base / "real", false},
    };
    // Each pair is checked in both orders. Equal text, . and .., a trailing slash and a linked
    // parent (even to a missing entry) count as the same; a case difference or a parent against
    // its child do not.
    for (const auto& testCase : cases) {
        EXPECT_EQ(AppDelegate::isSameFileLocation(testCase.first, testCase.second), testCase.same)
            << testCase.first << " " << testCase.second;
        EXPECT_EQ(AppDelegate::isSameFileLocation(testCase.second, testCase.first), testCase.same);
    }
}

// Every key the flow can show must have a non-empty text; text() throws on a missing key.
TEST(InstallerTextsTest, EveryKeyHasAText) {
    for (const char* key :
         {"GenericInstallationFailureTitle", "GenericInstallationFailureMessage",
          "InstallationFailedToRemoveExistingCopyTitle", "InstallationFailedToCopyAppTitle",
          "InstallationWillReplaceExistingTitle", "InstallationWillReplaceExistingMessage",
          "InstallationWillReplaceExistingContinueTitle", "CancelButtonTitle", "OKTitle",
          "InstallationAlreadyInApplicationsFolderTitle",
          "InstallationAlreadyInApplicationsFolderMessage", "InstallationUnknownApplicationName"})
        EXPECT_FALSE(text(key).empty()) << key;
}

// The whole flow, from the launch notification to the quit.
class InstallerFlowTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The copy tools run directly, without a rights prompt, so real runs need root.
        if (geteuid() != 0)
            GTEST_SKIP() << "the tools run as root directly only when the tests run as root; the "
                            "polkit end-to-end test covers other users";
        // The policy is process-wide; TearDown resets it so other tests do not inherit it.
        AuthorizationServices::setPolicy(policy);
        SystemLog::setCapture([this](LogLevel, std::string_view line) { log.emplace_back(line); });
        // XATTR_TOOL is the tool the stripping step is pointed at; it is unset again in TearDown.
        setenv("LMT_XATTR", XATTR_TOOL, 1);
        base = fs::canonical(sandbox.path());
        applications = fs::canonical(sandbox.root()) / "Applications";
        fs::create_directories(applications);
        // The parent is Host.app in Downloads, with marker "new" and the installer in its
        // SharedSupport; the destination is Host.app in the sandbox's Applications folder.
        parent = fs::canonical(sandbox.home()) / "Downloads/Host.app";
        makeApplication(parent, "new");
        installer = makeInstaller(parent / "Contents/SharedSupport");
        destination = applications / "Host.app";
    }
    void TearDown() override {
        // Cleared first, so no file stays immutable after the test.
        releaseImmutable();
        SystemLog::clearCapture();
        AuthorizationServices::setPolicy(nullptr);
        unsetenv("LMT_XATTR");
    }

    // Launches the application with the delegate and returns once it quit.
    void run(std::deque<int> responses = {},
             std::string translocationLibrary = Translocation::securityLibraryPath) {
        // Every run shares starter, so its record grows across runs, and loops clear it before
        // each case.
        Workspace workspace(std::make_shared<ProcProcessTable>(), starter, iconsFolder);
        // The requested command is recorded before any replacement, so tools lists what the
        // installer asked for even when substitute ran something else.
        auto makeTask = [this](const std::string& launchPath,
                               const std::vector<std::string>& arguments) {
            ToolRun run{launchPath, arguments};
            tools.push_back(run);
            std::string replacement = substitute ? substitute(run) : std::string();
            return KXPrivilegedTask::make(replacement.empty() ? launchPath : replacement,
                                          arguments);
        };
        auto delegate = std::make_shared<AppDelegate>(*Bundle::atPath(installer), workspace,
                                                      translocationLibrary, makeTask);
        // Created before the event loop starts, so it sees the first alert.
        test::AlertAnswerer answerer(std::move(responses));
        Application& application = Application::shared();
        bool terminated = false;
        auto connection = QObject::connect(&application, &Application::willTerminate,
                                           [&terminated] { terminated = true; });
        // After 20 s the loop exits with 1, so a hung installer fails the run() expectation
        // instead of hanging the suite.
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(1); });
        guard.start(20000);
        application.setDelegate(delegate);
        EXPECT_EQ(application.run(), 0) << "the installer did not quit";
        // Disconnected because the lambda holds a reference to this frame's terminated.
        QObject::disconnect(connection);
        EXPECT_TRUE(terminated);
        // Copied while the answerer is still alive; it is destroyed at the end of this call.
        alerts = answerer.seen();
    }

    // Remembered so that releaseImmutable can undo it later.
    void makeImmutable(const fs::path& path) {
        ASSERT_TRUE(setImmutable(path, true)) << path;
        immutable.push_back(path);
    }
    void releaseImmutable() {
        for (const auto& path : immutable)
            setImmutable(path, false);
        immutable.clear();
    }

    // The exact commands expected: a recursive copy keeping attributes, a recursive quarantine
    // removal on the copy, and a recursive remove.
    ToolRun copyRun() const {
        return {"/bin/cp", {"-R", "-p", parent.string(), destination.string()}};
    }
    ToolRun stripRun() const {
        return {"/usr/bin/xattr", {"-d", "-r", "com.apple.quarantine", destination.string()}};
    }
    ToolRun removeRun(const fs::path& path) const { return {"/bin/rm", {"-r", path.string()}}; }
    // The parent is written as a file URL with a trailing slash.
    std::string removingLine() const {
        return "Removing original app at file://" + parent.string() + "/";
    }
    // A failure alert, whose text names the application being moved ("Host",
    // the file name of the parent, which has no name of its own).
    SeenAlert failureAlert(const std::string& titleKey, const std::string& named = "Host") const {
        std::string message = text("GenericInstallationFailureMessage");
        // replace throws std::out_of_range if the message has no "%@", so the failure text must
        // contain the placeholder.
        message.replace(message.find("%@"), 2, named);
        return {text(titleKey), message, {text("OKTitle")}};
    }
    void expectAlerts(const std::vector<SeenAlert>& expected) const {
        // Sizes are asserted first so the indexing below stays in range; the ASSERT returns only
        // from this helper.
        ASSERT_EQ(alerts.size(), expected.size());
        for (size_t index = 0; index < expected.size(); ++index) {
            EXPECT_EQ(alerts[index].title, expected[index].title);
            EXPECT_EQ(alerts[index].message, expected[index].message);
            EXPECT_EQ(alerts[index].buttons, expected[index].buttons);
        }
    }

    test::Sandbox sandbox;
    // Rights are granted unless a test installs another policy.
    std::shared_ptr<FixedAuthorizationPolicy> policy =
        std::make_shared<FixedAuthorizationPolicy>(AuthorizationStatus::success);
    std::shared_ptr<RecordingStarter> starter = std::make_shared<RecordingStarter>();
    fs::path base, applications, parent, installer, destination;
    // Answers the tool to run instead of the one asked for, or "".
    std::function<std::string(const ToolRun&)> substitute;
    std::vector<ToolRun> tools;
    std::vector<std::string> log;
    std::vector<SeenAlert> alerts;
    std::vector<fs::path> immutable;
};

TEST_F(InstallerFlowTest, CopiesTheParentIntoPlaceRemovesItAndOpensTheCopy) {
    // An owner other than root's, so the copy shows that cp -p kept ownership.
    ASSERT_EQ(chown((parent / "Contents/Resources/marker.txt").c_str(), 65534, 65534), 0);
    run();

    // A clean move shows no alert, runs the three tools in order, logs one line, removes the
    // parent and opens the copy.
    expectAlerts({});
    EXPECT_EQ(tools, (std::vector<ToolRun>{copyRun(), stripRun(), removeRun(parent)}));
    EXPECT_EQ(log, std::vector<std::string>{removingLine()});
    EXPECT_FALSE(fs::exists(parent));
    EXPECT_EQ(starter->started, std::vector<fs::path>{executableOf(destination)});

    // cp -p keeps modes, owner and times.
    struct stat marker, host;
    ASSERT_EQ(stat((destination / "Contents/Resources/marker.txt").c_str(), &marker), 0);
    ASSERT_EQ(stat(executableOf(destination).c_str(), &host), 0);
    EXPECT_EQ(marker.st_mode & 07777, 0640u);
    EXPECT_EQ(host.st_mode & 07777, 0755u);
    EXPECT_EQ(marker.st_uid, 65534u);
    EXPECT_EQ(marker.st_mtime, oldTime);
    EXPECT_EQ(host.st_mtime, oldTime);
    EXPECT_EQ(read(destination / "Contents/Resources/marker.txt"), "new");

    auto requests = policy->requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.front().right.name, "lumetra.vidpont-installer");
    EXPECT_EQ(requests.front().flags, 0x13u);
    // Exactly one revocation after a completed move; the refusal cases expect none.
    EXPECT_EQ(policy->revocations(), 1);
}

TEST_F(InstallerFlowTest, TheQuarantineTheCopyCarriesIsStrippedFromEveryFile) {
    // A cp that copies extended attributes too, as the platform's own does.
    fs::path copyWithAttributes = base / "cp-with-attributes";
    write(copyWithAttributes, "#!/bin/sh\nexec /bin/cp --preserve=xattr \"$@\"\n", 0755);
    // Only cp is replaced; the xattr and rm runs go through unchanged.
    substitute = [&](const ToolRun& run) {
        return run.launchPath == "/bin/cp" ? copyWithAttributes.string() : std::string();
    };
    // The parent and every entry under it get the attribute; 14 is the value's length without a
    // terminating zero.
    std::vector<fs::path> quarantined{parent};
    for (const auto& entry : fs::recursive_directory_iterator(parent))
        quarantined.push_back(entry.path());
    for (const auto& path : quarantined)
        ASSERT_EQ(setxattr(path.c_str(), quarantine, "0083;1;Safari;", 14, 0), 0) << path;

    run();

    EXPECT_EQ(tools, (std::vector<ToolRun>{copyRun(), stripRun(), removeRun(parent)}));
    for (const auto& path : quarantined) {
        fs::path copy = destination / path.lexically_relative(parent);
        ASSERT_TRUE(fs::exists(copy)) << copy;
        // The copy was checked to exist, so a negative result means the attribute is gone.
        EXPECT_LT(getxattr(copy.c_str(), quarantine, nullptr, 0), 0) << copy;
    }
}

TEST_F(InstallerFlowTest, AnExistingCopyIsReplacedWhenTheUserContinues) {
    // A file only in the old copy shows that the old copy is removed before copying, not copied
    // over.
    makeApplication(destination, "old");
    write(destination / "Contents/Resources/old-only.txt", "", 0644);
    run({Alert::firstButtonReturn});

    expectAlerts(
        {{text("InstallationWillReplaceExistingTitle"),
          text("InstallationWillReplaceExistingMessage"),
          {text("InstallationWillReplaceExistingContinueTitle"), text("CancelButtonTitle")}}});
    // The old copy is removed first, then the same three tools run as in a fresh move.
    EXPECT_EQ(tools, (std::vector<ToolRun>{removeRun(destination), copyRun(), stripRun(),
                                           removeRun(parent)}));
    EXPECT_EQ(read(destination / "Contents/Resources/marker.txt"), "new");
    EXPECT_FALSE(fs::exists(destination / "Contents/Resources/old-only.txt"));
    EXPECT_FALSE(fs::exists(parent));
    EXPECT_EQ(starter->started, std::vector<fs::path>{executableOf(destination)});
    EXPECT_EQ(policy->revocations(), 1);
}

TEST_F(InstallerFlowTest, ALinkInThePlaceOfTheCopyIsReplacedAndWhereItLeadsIsKept) {
    fs::path elsewhere = base / "elsewhere/Host.app";
    makeApplication(elsewhere, "elsewhere");
    // The destination is a link to another application that must survive the replacement.
    fs::create_directory_symlink(elsewhere, destination);
    run({Alert::firstButtonReturn});

    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(tools, (std::vector<ToolRun>{removeRun(destination), copyRun(), stripRun(),
                                           removeRun(parent)}));
    EXPECT_FALSE(fs::is_symlink(destination));
    EXPECT_EQ(read(destination / "Contents/Resources/marker.txt"), "new");
    // rm -r on the link removed the link and not what it leads to.
    EXPECT_EQ(read(elsewhere / "Contents/Resources/marker.txt"), "elsewhere");
    EXPECT_EQ(starter->started, std::vector<fs::path>{executableOf(destination)});
}

// Each case rebuilds the destination, the policy and the records, because run appends to them.
TEST_F(InstallerFlowTest, ARefusalReopensTheParentAndRunsNoTool) {
    const struct {
        const char* name;
        bool existingCopy;
        std::deque<int> responses;
        OSStatus rights;
        const char* line;
        bool rightsAsked;
    } cases[] = {
        {"replace declined",
         true,
         {Alert::secondButtonReturn},
         AuthorizationStatus::success,
         "User cancelled installation.",
         false},
        {"replace question closed",
         true,
         {Alert::dismissedReturn},
         AuthorizationStatus::success,
         "User cancelled installation.",
         false},
        {"rights cancelled",
         false,
         {},
         AuthorizationStatus::canceled,
         "User cancelled installation at auth stage.",
         true},
        {"rights denied",
         true,
         {Alert::firstButtonReturn},
         AuthorizationStatus::denied,
         "User cancelled installation at auth stage.",
         true},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        fs::remove_all(destination);
        if (testCase.existingCopy)
            makeApplication(destination, "old");
        // Declining or closing the question never asks for rights; a cancelled or denied request
        // asks but runs nothing.
        policy = std::make_shared<FixedAuthorizationPolicy>(testCase.rights);
        AuthorizationServices::setPolicy(policy);
        tools.clear();
        log.clear();
        starter->started.clear();

        run(testCase.responses);

        EXPECT_EQ(alerts.size(), testCase.existingCopy ? 1u : 0u);
        // The message operand is evaluated only on failure, when tools is non-empty, so front() is
        // in range.
        EXPECT_TRUE(tools.empty()) << tools.front();
        EXPECT_EQ(log, std::vector<std::string>{testCase.line});
        // A refusal reopens the parent, so the user can start the move again.
        EXPECT_EQ(starter->started, std::vector<fs::path>{executableOf(parent)});
        EXPECT_EQ(read(parent / "Contents/Resources/marker.txt"), "new");
        if (testCase.existingCopy) {
            EXPECT_EQ(read(destination / "Contents/Resources/marker.txt"), "old");
        }
        EXPECT_EQ(!policy->requests().empty(), testCase.rightsAsked);
        // Nothing was granted, so nothing is revoked.
        EXPECT_EQ(policy->revocations(), 0);
    }
}

// Rights that could not be asked for at all (polkit or the launcher missing)
// are no refusal: the installer says it failed and quits, and does not reopen
// the parent, which would only offer the move again.
TEST_F(InstallerFlowTest, RightsThatCannotBeAskedForEndInTheFailureAlert) {
    makeApplication(destination, "old");
    // internal means rights could not be asked for at all, unlike canceled or denied.
    policy = std::make_shared<FixedAuthorizationPolicy>(AuthorizationStatus::internal);
    AuthorizationServices::setPolicy(policy);

    run({Alert::firstButtonReturn});

    ASSERT_FALSE(alerts.empty());
    // The first alert is the replace question, taken as seen; the failure alert follows it.
    expectAlerts({alerts[0], failureAlert("GenericInstallationFailureTitle")});
    EXPECT_EQ(log, std::vector<std::string>{"Failed to ask for administrator rights, aborting."});
    EXPECT_TRUE(tools.empty());
    EXPECT_TRUE(starter->started.empty());
    EXPECT_EQ(read(parent / "Contents/Resources/marker.txt"), "new");
    EXPECT_EQ(read(destination / "Contents/Resources/marker.txt"), "old");
    EXPECT_EQ(policy->requests().size(), 1u);
}

// Each case breaks one step. An immutable file stops rm; /bin/true in place of rm leaves the old
// copy; an immutable Applications folder stops cp; /bin/true in place of cp leaves no copy;
// /bin/false or a missing path in place of xattr stops the stripping. toolsRun counts the tools
// that started.
TEST_F(InstallerFlowTest, EachFailingToolEndsInItsAlertAndLeavesTheParent) {
    enum class Left { oldCopy, nothing, newCopy };
    const struct {
        const char* name;
        bool existingCopy;
        std::function<void()> breakIt;
        const char* titleKey;
        const char* line;
        size_t toolsRun;
        Left atDestination;
    } cases[] = {
        {"old copy cannot be removed", true,
         [&] { makeImmutable(destination / "Contents/Resources/marker.txt"); },
         "InstallationFailedToRemoveExistingCopyTitle",
         "Removing existing copy in /Applications failed.", 1, Left::oldCopy},
        {"old copy still there after rm", true,
         [&] {
             substitute = [&](const ToolRun& run) {
                 return run == removeRun(destination) ? "/bin/true" : "";
             };
         },
         "InstallationFailedToRemoveExistingCopyTitle",
         "Removing existing copy in /Applications failed.", 1, Left::oldCopy},
        {"copy cannot be written", false, [&] { makeImmutable(applications); },
         "InstallationFailedToCopyAppTitle", "Copying to /Applications failed.", 1, Left::nothing},
        {"copy missing after cp", false,
         [&] {
             substitute = [](const ToolRun& run) {
                 return run.launchPath == "/bin/cp" ? "/bin/true" : "";
             };
         },
         "InstallationFailedToCopyAppTitle", "Copying to /Applications failed.", 1, Left::nothing},
        {"quarantine not stripped", false,
         [&] {
             substitute = [](const ToolRun& run) {
                 return run.launchPath == "/usr/bin/xattr" ? "/bin/false" : "";
             };
         },
         "GenericInstallationFailureTitle", "Stripping quarantine failed.", 2, Left::newCopy},
        {"stripping tool missing", false,
         [&] {
             substitute = [&](const ToolRun& run) {
                 return run.launchPath == "/usr/bin/xattr" ? (base / "no-xattr").string() : "";
             };
         },
         "GenericInstallationFailureTitle", "Stripping quarantine failed.", 2, Left::newCopy},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // Released first, so remove_all can delete what the previous case made immutable.
        releaseImmutable();
        fs::remove_all(destination);
        if (testCase.existingCopy)
            makeApplication(destination, "old");
        // Cleared before breakIt, which may set its own.
        substitute = nullptr;
        tools.clear();
        log.clear();
        starter->started.clear();
        policy = std::make_shared<FixedAuthorizationPolicy>(AuthorizationStatus::success);
        AuthorizationServices::setPolicy(policy);
        testCase.breakIt();

        // One answer continues past the replace question when there is an old copy, the other
        // confirms the failure alert; an unused answer is ignored.
        run({Alert::firstButtonReturn, Alert::firstButtonReturn});

        std::vector<SeenAlert> expected;
        if (testCase.existingCopy)
            expected.push_back(alerts.front());
        expected.push_back(failureAlert(testCase.titleKey));
        expectAlerts(expected);
        EXPECT_EQ(log, std::vector<std::string>{testCase.line});
        EXPECT_EQ(tools.size(), testCase.toolsRun);
        EXPECT_TRUE(starter->started.empty());
        // Even after a failure, the rights that were granted are revoked once.
        EXPECT_EQ(policy->revocations(), 1);
        EXPECT_EQ(read(parent / "Contents/Resources/marker.txt"), "new");
        // A failed removal leaves the old copy, a failed copy leaves nothing, and a failed
        // stripping leaves the new copy in place.
        switch (testCase.atDestination) {
        case Left::oldCopy:
            EXPECT_EQ(read(destination / "Contents/Resources/marker.txt"), "old");
            break;
        case Left::nothing:
            EXPECT_FALSE(fs::exists(destination));
            break;
        case Left::newCopy:
            EXPECT_EQ(read(destination / "Contents/Resources/marker.txt"), "new");
            break;
        }
    }
}

TEST_F(InstallerFlowTest, AFailedRemovalOfTheParentStillOpensTheCopy) {
    // Only the removal of the parent fails; the copy and stripping still run.
    substitute = [&](const ToolRun& run) { return run == removeRun(parent) ? "/bin/false" : ""; };
    run();

    expectAlerts({});
    EXPECT_EQ(tools, (std::vector<ToolRun>{copyRun(), stripRun(), removeRun(parent)}));
    EXPECT_EQ(log, std::vector<std::string>{removingLine()});
    // A failed parent removal raises no alert, and the copy is still opened.
    EXPECT_TRUE(fs::exists(parent));
    EXPECT_EQ(read(destination / "Contents/Resources/marker.txt"), "new");
    EXPECT_EQ(starter->started, std::vector<fs::path>{executableOf(destination)});
}

// Run from the copy that already is the destination (directly or through a
// link in the Applications folder), the installer removes nothing: it says so
// and opens that copy.
TEST_F(InstallerFlowTest, TheOnlyCopyIsNeverRemoved) {
    // place sets up the case and returns the application the installer should treat as its own and
    // open.
    const struct {
        const char* name;
        std::function<fs::path()> place; // answers the parent the installer finds
    } cases[] = {
        {"run from the Applications folder",
         [&] {
             makeApplication(destination, "new");
             installer = makeInstaller(destination / "Contents/SharedSupport");
             return destination;
         }},
        {"the Applications folder links to the parent",
         [&] {
             fs::create_directory_symlink(parent, destination);
             return parent;
         }},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        fs::remove_all(destination);
        // Reset to the parent's installer; the first case then replaces it with one inside the
        // destination.
        installer = parent / "Contents/SharedSupport" / installerName;
        starter->started.clear();
        log.clear();
        fs::path found = testCase.place();

        run();

        expectAlerts({{text("InstallationAlreadyInApplicationsFolderTitle"),
                       text("InstallationAlreadyInApplicationsFolderMessage"),
                       {text("OKTitle")}}});
        // The message operand is evaluated only on failure, so front() is in range.
        EXPECT_TRUE(tools.empty()) << tools.front();
        EXPECT_EQ(log, std::vector<std::string>{
                           "The app is already in the Applications folder, opening it."});
        EXPECT_EQ(read(found / "Contents/Resources/marker.txt"), "new");
        EXPECT_EQ(starter->started, std::vector<fs::path>{executableOf(found)});
        // Nothing is moved, so no rights are asked for.
        EXPECT_TRUE(policy->requests().empty());
    }
}

TEST_F(InstallerFlowTest, ADestinationThatIsTheApplicationsFolderIsNeverRemoved) {
    // The destination link leads to the Applications folder itself, so removing it would take
    // Other.app along.
    fs::create_directory_symlink(applications, destination);
    makeApplication(applications / "Other.app", "other");

    run({Alert::firstButtonReturn});

    ASSERT_EQ(alerts.size(), 2u);
    EXPECT_EQ(alerts[0].title, text("InstallationWillReplaceExistingTitle"));
    expectAlerts({alerts[0], failureAlert("GenericInstallationFailureTitle")});
    // The installer refuses before any tool or rights request, after the user has agreed to
    // replace.
    EXPECT_EQ(log,
              std::vector<std::string>{"We ended up trying to delete the Applications folder?!"});
    EXPECT_TRUE(tools.empty());
    EXPECT_TRUE(policy->requests().empty());
    EXPECT_EQ(read(applications / "Other.app/Contents/Resources/marker.txt"), "other");
    EXPECT_TRUE(fs::exists(parent));
    EXPECT_TRUE(starter->started.empty());
}

TEST_F(InstallerFlowTest, AParentInsideTheCopyItWouldReplaceIsLeftAlone) {
    makeApplication(destination, "outer");
    // The parent sits inside the destination, so removing the old copy would remove the parent
    // too.
    fs::path nested = destination / "Contents/Helpers/Host.app";
    makeApplication(nested, "nested");
    installer = makeInstaller(nested / "Contents/SharedSupport");

    run();

    // No replace question comes first; the check fails before asking.
    expectAlerts({failureAlert("GenericInstallationFailureTitle")});
    EXPECT_TRUE(tools.empty());
    EXPECT_EQ(log,
              std::vector<std::string>{"The app lies inside the copy it would replace, aborting."});
    EXPECT_EQ(read(nested / "Contents/Resources/marker.txt"), "nested");
    EXPECT_TRUE(starter->started.empty());
    EXPECT_TRUE(policy->requests().empty());
}

TEST_F(InstallerFlowTest, WithoutParentOrApplicationsFolderItStopsBeforeAskingForRights) {
    const struct {
        const char* name;
        std::function<void()> arrange;
        const char* line;
        std::string named; // in the failure text
    } cases[] = {
        {"no enclosing application",
         [&] { installer = makeInstaller(base / "home/Downloads/plain"); },
         "Failed to find parent app, aborting.", text("InstallationUnknownApplicationName")},
        {"no system root", [&] { setenv("LMT_SYSTEM_ROOT", (base / "missing").c_str(), 1); },
         "Failed to get local Applications folder.", "Host"},
    };
    // LMT_SYSTEM_ROOT and the installer are reset before each arrange, so only the second case
    // sees a missing root.
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        log.clear();
        installer = parent / "Contents/SharedSupport" / installerName;
        setenv("LMT_SYSTEM_ROOT", sandbox.root().c_str(), 1);
        testCase.arrange();

        run();

        // Without a parent, the failure text names the unknown-application text instead of "Host".
        expectAlerts({failureAlert("GenericInstallationFailureTitle", testCase.named)});
        EXPECT_EQ(log, std::vector<std::string>{testCase.line});
        EXPECT_TRUE(tools.empty());
        EXPECT_TRUE(starter->started.empty());
        EXPECT_TRUE(policy->requests().empty());
        EXPECT_TRUE(fs::exists(parent));
    }
}

// The mirror carries its own marker, so the test can tell that it was neither copied nor removed.
TEST_F(InstallerFlowTest, ATranslocatedParentIsCopiedAndRemovedAtItsRealLocation) {
    fs::path mirror = base / "AppTranslocation/5E1F/d/Host.app";
    makeApplication(mirror, "mirror");
    installer = makeInstaller(mirror / "Contents/SharedSupport");
    setenv("TRANSLOCATION_TEST_ORIGINAL_FOLDER", (parent / "Contents/SharedSupport").c_str(), 1);

    run({}, TRANSLOCATION_LIBRARY);
    // Unset right after the run, so later cases see no translocation.
    unsetenv("TRANSLOCATION_TEST_ORIGINAL_FOLDER");

    EXPECT_EQ(tools, (std::vector<ToolRun>{copyRun(), stripRun(), removeRun(parent)}));
    EXPECT_EQ(read(destination / "Contents/Resources/marker.txt"), "new");
    EXPECT_FALSE(fs::exists(parent));
    // Only the real parent was copied and removed; the mirror is untouched.
    EXPECT_EQ(read(mirror / "Contents/Resources/marker.txt"), "mirror");
}

} // namespace
} // namespace lmt

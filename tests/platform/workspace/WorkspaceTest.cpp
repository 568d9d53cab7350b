/*
 * Exercises Workspace against two back ends: a fake one whose process list comes from a
 * FakeProcessTable the test fills in and whose launches a RecordingStarter only records, and a
 * real one reading live processes and starting detached programs. Tests build bundles in a
 * sandboxed home and root with makeApp, then check the order in which folders are searched, how
 * running programs are grouped, when observers are called, which generic icons are chosen, and how
 * applications and web addresses are opened. Tests that start real processes poll the process list
 * or the main loop until the process shows up, and most kill what they started before asserting.
 */
#include "platform/workspace/Workspace.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/Task.h"
#include "platform/workspace/SessionProcessTable.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/RunMainLoop.h"
#include "tests/support/Sandbox.h"
#include "tests/support/ScopedEnvironmentVariable.h"

#include <csignal>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>
#include <sys/stat.h>
#include <thread>

namespace lmt {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The generic icons shipped in the source tree; both fixture workspaces read icons from here, and
// a Workspace given a folder without them finds no icon for a type.
const fs::path iconsFolder = fs::path(LMT_SOURCE_DIR) / "platform/workspace/Icons";

// Writes X.app with an Info.plist; the executable, when given, is a copy of a
// system program.
fs::path makeApp(const fs::path& path, const std::string& identifier,
                 const std::string& executable = {}, const fs::path& program = {}) {
    // create_directories also makes the bundle folder itself, so the path may be new.
    fs::create_directories(path / "Contents/MacOS");
    PropertyList info;
    info.setString("CFBundleIdentifier", identifier);
    if (!executable.empty()) {
        info.setString("CFBundleExecutable", executable);
        // copy_file with default options fails if the target exists, so each call needs a fresh
        // bundle path; without an executable the plist has no CFBundleExecutable at all.
        fs::copy_file(program, path / "Contents/MacOS" / executable);
    }
    info.writeFileAtomically(path / "Contents/Info.plist");
    return path;
}

// Kills a process and everything it started.
void killTree(pid_t root) {
    // Grows the list while scanning it, so each pid added is itself searched for children: root 10
    // with child 11 and grandchild 12 gives i=0 adding 11, i=1 adding 12, i=2 adding nothing. One
    // snapshot is used, so processes started after it are missed.
    std::vector<pid_t> tree{root};
    auto processes = ProcProcessTable().snapshot();
    for (size_t i = 0; i < tree.size(); ++i) {
        for (const auto& p : processes) {
            if (p.parentPid == tree[i])
                tree.push_back(p.pid);
        }
    }
    // Sends SIGKILL to every collected pid without waiting for any of them.
    for (pid_t pid : tree)
        kill(pid, SIGKILL);
}

// A process table the test fills in.
class FakeProcessTable : public ProcessTable {
public:
    // Returns a copy taken under the lock, so a snapshot running while set replaces the list on
    // another thread never sees it half replaced.
    std::vector<ProcessInfo> snapshot() const override {
        std::lock_guard lock(mutex);
        return processes;
    }
    void set(std::vector<ProcessInfo> list) {
        std::lock_guard lock(mutex);
        processes = std::move(list);
    }
    // mutable so the const snapshot can lock it.
    mutable std::mutex mutex;
    std::vector<ProcessInfo> processes;
};

// Records what would have been started.
class RecordingStarter : public ProgramStarter {
public:
    // Every call is recorded, failing ones too; with failWith set it hands back that error and -1,
    // otherwise the fixed pid 4242, which no real process stands behind.
    pid_t start(const fs::path& executable, const std::vector<std::string>& arguments,
                std::error_code& error) override {
        started.emplace_back(executable, arguments);
        if (failWith) {
            error = failWith;
            return -1;
        }
        return 4242;
    }
    std::vector<std::pair<fs::path, std::vector<std::string>>> started;
    // An empty error code means the start succeeds.
    std::error_code failWith;
};

// Members are built in declaration order, so table_ and starter_ exist before fake_ takes them;
// every test gets a fresh sandbox.
class WorkspaceTest : public ::testing::Test {
protected:
    test::Sandbox sandbox_;
    std::shared_ptr<FakeProcessTable> table_ = std::make_shared<FakeProcessTable>();
    std::shared_ptr<RecordingStarter> starter_ = std::make_shared<RecordingStarter>();
    Workspace fake_{table_, starter_, iconsFolder};
    Workspace real_{std::make_shared<ProcProcessTable>(),
                    std::make_shared<DetachedProgramStarter>(), iconsFolder};
};

// Each bundle made later, with the same identifier, lies in a folder searched with higher
// priority, so the answer moves: root Applications beats root Applications/Utilities, which beats
// home Applications, then Downloads, then Desktop.
TEST_F(WorkspaceTest, ApplicationsAreFoundInTheFoldersInOrder) {
    fs::path root = sandbox_.root(), home = sandbox_.home();
    // Nothing has been made yet, so the lookup is empty.
    EXPECT_FALSE(fake_.urlForApplication("lumetra.vidpont"));
    makeApp(home / "Desktop/Host.app", "lumetra.vidpont");
    EXPECT_EQ(fake_.urlForApplication("lumetra.vidpont"), home / "Desktop/Host.app");
    makeApp(home / "Downloads/Host.app", "lumetra.vidpont");
    EXPECT_EQ(fake_.urlForApplication("lumetra.vidpont"), home / "Downloads/Host.app");
    makeApp(home / "Applications/Host.app", "lumetra.vidpont");
    EXPECT_EQ(fake_.urlForApplication("lumetra.vidpont"), home / "Applications/Host.app");
    makeApp(root / "Applications/Utilities/Host.app", "lumetra.vidpont");
    EXPECT_EQ(fake_.urlForApplication("lumetra.vidpont"), root / "Applications/Utilities/Host.app");
    makeApp(root / "Applications/Other.app", "lumetra.other");
    // A bundle folder with no Info.plist must be passed over without ending the scan of that
    // folder.
    fs::create_directories(root / "Applications/Broken.app");
    makeApp(root / "Applications/Lumetra Skellar.app", "lumetra.vidpont");
    EXPECT_EQ(fake_.urlForApplication("lumetra.vidpont"),
              root / "Applications/Lumetra Skellar.app");
    EXPECT_EQ(fake_.urlForApplication("lumetra.other"), root / "Applications/Other.app");
    EXPECT_FALSE(fake_.urlForApplication("lumetra.missing"));
}

TEST_F(WorkspaceTest, RunningBundlesAndCameraProgramsAreListedOncePerApplication) {
    fs::path app = makeApp(sandbox_.home() / "Applications/Sleeper.app", "lumetra.test.sleeper",
                           "sleeper", "/bin/sh");
    PropertyList info = *PropertyList::readFile(app / "Contents/Info.plist");
    info.setString("CFBundleName", "Sleeper");
    // The icon is named without an extension; the expectation below shows it is found as
    // AppIcon.png in Resources.
    info.setString("CFBundleIconFile", "AppIcon");
    info.writeFileAtomically(app / "Contents/Info.plist");
    fs::create_directories(app / "Contents/Resources");
    fs::copy_file(iconsFolder / "GenericApplicationIcon.png",
                  app / "Contents/Resources/AppIcon.png");
    fs::path obs = sandbox_.path() / "bin/obs";
    fs::create_directories(obs.parent_path());
    // /bin/sleep copied under the name obs, outside any bundle, is matched by its name alone.
    fs::copy_file("/bin/sleep", obs);

    // The application starts a helper of itself, which must not count again.
    fs::path executable = app / "Contents/MacOS/sleeper";
    // sh sets $0 to the executable path, so "$0" -c starts a second copy of the bundle executable
    // in the background as a child, running sleep 30, while the outer shell waits; two processes
    // run the bundle executable, yet exactly one must be listed.
    Task application(executable, {"-c", "\"$0\" -c 'sleep 30; true' & wait", executable.string()});
    Task camera(obs, {"30"});
    ASSERT_FALSE(application.launch());
    ASSERT_FALSE(camera.launch());
    std::vector<RunningApplication> sleepers;
    // Polls up to 100 times 20 ms, about 2 s, for the application to appear.
    for (int i = 0; i < 100; ++i) {
        sleepers = real_.runningApplications("lumetra.test.sleeper");
        if (!sleepers.empty())
            break;
        std::this_thread::sleep_for(20ms);
    }
    std::this_thread::sleep_for(100ms); // let the helper start
    sleepers = real_.runningApplications("lumetra.test.sleeper");
    auto cameras = real_.runningApplications("com.obsproject.obs-studio");
    // Everything is killed before the assertions, so a failing ASSERT does not leave the 30-second
    // sleeps running; killTree also reaches the helper and its sleep.
    killTree(application.processIdentifier());
    kill(camera.processIdentifier(), SIGKILL);
    application.waitUntilExit();
    camera.waitUntilExit();

    ASSERT_EQ(sleepers.size(), 1u);
    EXPECT_EQ(sleepers[0].processIdentifier, application.processIdentifier());
    EXPECT_EQ(sleepers[0].localizedName, "Sleeper");
    EXPECT_EQ(sleepers[0].bundleURL, app);
    EXPECT_EQ(sleepers[0].executableURL, executable);
    EXPECT_EQ(sleepers[0].icon, app / "Contents/Resources/AppIcon.png");
    // Other copies of the known program may be running on the machine, so only our pid is counted,
    // while every match must carry the display name.
    auto ours = std::count_if(cameras.begin(), cameras.end(), [&](const auto& a) {
        return a.processIdentifier == camera.processIdentifier();
    });
    EXPECT_EQ(ours, 1);
    for (const auto& found : cameras)
        EXPECT_EQ(found.localizedName, "OBS Studio");
    // Once killed, the listing must empty within 2 s.
    ASSERT_TRUE(test::runMainLoopUntil(
        [&] { return real_.runningApplications("lumetra.test.sleeper").empty(); }, 2s));
}

// Rows are pid, parent pid, name and executable path. Children named like their parent fold into
// it, leaving three applications in the order of their main processes; bash is no known program
// and is dropped, and empty executable paths show recognition by name alone.
TEST_F(WorkspaceTest, HelpersOfKnownProgramsAreNotListedAgain) {
    // Electron-style: one main process with same-named children, executables unreadable.
    table_->set({{100, 1, "teams-for-linux", {}},
                 {101, 100, "teams-for-linux", {}},
                 {102, 100, "teams-for-linux", {}},
                 {200, 1, "zoom", "/opt/zoom/zoom"},
                 {201, 200, "zoom", "/opt/zoom/zoom"},
                 {300, 1, "skypeforlinux", {}},
                 {400, 1, "bash", "/usr/bin/bash"}});
    auto all = fake_.runningApplications();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].processIdentifier, 100);
    EXPECT_EQ(all[0].bundleIdentifier, "com.microsoft.teams");
    EXPECT_EQ(all[0].localizedName, "Microsoft Teams");
    EXPECT_EQ(all[1].bundleIdentifier, "us.zoom.xos");
    EXPECT_EQ(all[2].bundleIdentifier, "com.skype.skype");
    // A known identifier with no matching process yields an empty list.
    EXPECT_TRUE(fake_.runningApplications("com.apple.QuickTimePlayerX").empty());
}

// The same video program run by this session, by another user and by other
// sessions of this user: only this session's count as running applications.
TEST_F(WorkspaceTest, OnlyThisUsersSessionRunsApplications) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run a program as another user";
    // The pid makes the login name unique to this run; cases below are compared against this login
    // and bus.
    const std::string ownLogin = "lmt-login-" + std::to_string(getpid());
    const std::string ownBus = "unix:path=" + (sandbox_.path() / "bus").string();
    test::ScopedEnvironmentVariable login("XDG_SESSION_ID", ownLogin);
    test::ScopedEnvironmentVariable bus("DBUS_SESSION_BUS_ADDRESS", ownBus);
    Workspace session{std::make_shared<SessionProcessTable>(),
                      std::make_shared<DetachedProgramStarter>(), iconsFolder};

    // Another user must be able to run the copy.
    fs::path zoom = sandbox_.path() / "bin/zoom";
    fs::create_directories(zoom.parent_path());
    fs::copy_file("/bin/sleep", zoom);
    // Group and others get read and execute on both folders so user 65534 can reach and run the
    // copy.
    for (const auto& folder : {sandbox_.path(), zoom.parent_path()})
        fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read |
                                    fs::perms::others_exec);
    const std::string otherBus = "unix:path=/run/user/4242/bus";
    struct Case {
        const char* what;
        bool otherUser;
        std::string login, bus; // empty: not set
        bool listed;
    };
    // Together the cases show the rule: a program counts when its login matches, or when it has no
    // login and its bus matches or neither is set, and never when another user runs it.
    const std::vector<Case> cases{
        {"this session", false, ownLogin, ownBus, true},
        {"no session named", false, "", "", true},
        {"same login, other bus", false, ownLogin, otherBus, true},
        {"no login, same bus", false, "", ownBus, true},
        {"another user", true, ownLogin, ownBus, false},
        {"another login", false, "lmt-login-other", ownBus, false},
        {"no login, another bus", false, "", otherBus, false},
    };
    std::vector<std::unique_ptr<test::ChildProcess>> programs;
    for (const auto& c : cases) {
        std::map<std::string, std::string> environment{{"XDG_SESSION_ID", c.login},
                                                       {"DBUS_SESSION_BUS_ADDRESS", c.bus}};
        // setpriv drops to uid and gid 65534 and clears supplementary groups, then replaces itself
        // with the copy, so the child's pid becomes the program's pid.
        if (c.otherUser)
            programs.push_back(std::make_unique<test::ChildProcess>(
                "/usr/bin/setpriv",
                std::vector<std::string>{"--reuid=65534", "--regid=65534", "--clear-groups",
                                         zoom.string(), "30"},
                environment));
        else
            programs.push_back(std::make_unique<test::ChildProcess>(
                zoom, std::vector<std::string>{"30"}, environment));
    }
    // Each one has become zoom (setpriv has started it).
    auto allStarted = [&] {
        // Checking the name waits until setpriv has replaced itself; before that the pid still
        // shows setpriv.
        auto processes = ProcProcessTable().snapshot();
        return std::all_of(programs.begin(), programs.end(), [&](const auto& program) {
            return std::any_of(processes.begin(), processes.end(), [&](const ProcessInfo& p) {
                return p.pid == program->pid() && p.name == "zoom";
            });
        });
    };
    ASSERT_TRUE(test::runMainLoopUntil(allStarted, 5s));

    // One query after all have started; programs[i] pairs with cases[i] because both were filled
    // in the same order.
    auto running = session.runningApplications("us.zoom.xos");
    for (size_t i = 0; i < cases.size(); ++i) {
        bool listed = std::any_of(running.begin(), running.end(), [&](const auto& application) {
            return application.processIdentifier == programs[i]->pid();
        });
        EXPECT_EQ(listed, cases[i].listed) << cases[i].what;
    }
    struct stat owner;
    // programs[4] is the other-user case; this confirms it really runs as 65534, so its absence
    // above comes from the user check and not from a failed start.
    ASSERT_EQ(stat(("/proc/" + std::to_string(programs[4]->pid())).c_str(), &owner), 0);
    EXPECT_EQ(owner.st_uid, 65534u) << "the other user's program runs as that user";
}

TEST_F(WorkspaceTest, ObserversHearOnlyChangesOnTheMainThread) {
    table_->set({{100, 1, "obs", {}}});
    int calls = 0;
    bool onMain = true;
    // The second argument is the polling interval; the callback fires only when the listing
    // changes, not on every poll.
    auto observation = fake_.observeRunningApplications(
        [&] {
            ++calls;
            onMain = onMain && DispatchQueue::main()->isCurrent();
        },
        20ms);
    // About seven polls over the same table: the starting table is not reported as a change.
    test::runMainLoopFor(150ms);
    EXPECT_EQ(calls, 0) << "nothing changed yet";
    // Adding a program gives exactly one call, and 150 ms more without change must keep it at one.
    table_->set({{100, 1, "obs", {}}, {200, 1, "zoom", {}}});
    ASSERT_TRUE(test::runMainLoopUntil([&] { return calls == 1; }, 2s));
    test::runMainLoopFor(150ms);
    EXPECT_EQ(calls, 1);
    // Going to an empty list is a change as well.
    table_->set({});
    ASSERT_TRUE(test::runMainLoopUntil([&] { return calls == 2; }, 2s));
    EXPECT_TRUE(onMain);

    // After invalidate, later changes are not reported.
    observation->invalidate();
    table_->set({{100, 1, "obs", {}}});
    test::runMainLoopFor(150ms);
    EXPECT_EQ(calls, 2);
}

TEST_F(WorkspaceTest, IconsComeFromTheBundleOrByKind) {
    // A bundle with no CFBundleIconFile gets the generic application icon.
    fs::path plain = makeApp(sandbox_.home() / "Applications/Plain.app", "lumetra.plain");
    fs::path plugin = sandbox_.root() / "Library/CoreMediaIO/Plug-Ins/DAL/X.plugin";
    fs::create_directories(plugin);
    std::ofstream(sandbox_.home() / "file.txt") << "x";
    EXPECT_EQ(fake_.iconForFile(plain), iconsFolder / "GenericApplicationIcon.png");
    EXPECT_EQ(fake_.iconForFile(plugin), iconsFolder / "GenericPluginIcon.png");
    EXPECT_EQ(fake_.iconForFile(sandbox_.home()), iconsFolder / "GenericFolderIcon.png");
    EXPECT_EQ(fake_.iconForFile(sandbox_.home() / "file.txt"),
              iconsFolder / "GenericDocumentIcon.png");
    EXPECT_EQ(fake_.iconForFileType(Workspace::pluginBundleType),
              iconsFolder / "GenericPluginIcon.png");
    // Every generic icon name Workspace can answer with must exist in the shipped folder.
    for (const auto& name : Workspace::genericIconNames())
        EXPECT_TRUE(fs::exists(iconsFolder / name)) << name;

    // With no icons in its folder, the type lookup answers nothing instead of a path to a missing
    // file.
    Workspace bare(table_, starter_, sandbox_.path() / "no-icons");
    EXPECT_FALSE(bare.iconForFileType(Workspace::pluginBundleType));
}

TEST_F(WorkspaceTest, OpeningAnApplicationStartsItsExecutableAndReportsOnTheQueue) {
    fs::path app = makeApp(sandbox_.home() / "Applications/Opened.app", "lumetra.opened", "opened",
                           "/bin/true");
    // The outer optional tells whether the report arrived, the inner one whether it carried an
    // error.
    std::optional<std::optional<Error>> outcome;
    bool onMain = false;
    auto report = [&](std::optional<Error> error) {
        onMain = DispatchQueue::main()->isCurrent();
        outcome = error;
    };
    fake_.openApplication(app, DispatchQueue::main(), report);
    // The report must be posted to the queue, never called synchronously.
    EXPECT_FALSE(outcome) << "reported before the call returned";
    ASSERT_TRUE(test::runMainLoopUntil([&] { return outcome.has_value(); }));
    EXPECT_TRUE(onMain);
    EXPECT_FALSE(*outcome);
    ASSERT_EQ(starter_->started.size(), 1u);
    // The executable is resolved from CFBundleExecutable inside Contents/MacOS.
    EXPECT_EQ(starter_->started[0].first, app / "Contents/MacOS/opened");

    outcome.reset();
    fake_.openApplication(sandbox_.home() / "Applications/Missing.app", DispatchQueue::main(),
                          report);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return outcome.has_value(); }));
    ASSERT_TRUE(*outcome);
    // A missing bundle is reported through the same callback as ENOENT.
    EXPECT_EQ((*outcome)->code, ENOENT);

    outcome.reset();
    // The starter's error code comes back unchanged as EACCES.
    starter_->failWith = std::make_error_code(std::errc::permission_denied);
    fake_.openApplication(app, DispatchQueue::main(), report);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return outcome.has_value(); }));
    ASSERT_TRUE(*outcome);
    EXPECT_EQ((*outcome)->code, EACCES);
}

TEST_F(WorkspaceTest, ARealOpenRunsTheApplicationDetached) {
    fs::path app = makeApp(sandbox_.home() / "Applications/Opened.app", "lumetra.opened.real");
    fs::path pidFile = sandbox_.path() / "opened.pid";
    fs::path executable = app / "Contents/MacOS/opened";
    // The script writes its own pid and then execs sleep, so the written pid stays the sleeping
    // process.
    std::ofstream(executable) << "#!/bin/sh\necho $$ > '" << pidFile.string()
                              << "'\nexec sleep 30\n";
    // owner_all gives the owner execute permission, which the start needs.
    fs::permissions(executable, fs::perms::owner_all);
    PropertyList info = *PropertyList::readFile(app / "Contents/Info.plist");
    info.setString("CFBundleExecutable", "opened");
    info.writeFileAtomically(app / "Contents/Info.plist");

    std::optional<std::optional<Error>> outcome;
    real_.openApplication(app, DispatchQueue::main(), [&](auto error) { outcome = error; });
    ASSERT_TRUE(test::runMainLoopUntil([&] { return outcome.has_value(); }));
    EXPECT_FALSE(*outcome);
    pid_t pid = 0;
    ASSERT_TRUE(test::runMainLoopUntil([&] {
        // A failed read stores 0, so an empty or half-written file keeps the loop waiting.
        std::ifstream(pidFile) >> pid;
        return pid > 0;
    }));
    ProcessInfo process;
    for (const auto& p : ProcProcessTable().snapshot()) {
        if (p.pid == pid)
            process = p;
    }
    // Read before the kill, since getsid fails once the process is gone.
    pid_t session = getsid(pid);
    kill(pid, SIGKILL);
    EXPECT_EQ(process.pid, pid);
    EXPECT_NE(process.parentPid, getpid());
    EXPECT_NE(session, getsid(0)) << "not in a session of its own";
}

TEST_F(WorkspaceTest, WebAddressesGoToXdgOpenAsOneArgument) {
    // The whole address goes to xdg-open as a single argument, unchanged.
    EXPECT_TRUE(fake_.openURL("https://example.com/go?location=skellar-help-uninstall"));
    ASSERT_EQ(starter_->started.size(), 1u);
    EXPECT_EQ(starter_->started[0].first.filename(), "xdg-open");
    EXPECT_EQ(starter_->started[0].second,
              std::vector<std::string>{"https://example.com/go?location=skellar-help-uninstall"});
    // An address with a leading dash, which xdg-open would read as an option, and an empty one are
    // refused without starting anything.
    EXPECT_FALSE(fake_.openURL("--help"));
    EXPECT_FALSE(fake_.openURL(""));
    EXPECT_EQ(starter_->started.size(), 1u);
}

} // namespace
} // namespace lmt

// The hand-over from the uninstaller to the installer, with the built programs:
// the uninstaller, started from Downloads, shows its location alert; its second
// button opens the installer from its SharedSupport folder and quits; the
// installer copies the uninstaller into <root>/Applications, strips the
// quarantine, removes the Downloads copy and opens the new copy, which shows
// the assistant window. Alerts are answered through LMT_ALERT_SCRIPT; windows
// are real, on a private Xvfb display.
#include "platform/foundation/StringsFile.h"
#include "platform/workspace/ProcessTable.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/PolkitEnvironment.h"
#include "tests/support/Sandbox.h"
#include "tests/support/XvfbServer.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <regex>
#include <sstream>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <thread>
#include <unistd.h>

namespace lmt {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path builtUninstaller = fs::path(LMT_PRODUCTS_DIR) / "Lumetra Skellar Uninstaller.app";
constexpr const char* uninstallerName = "Lumetra Skellar Uninstaller.app";
constexpr const char* executablePath = "Contents/MacOS/Lumetra Skellar Uninstaller";
constexpr const char* installerExecutable =
    "Contents/SharedSupport/Lumetra Skellar Installer.app/Contents/MacOS/Lumetra Skellar Installer";
constexpr const char* quarantine = "user.com.apple.quarantine";

std::string readFile(const fs::path& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Standard output of a shell command line.
std::string output(const std::string& command) {
    std::string text;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t count;
        while ((count = fread(buffer, 1, sizeof buffer, pipe)) > 0)
            text.append(buffer, count);
        pclose(pipe);
    }
    return text;
}

bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 20s) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// Processes running an executable below the folder.
std::vector<pid_t> processesBelow(const fs::path& folder) {
    std::vector<pid_t> found;
    for (const auto& process : ProcProcessTable().snapshot()) {
        auto relative = process.executable.lexically_relative(folder);
        if (!process.executable.empty() && !relative.empty() && *relative.begin() != "..")
            found.push_back(process.pid);
    }
    return found;
}

std::optional<pid_t> processRunning(const fs::path& executable) {
    for (const auto& process : ProcProcessTable().snapshot()) {
        if (process.executable == executable)
            return process.pid;
    }
    return std::nullopt;
}

// A private X display for the programs' windows, and what is shown on it.
class XvfbDisplay {
public:
    std::string start() {
        for (const char* tool : {"/usr/bin/xwininfo", "/usr/bin/xprop"}) {
            if (!fs::exists(tool))
                return std::string(tool) + " is not installed";
        }
        if (std::string error = server_.start(); !error.empty())
            return error;
        name_ = server_.display();
        return {};
    }
    void stop() { server_.stop(); }
    const std::string& name() const { return name_; }
    // What the server said, for failure messages.
    std::string log() const { return server_.log(); }

    // The process ids of the viewable top-level windows with the title.
    std::vector<pid_t> windowOwners(const std::string& title) const {
        std::vector<pid_t> owners;
        std::string tree = output("xwininfo -display " + name_ + " -root -children");
        std::regex line("(0x[0-9a-f]+) \"" + title + "\":");
        for (std::sregex_iterator match(tree.begin(), tree.end(), line), end; match != end;
             ++match) {
            std::string id = (*match)[1];
            std::string info = output("xwininfo -display " + name_ + " -id " + id);
            if (info.find("Map State: IsViewable") == std::string::npos)
                continue;
            std::string pid = output("xprop -display " + name_ + " -id " + id + " _NET_WM_PID");
            std::smatch value;
            if (std::regex_search(pid, value, std::regex("= ([0-9]+)")))
                owners.push_back(std::stoi(value[1]));
        }
        return owners;
    }

private:
    std::string name_;
    test::XvfbServer server_;
};

struct FileState {
    mode_t mode;
    time_t modified;
    bool operator==(const FileState&) const = default;
};

std::map<fs::path, FileState> states(const fs::path& bundle) {
    std::map<fs::path, FileState> result;
    for (const auto& entry : fs::recursive_directory_iterator(bundle)) {
        struct stat info;
        if (lstat(entry.path().c_str(), &info) == 0)
            result[entry.path().lexically_relative(bundle)] = {info.st_mode, info.st_mtime};
    }
    return result;
}

class InstallerHandOverTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { skipReason_ = display_.start(); }
    static void TearDownTestSuite() { display_.stop(); }

    void SetUp() override {
        if (!skipReason_.empty())
            GTEST_SKIP() << skipReason_;
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root: to run the tools directly, or to set up polkit and "
                            "switch to another user";
        ASSERT_TRUE(fs::exists(builtUninstaller / installerExecutable));
        applications = sandbox.root() / "Applications";
        fs::create_directories(applications);
        downloaded = sandbox.home() / "Downloads" / uninstallerName;
        installed = applications / uninstallerName;
        fs::create_directories(downloaded.parent_path());
        ASSERT_EQ(std::system(("cp -a '" + builtUninstaller.string() + "' '" +
                               downloaded.parent_path().string() + "/'")
                                  .c_str()),
                  0);
        // Downloaded from the internet: every file carries the quarantine.
        ASSERT_EQ(std::system(("find '" + downloaded.string() + "' -exec setfattr -n " +
                               quarantine + " -v '0081;65f0a1b2;Safari;' {} +")
                                  .c_str()),
                  0);
        script = sandbox.path() / "alert-answers";
        transcript = sandbox.path() / "alert-transcript";
        runtime = sandbox.path() / "run";
        fs::create_directories(runtime);
        fs::permissions(runtime, fs::perms::owner_all);
        std::ofstream(script).flush();
        if (asUser_) {
            // The user owns the home, the downloaded copy and the test's files;
            // the Applications folder stays root's.
            for (const auto& path : {sandbox.home(), runtime, script})
                ASSERT_EQ(std::system(("chown -R " + std::to_string(user_) + ":" +
                                       std::to_string(user_) + " '" + path.string() + "'")
                                          .c_str()),
                          0);
            for (const auto& folder : {sandbox.path(), sandbox.root()})
                fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read |
                                            fs::perms::group_exec | fs::perms::others_read |
                                            fs::perms::others_exec);
            std::ofstream(transcript).flush();
            ASSERT_EQ(chown(transcript.c_str(), user_, user_), 0);
        }
    }

    void TearDown() override {
        // The installer and the opened copy run in sessions of their own.
        for (pid_t pid : processesBelow(sandbox.path()))
            kill(pid, SIGKILL);
        waitFor([&] { return processesBelow(sandbox.path()).empty(); }, 5s);
    }

    std::unique_ptr<test::ChildProcess> startDownloadedCopy(const std::string& answers) {
        std::ofstream(script) << answers;
        std::map<std::string, std::string> environment{
            {"QT_QPA_PLATFORM", "xcb"},
            {"DISPLAY", display_.name()},
            {"XDG_RUNTIME_DIR", runtime.string()},
            {"LMT_OS_VERSION", "14.0"},
            {"LMT_ALERT_SCRIPT", script.string()},
            {"LMT_ALERT_TRANSCRIPT", transcript.string()},
            {"LMT_XATTR", ""},
            {"LMT_PRIVILEGED_LAUNCHER", launcher_}};
        if (!asUser_)
            return std::make_unique<test::ChildProcess>(downloaded / executablePath,
                                                        std::vector<std::string>{}, environment);
        return std::make_unique<test::ChildProcess>(
            "/usr/bin/setpriv",
            std::vector<std::string>{"--reuid=" + std::to_string(user_),
                                     "--regid=" + std::to_string(user_), "--clear-groups",
                                     (downloaded / executablePath).string()},
            environment);
    }

    // The installer's failure alert as the transcript writes it down.
    std::string installerFailureAlertLine() const {
        auto strings =
            StringsFile::parse(
                readFile(downloaded / fs::path(installerExecutable).parent_path().parent_path() /
                         "Resources/en.lproj/Localized.strings"))
                .value();
        // The failure text names the application being moved.
        std::string message = strings.at("GenericInstallationFailureMessage");
        message.replace(message.find("%@"), 2, "Lumetra Skellar Uninstaller");
        return "Lumetra Skellar Installer\t" + strings.at("GenericInstallationFailureTitle") +
               "\t" + message + "\t" + strings.at("OKTitle") + "\t1000\n";
    }

    std::string locationAlertLine(int response) const {
        auto strings = StringsFile::parse(readFile(builtUninstaller /
                                                   "Contents/Resources/en.lproj/Localized.strings"))
                           .value();
        return "Lumetra Skellar Uninstaller\t" +
               strings.at("UninstallMustBeInApplicationsFolderTitle") + "\t" +
               strings.at("UninstallMustBeInApplicationsFolderMessage") + "\t" +
               strings.at("CancelButtonTitle") + "|" +
               strings.at("MoveToApplicationsFolderButtonTitle") + "\t" + std::to_string(response) +
               "\n";
    }

    static inline XvfbDisplay display_;
    static inline std::string skipReason_;
    // Run as the user nobody, getting rights from polkit.
    bool asUser_ = false;
    uid_t user_ = 65534; // nobody
    std::string launcher_ = LMT_BUILD_LAUNCHER;
    test::Sandbox sandbox;
    fs::path applications, downloaded, installed, script, transcript, runtime;
};

TEST_F(InstallerHandOverTest, MovingPutsTheUninstallerInApplicationsAndOpensItThere) {
    const auto before = states(downloaded);
    auto uninstaller = startDownloadedCopy("1001\n");

    EXPECT_EQ(uninstaller->wait(20s), 0) << uninstaller->standardError();
    ASSERT_TRUE(waitFor([&] { return processRunning(installed / executablePath).has_value(); }))
        << uninstaller->standardError() << "Xvfb " << display_.name() << ": " << display_.log();
    pid_t opened = *processRunning(installed / executablePath);
    // The new copy shows the assistant: its window, owned by that process.
    EXPECT_TRUE(waitFor([&] {
        auto owners = display_.windowOwners("Lumetra Skellar Uninstaller");
        return owners == std::vector<pid_t>{opened};
    })) << uninstaller->standardError();
    // The installer has quit.
    EXPECT_TRUE(waitFor([&] {
        return !processRunning(installed / installerExecutable) &&
               !processRunning(downloaded / installerExecutable);
    }));

    // One alert in all: the first copy's, answered with its second button. The
    // installer asked nothing (no copy to replace) and the new copy is in place.
    EXPECT_EQ(readFile(transcript), locationAlertLine(1001));
    EXPECT_EQ(readFile(script), "");

    EXPECT_FALSE(fs::exists(downloaded));
    EXPECT_EQ(states(installed), before);
    for (const auto& entry : fs::recursive_directory_iterator(installed))
        EXPECT_LT(lgetxattr(entry.path().c_str(), quarantine, nullptr, 0), 0) << entry.path();
    EXPECT_LT(lgetxattr(installed.c_str(), quarantine, nullptr, 0), 0);
}

// The installer runs /usr/bin/xattr as the xattr its bundle carries: without
// it the quarantine cannot be stripped, and the installer stops there, leaving
// the copy it made and the original.
TEST_F(InstallerHandOverTest, WithoutItsXattrTheInstallerStopsBeforeRemovingTheOriginal) {
    fs::path bundledXattr = downloaded / fs::path(installerExecutable).parent_path() / "xattr";
    ASSERT_TRUE(fs::remove(bundledXattr));
    auto uninstaller = startDownloadedCopy("1001\n");

    EXPECT_EQ(uninstaller->wait(20s), 0) << uninstaller->standardError();
    EXPECT_TRUE(waitFor([&] { return processesBelow(sandbox.path()).empty(); }));
    EXPECT_EQ(readFile(transcript), locationAlertLine(1001) + installerFailureAlertLine());
    EXPECT_TRUE(fs::exists(downloaded / executablePath));
    EXPECT_TRUE(fs::exists(installed / executablePath));
    EXPECT_FALSE(processRunning(installed / executablePath));
}

TEST_F(InstallerHandOverTest, CancellingTheLocationAlertMovesNothing) {
    auto uninstaller = startDownloadedCopy("1000\n");

    EXPECT_EQ(uninstaller->wait(20s), 0) << uninstaller->standardError();
    EXPECT_EQ(readFile(transcript), locationAlertLine(1000));
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(processesBelow(sandbox.path()).empty());
    EXPECT_TRUE(fs::exists(downloaded / executablePath));
    EXPECT_FALSE(fs::exists(installed));
}

// As a user who is not root: the installer gets its rights from polkit and the
// tools run as root through pkexec and the privileged launcher.
class InstallerHandOverAsUserTest : public InstallerHandOverTest {
protected:
    static void SetUpTestSuite() {
        InstallerHandOverTest::SetUpTestSuite();
        if (skipReason_.empty())
            skipReason_ = polkit_.setUp();
    }
    static void TearDownTestSuite() {
        polkit_.tearDown();
        InstallerHandOverTest::TearDownTestSuite();
    }
    void SetUp() override {
        asUser_ = true;
        InstallerHandOverTest::SetUp();
    }

    static inline test::PolkitEnvironment polkit_{test::PolkitEnvironment::grantingOnly("nobody"),
                                                  LMT_BUILD_POLICY_FILE};
};

TEST_F(InstallerHandOverAsUserTest, TheCopyIntoRootsFolderIsMadeWithRightsFromPolkit) {
    const auto before = states(downloaded);
    auto uninstaller = startDownloadedCopy("1001\n");

    EXPECT_EQ(uninstaller->wait(20s), 0) << uninstaller->standardError();
    ASSERT_TRUE(waitFor([&] { return processRunning(installed / executablePath).has_value(); }))
        << uninstaller->standardError() << "Xvfb " << display_.name() << ": " << display_.log();
    pid_t opened = *processRunning(installed / executablePath);
    EXPECT_TRUE(waitFor([&] {
        return display_.windowOwners("Lumetra Skellar Uninstaller") == std::vector<pid_t>{opened};
    }));
    struct stat process;
    ASSERT_EQ(stat(("/proc/" + std::to_string(opened)).c_str(), &process), 0);
    EXPECT_EQ(process.st_uid, 65534u);

    EXPECT_EQ(readFile(transcript), locationAlertLine(1001));
    EXPECT_FALSE(fs::exists(downloaded));
    // Kept as they were, the user's ownership included, in a folder only root
    // may write to.
    EXPECT_EQ(states(installed), before);
    struct stat copy;
    ASSERT_EQ(stat((installed / executablePath).c_str(), &copy), 0);
    EXPECT_EQ(copy.st_uid, 65534u);
    EXPECT_EQ(fs::status(applications).permissions() & fs::perms::others_write, fs::perms::none);
}

// What polkit needs missing, or polkit saying no: the first is a failure the
// installer reports and quits on; the second is the user's refusal, after which
// the downloaded copy opens again (and is told to stay where it is).
TEST_F(InstallerHandOverAsUserTest, AMissingLauncherFailsAndAPolkitRefusalReopensTheOriginal) {
    const struct {
        const char* name;
        uid_t user;
        std::string launcher;
        std::string answers;
        std::function<std::string()> transcript;
    } cases[] = {
        {"launcher missing", 65534, (sandbox.path() / "no-launcher").string(), "1001\n",
         [&] { return locationAlertLine(1001) + installerFailureAlertLine(); }},
        {"polkit refusing (daemon: no rule grants it, no agent to ask)", 1, LMT_BUILD_LAUNCHER,
         "1001\n1000\n", [&] { return locationAlertLine(1001) + locationAlertLine(1000); }},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        user_ = testCase.user;
        launcher_ = testCase.launcher;
        SetUp();
        auto uninstaller = startDownloadedCopy(testCase.answers);

        EXPECT_EQ(uninstaller->wait(20s), 0) << uninstaller->standardError();
        EXPECT_TRUE(waitFor([&] { return processesBelow(sandbox.path()).empty(); }));
        EXPECT_EQ(readFile(transcript), testCase.transcript());
        EXPECT_EQ(readFile(script), "");
        EXPECT_TRUE(fs::exists(downloaded / executablePath));
        EXPECT_FALSE(fs::exists(installed));
        TearDown();
    }
}

} // namespace
} // namespace lmt

// The privileged path of a user who is not root, for real: a system bus, polkitd,
// our action installed where polkitd reads it and a rule that answers for three
// test users. The probe runs as each user (setpriv) and reports what it got.
//
// Needs root (to install the action and rule, and to switch users) and polkitd;
// it starts the system bus and polkitd when they are not running and stops what
// it started. Everything it adds to /usr/share/polkit-1 and /etc/polkit-1 is
// removed at the end.
#include "platform/security/AuthorizationServices.h"
#include "platform/security/PolkitCommands.h"
#include "platform/security/Subprocess.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <systemd/sd-bus.h>
#include <thread>
#include <unistd.h>

namespace lmt {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path polkitd = "/usr/lib/polkit-1/polkitd";
const fs::path installedAction = "/usr/share/polkit-1/actions/lumetra.skellar.policy";
const fs::path testRule = "/etc/polkit-1/rules.d/00-lumetra-test.rules";
const fs::path busPidFile = "/run/dbus/pid";
const fs::path busSocket = "/run/dbus/system_bus_socket";

// nobody is granted, daemon refused, bin must authenticate (and has no agent).
constexpr const char* ruleText = R"(polkit.addRule(function(action, subject) {
    if (action.id != "lumetra.skellar.run-as-administrator")
        return polkit.Result.NOT_HANDLED;
    if (subject.user == "nobody")
        return polkit.Result.YES;
    if (subject.user == "daemon")
        return polkit.Result.NO;
    if (subject.user == "bin")
        return polkit.Result.AUTH_ADMIN;
    return polkit.Result.NOT_HANDLED;
});
)";

std::string readFile(const fs::path& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Runs argv, returns its standard output and sets exitCode.
std::string capture(const std::vector<std::string>& argv, int* exitCode) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0)
        return {};
    pid_t pid = -1;
    int error = Subprocess::spawn(argv, ends[1], &pid);
    close(ends[1]);
    std::string output;
    char buffer[4096];
    ssize_t count;
    while (error == 0 && (count = read(ends[0], buffer, sizeof(buffer))) > 0)
        output.append(buffer, static_cast<size_t>(count));
    close(ends[0]);
    *exitCode = error == 0 ? Subprocess::waitForExit(pid) : -1;
    return output;
}

bool nameHasOwner(const char* name) {
    sd_bus* bus = nullptr;
    if (sd_bus_open_system(&bus) < 0)
        return false;
    sd_bus_message* reply = nullptr;
    int owned = 0;
    bool ok = sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                 "org.freedesktop.DBus", "NameHasOwner", nullptr, &reply, "s",
                                 name) >= 0 &&
              sd_bus_message_read(reply, "b", &owned) >= 0;
    sd_bus_message_unref(reply);
    sd_bus_unref(bus);
    return ok && owned;
}

template <typename Condition> bool waitFor(Condition condition) {
    for (auto deadline = std::chrono::steady_clock::now() + 10s;
         std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(50ms)) {
        if (condition())
            return true;
    }
    return false;
}

class PolkitTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (geteuid() != 0) {
            skipReason = "needs root to install the polkit action and rule and to switch users";
            return;
        }
        for (const char* needed :
             {"/usr/lib/polkit-1/polkitd", PolkitCommands::pkexecPath, PolkitCommands::pkcheckPath,
              "/usr/bin/setpriv", "/usr/bin/dbus-daemon"}) {
            if (!fs::exists(needed)) {
                skipReason = std::string(needed) + " is not installed";
                return;
            }
        }
        if (fs::exists(installedAction) &&
            readFile(installedAction) != readFile(LMT_BUILD_POLICY_FILE)) {
            skipReason = "another lumetra.skellar.policy is installed; not replacing it";
            return;
        }
        fs::copy_file(LMT_BUILD_POLICY_FILE, installedAction, fs::copy_options::overwrite_existing);
        std::ofstream(testRule) << ruleText;

        if (!nameHasOwner("org.freedesktop.DBus")) {
            fs::create_directories("/run/dbus");
            // Left behind by a bus that was killed; dbus-daemon refuses to start over it.
            fs::remove(busPidFile);
            fs::remove(busSocket);
            int exitCode = -1;
            std::string pid =
                capture({"/usr/bin/dbus-daemon", "--system", "--fork", "--print-pid=1"}, &exitCode);
            busPid = std::atoi(pid.c_str());
            ASSERT_EQ(exitCode, 0);
            ASSERT_GT(busPid, 0);
            ASSERT_TRUE(waitFor([] { return nameHasOwner("org.freedesktop.DBus"); }));
        }
        bool reusedPolkitd = nameHasOwner("org.freedesktop.PolicyKit1");
        if (!reusedPolkitd) {
            ASSERT_EQ(Subprocess::spawn({polkitd, "--no-debug"}, -1, &polkitdPid), 0);
            ASSERT_TRUE(waitFor([] { return nameHasOwner("org.freedesktop.PolicyKit1"); }));
        }
        // A polkitd that was already running picks up the action and rule by itself.
        ASSERT_TRUE(waitFor([] {
            int exitCode = -1;
            capture({"/usr/bin/pkaction", "--action-id", PolkitCommands::actionId}, &exitCode);
            return exitCode == 0;
        }));
        if (reusedPolkitd)
            std::this_thread::sleep_for(1s);
    }

    static void TearDownTestSuite() {
        if (polkitdPid > 0) {
            kill(polkitdPid, SIGTERM);
            Subprocess::waitForExit(polkitdPid);
        }
        if (busPid > 0) {
            kill(busPid, SIGTERM);
            waitFor([] { return kill(busPid, 0) != 0; });
            fs::remove(busPidFile);
            fs::remove(busSocket);
        }
        if (skipReason.empty()) {
            fs::remove(testRule);
            fs::remove(installedAction);
        }
    }

    void SetUp() override {
        if (!skipReason.empty())
            GTEST_SKIP() << skipReason;
    }

    // The probe's "key=value" lines, run as uid in a directory every user can enter.
    static std::multimap<std::string, std::string> probe(int uid,
                                                         const std::vector<std::string>& args) {
        fs::path directory = fs::temp_directory_path() / ("lmt-polkit-" + std::to_string(getpid()));
        fs::create_directories(directory);
        fs::permissions(directory, fs::perms::owner_all | fs::perms::group_read |
                                       fs::perms::group_exec | fs::perms::others_read |
                                       fs::perms::others_exec);
        fs::path previous = fs::current_path();
        fs::current_path(directory);
        setenv("LMT_PRIVILEGED_LAUNCHER", LMT_BUILD_LAUNCHER, 1);
        std::vector<std::string> argv{"/usr/bin/setpriv",
                                      "--reuid=" + std::to_string(uid),
                                      "--regid=" + std::to_string(uid),
                                      "--clear-groups",
                                      POLKIT_PROBE,
                                      PRINT_ARGUMENTS_TOOL};
        argv.insert(argv.end(), args.begin(), args.end());
        int exitCode = -1;
        std::istringstream output(capture(argv, &exitCode));
        unsetenv("LMT_PRIVILEGED_LAUNCHER");
        fs::current_path(previous);

        std::multimap<std::string, std::string> results;
        results.emplace("cwd", directory.string());
        results.emplace("probe-exit", std::to_string(exitCode));
        for (std::string line; std::getline(output, line);) {
            size_t equals = line.find('=');
            if (equals != std::string::npos)
                results.emplace(line.substr(0, equals), line.substr(equals + 1));
        }
        fs::remove(directory);
        return results;
    }

    static std::vector<std::string> values(const std::multimap<std::string, std::string>& results,
                                           const std::string& key) {
        std::vector<std::string> found;
        auto [begin, end] = results.equal_range(key);
        for (auto it = begin; it != end; ++it)
            found.push_back(it->second);
        return found;
    }

    static inline std::string skipReason;
    static inline pid_t busPid = -1;
    static inline pid_t polkitdPid = -1;
};

std::string status(OSStatus value) {
    return std::to_string(value);
}

TEST_F(PolkitTest, UsersAreAnsweredByPolkitAndGrantedToolsRunAsRoot) {
    const std::vector<std::string> arguments{"two words", "it's \"quoted\"", "a;b", "--help"};
    {
        SCOPED_TRACE("nobody: granted");
        auto results = probe(65534, arguments);
        ASSERT_EQ(values(results, "probe-exit"), std::vector<std::string>{"0"});
        EXPECT_EQ(values(results, "uid"), std::vector<std::string>{"65534"});
        EXPECT_EQ(values(results, "obtain"), std::vector<std::string>{"0"});
        EXPECT_EQ(values(results, "silent"), std::vector<std::string>{"0"});
        EXPECT_EQ(values(results, "execute"), std::vector<std::string>{"0"});
        EXPECT_EQ(values(results, "exit"), std::vector<std::string>{"0"});
        // The tool ran as root, in the caller's directory, with every argument whole.
        std::vector<std::string> expected{"0", values(results, "cwd")[0]};
        expected.insert(expected.end(), arguments.begin(), arguments.end());
        EXPECT_EQ(values(results, "field"), expected);
        // And through the task runner, whose child is the same process pkexec became.
        EXPECT_EQ(values(results, "task-launch"), std::vector<std::string>{"0"});
        EXPECT_EQ(values(results, "task-exit"), std::vector<std::string>{"0"});
        EXPECT_EQ(values(results, "task-field"), expected);
    }
    {
        SCOPED_TRACE("daemon: refused");
        auto results = probe(1, arguments);
        EXPECT_EQ(values(results, "uid"), std::vector<std::string>{"1"});
        EXPECT_EQ(values(results, "obtain"),
                  std::vector<std::string>{status(AuthorizationStatus::denied)});
        EXPECT_EQ(values(results, "silent"),
                  std::vector<std::string>{status(AuthorizationStatus::denied)});
        EXPECT_TRUE(values(results, "execute").empty());
    }
    {
        SCOPED_TRACE("bin: must authenticate, no agent to ask");
        auto results = probe(2, arguments);
        EXPECT_EQ(values(results, "uid"), std::vector<std::string>{"2"});
        EXPECT_EQ(values(results, "obtain"),
                  std::vector<std::string>{status(AuthorizationStatus::denied)});
        EXPECT_EQ(values(results, "silent"),
                  std::vector<std::string>{status(AuthorizationStatus::interactionNotAllowed)});
        EXPECT_TRUE(values(results, "execute").empty());
    }
}

} // namespace
} // namespace lmt

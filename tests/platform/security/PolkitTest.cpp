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
#include "tests/support/PolkitEnvironment.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <unistd.h>

namespace lmt {
namespace {
namespace fs = std::filesystem;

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

class PolkitTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        skipReason = polkit.unmetPrerequisites();
        if (skipReason.empty())
            startFailure = polkit.start();
    }
    static void TearDownTestSuite() { polkit.tearDown(); }

    void SetUp() override {
        if (!skipReason.empty())
            GTEST_SKIP() << skipReason;
        ASSERT_TRUE(startFailure.empty()) << startFailure;
    }

    // The probe's "key=value" lines, run as uid in a directory every user can enter.
    static std::multimap<std::string, std::string>
    probe(int uid, const std::vector<std::string>& args,
          const std::string& launcher = LMT_BUILD_LAUNCHER) {
        fs::path directory = fs::temp_directory_path() / ("lmt-polkit-" + std::to_string(getpid()));
        fs::create_directories(directory);
        fs::permissions(directory, fs::perms::owner_all | fs::perms::group_read |
                                       fs::perms::group_exec | fs::perms::others_read |
                                       fs::perms::others_exec);
        fs::path previous = fs::current_path();
        fs::current_path(directory);
        setenv("LMT_PRIVILEGED_LAUNCHER", launcher.c_str(), 1);
        std::vector<std::string> argv{"/usr/bin/setpriv",
                                      "--reuid=" + std::to_string(uid),
                                      "--regid=" + std::to_string(uid),
                                      "--clear-groups",
                                      POLKIT_PROBE,
                                      PRINT_ARGUMENTS_TOOL};
        argv.insert(argv.end(), args.begin(), args.end());
        int exitCode = -1;
        std::istringstream output(test::PolkitEnvironment::capture(argv, &exitCode));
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

    static inline test::PolkitEnvironment polkit{ruleText, LMT_BUILD_POLICY_FILE};
    static inline std::string skipReason;
    static inline std::string startFailure;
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
        EXPECT_TRUE(values(results, "log").empty());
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

// Without the launcher polkit cannot be asked for our action: that is no
// refusal of the user's, and the log says what is missing.
TEST_F(PolkitTest, AMissingLauncherIsAFailureNamedInTheLogNotARefusal) {
    const std::string launcher = "/nonexistent/lmt-privileged-launcher";
    auto results = probe(65534, {"x"}, launcher);
    EXPECT_EQ(values(results, "uid"), std::vector<std::string>{"65534"});
    EXPECT_EQ(values(results, "obtain"),
              std::vector<std::string>{status(AuthorizationStatus::internal)});
    EXPECT_TRUE(values(results, "execute").empty());
    const std::string line = "Administrator rights cannot be asked for: the privileged launcher " +
                             launcher + " is missing.";
    // Once for the interactive request, once for the silent one.
    EXPECT_EQ(values(results, "log"), (std::vector<std::string>{line, line}));
}

} // namespace
} // namespace lmt

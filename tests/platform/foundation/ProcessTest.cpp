#include "platform/foundation/ProcessLauncher.h"
#include "platform/foundation/Task.h"
#include "tests/support/TemporaryFolder.h"

#include <chrono>
#include <csignal>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <thread>
#include <unistd.h>

namespace lmt {
namespace {
namespace fs = std::filesystem;

using test::TemporaryFolder;

std::string readFile(const fs::path& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(TaskTest, ExitCodesAndSignalsAreReportedApart) {
    struct Case {
        std::string script;
        Task::TerminationReason reason;
        int status;
    };
    for (const Case& c :
         {Case{"exit 0", Task::TerminationReason::exit, 0},
          Case{"exit 3", Task::TerminationReason::exit, 3},
          Case{"exit 255", Task::TerminationReason::exit, 255},
          Case{"kill -TERM $$", Task::TerminationReason::uncaughtSignal, SIGTERM}}) {
        Task task("/bin/sh", {"-c", c.script});
        ASSERT_FALSE(task.launch()) << c.script;
        EXPECT_GT(task.processIdentifier(), 0);
        task.waitUntilExit();
        EXPECT_FALSE(task.isRunning());
        EXPECT_EQ(task.terminationReason(), c.reason) << c.script;
        EXPECT_EQ(task.terminationStatus(), c.status) << c.script;
    }
}

TEST(TaskTest, ArgumentsReachTheProgramUntouched) {
    TemporaryFolder folder;
    fs::path out = folder.path() / "args";
    std::vector<std::string> arguments{"-c",
                                       "printf '%s\\n' \"$@\" > \"$0\"",
                                       out.string(),
                                       "with space",
                                       "it's \"quoted\"",
                                       "-rf",
                                       "$HOME",
                                       "*"};
    Task task("/bin/sh", arguments);
    ASSERT_FALSE(task.launch());
    task.waitUntilExit();
    EXPECT_EQ(task.terminationStatus(), 0);
    EXPECT_EQ(readFile(out), "with space\nit's \"quoted\"\n-rf\n$HOME\n*\n");
}

TEST(TaskTest, AProgramThatCannotStartIsALaunchError) {
    TemporaryFolder folder;
    Task missing(folder.path() / "missing", {});
    EXPECT_EQ(missing.launch(), std::make_error_code(std::errc::no_such_file_or_directory));
    std::ofstream(folder.path() / "plain") << "#!/bin/sh\n";
    Task notExecutable(folder.path() / "plain", {});
    EXPECT_EQ(notExecutable.launch(), std::make_error_code(std::errc::permission_denied));
    notExecutable.waitUntilExit(); // never launched: returns at once
    EXPECT_FALSE(notExecutable.isRunning());
}

TEST(ProcessLauncherTest, TheProgramRunsInASessionOfItsOwn) {
    std::error_code error;
    pid_t pid = ProcessLauncher::launchDetached("/bin/sleep", {"30"}, error);
    ASSERT_FALSE(error);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(kill(pid, 0), 0);
    EXPECT_NE(getsid(pid), getsid(0));
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::string afterName = text.substr(text.rfind(')') + 2);
    pid_t parent = std::stoi(afterName.substr(2));
    EXPECT_NE(parent, getpid());
    kill(pid, SIGKILL);
}

TEST(ProcessLauncherTest, AnExecFailureIsReported) {
    std::error_code error;
    EXPECT_EQ(ProcessLauncher::launchDetached("/nonexistent/program", {}, error), -1);
    EXPECT_EQ(error, std::make_error_code(std::errc::no_such_file_or_directory));
}

} // namespace
} // namespace lmt

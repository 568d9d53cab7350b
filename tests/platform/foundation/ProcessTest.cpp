/*
 * Tests Task, which launches a program with an argument list, and ProcessLauncher, which starts a
 * program detached from this process. Each Task is built, optionally given its standard input or
 * output, and launched. launch returns an error_code that is empty on success. The test then waits
 * with waitUntilExit before reading the termination reason, status and exit code. The tests cover
 * exit codes versus signals, descriptor redirection, detaching, arguments passed without shell
 * expansion, and start-up failures reported as launch errors.
 */
#include "platform/foundation/ProcessLauncher.h"
#include "platform/foundation/Task.h"
#include "tests/support/TemporaryFolder.h"

#include <chrono>
#include <csignal>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace lmt {
namespace {
namespace fs = std::filesystem;

using test::TemporaryFolder;

// Reads the whole file as text; a file that failed to open yields an empty string.
std::string readFile(const fs::path& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(TaskTest, ExitCodesAndSignalsAreReportedApart) {
    struct Case {
        std::string script;
        Task::TerminationReason reason;
        int status;
        int exitCode;
    };
    // For the signal case, terminationStatus holds the bare signal number, while exitCode gives
    // the shell-style 128 plus the signal, for example 128 + 15 = 143 for SIGTERM.
    for (const Case& c :
         {Case{"exit 0", Task::TerminationReason::exit, 0, 0},
          Case{"exit 3", Task::TerminationReason::exit, 3, 3},
          Case{"exit 255", Task::TerminationReason::exit, 255, 255},
          Case{"kill -TERM $$", Task::TerminationReason::uncaughtSignal, SIGTERM, 128 + SIGTERM}}) {
        Task task("/bin/sh", {"-c", c.script});
        ASSERT_FALSE(task.launch()) << c.script;
        EXPECT_GT(task.processIdentifier(), 0);
        task.waitUntilExit();
        EXPECT_FALSE(task.isRunning());
        EXPECT_EQ(task.terminationReason(), c.reason) << c.script;
        EXPECT_EQ(task.terminationStatus(), c.status) << c.script;
        EXPECT_EQ(task.exitCode(), c.exitCode) << c.script;
    }
}

// The test program's own standard input is a pipe holding a line while the
// child runs, so a child that inherits it reads the line.
TEST(TaskTest, StandardInputAndOutputGoWhereTheyAreSet) {
    // Runs once with the inherited pipe as input, expecting "read line". It runs again with the
    // null device, where read hits end of file and the script prints "nothing".
    for (bool nullInput : {false, true}) {
        int input[2];
        int output[2];
        ASSERT_EQ(pipe(input), 0);
        ASSERT_EQ(pipe(output), 0);
        // The line is written and the write end is closed before launch, so the child reads the
        // line and then sees end of file instead of blocking.
        ASSERT_EQ(write(input[1], "line\n", 5), 5);
        close(input[1]);
        // The test's own standard input is saved and pointed at the pipe so that the child can
        // inherit it; it is restored right after launch.
        int savedInput = dup(STDIN_FILENO);
        dup2(input[0], STDIN_FILENO);
        close(input[0]);

        Task task("/bin/sh", {"-c", "if read l; then echo \"read $l\"; else echo nothing; fi"});
        if (nullInput)
            task.setStandardInputToNullDevice();
        task.setStandardOutput(output[1]);
        std::error_code error = task.launch();
        // The parent's copy of the write end must be closed here, or the read loop would never see
        // end of file after the child exits.
        close(output[1]);
        dup2(savedInput, STDIN_FILENO);
        close(savedInput);
        ASSERT_FALSE(error);
        std::string text;
        char buffer[64];
        // Reads until end of file, which arrives only once the child and every other holder of the
        // write end have closed it.
        for (ssize_t count; (count = read(output[0], buffer, sizeof buffer)) > 0;)
            text.append(buffer, static_cast<size_t>(count));
        close(output[0]);
        task.waitUntilExit();
        EXPECT_EQ(text, nullInput ? "nothing\n" : "read line\n") << nullInput;
    }
}

TEST(TaskTest, ADetachedChildIsLeftForItsOwnWaiter) {
    pid_t pid = 0;
    {
        Task task("/bin/sh", {"-c", "exit 7"});
        ASSERT_FALSE(task.launch());
        pid = task.processIdentifier();
        // Ended before the task goes away: a task that still owned it would reap it.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        task.detach();
    }
    int status = 0;
    // waitpid can collect the child only if the destroyed Task left it unreaped; the static
    // exitCode then decodes the raw wait status to 7.
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_EQ(Task::exitCode(status), 7);
}

TEST(TaskTest, ArgumentsReachTheProgramUntouched) {
    TemporaryFolder folder;
    fs::path out = folder.path() / "args";
    // With -c, the script comes first, $0 is set to the output path, and the remaining arguments
    // become "$@". printf writes them one per line into $0, so quotes, a leading dash, $HOME and *
    // must all arrive literally.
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
    // The file exists but carries no execute permission, so launching it gives permission_denied
    // rather than no_such_file_or_directory.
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
    // A new session shows up as a session id different from this test's own.
    EXPECT_NE(getsid(pid), getsid(0));
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The command name in /proc stat sits in parentheses and may contain spaces, so parsing starts
    // after the last ')'. A one-character state and a space follow, and then the parent pid.
    std::string afterName = text.substr(text.rfind(')') + 2);
    pid_t parent = std::stoi(afterName.substr(2));
    // The parent is not this process, so the launched program was not left as a direct child.
    EXPECT_NE(parent, getpid());
    kill(pid, SIGKILL);
}

TEST(ProcessLauncherTest, AnExecFailureIsReported) {
    std::error_code error;
    // When exec fails, the launcher returns -1 and reports the cause through error.
    EXPECT_EQ(ProcessLauncher::launchDetached("/nonexistent/program", {}, error), -1);
    EXPECT_EQ(error, std::make_error_code(std::errc::no_such_file_or_directory));
}

} // namespace
} // namespace lmt

/*
 * Tests a privileged task object that starts a tool as root under an authorization. Each test runs
 * as root against a fixed authorization policy that answers with a status the test sets and
 * records every right request. The fixture captures system log lines under a mutex and keeps each
 * task-termination notification, so tests can check what a launch logged and posted. Tests launch
 * through the plain launch, which asks the policy for the administrator right, or through
 * launchWithAuthorization with the fixture's authorization. They then wait, poll the run loop, or
 * read the tool's output pipe. Reaping is checked with a non-blocking waitpid on any child, which
 * returns -1 only once the process has no children left.
 */
#include "shared/KXPrivilegedTask.h"

#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/SystemLog.h"
#include "platform/runloop/RunLoop.h"
#include "platform/security/FixedAuthorizationPolicy.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace lmt {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The flags every plain launch is expected to pass when it asks for the right: interaction
// allowed, extended rights and pre-authorization.
constexpr AuthorizationFlags askFlags = AuthorizationFlag::interactionAllowed |
                                        AuthorizationFlag::extendRights |
                                        AuthorizationFlag::preAuthorize;

// Splits text on NUL bytes and keeps only NUL-terminated fields, so a trailing piece with no NUL
// is dropped, while two adjacent NULs give an empty field; for example "0\0/usr\0\0" yields "0",
// "/usr" and "".
std::vector<std::string> splitFields(const std::string& text) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (size_t end; (end = text.find('\0', start)) != std::string::npos; start = end + 1)
        fields.push_back(text.substr(start, end - start));
    return fields;
}

// The parent process id of a child that has not been reaped yet.
pid_t parentOf(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // The command name in parentheses may itself contain spaces or ')', so parsing starts after
    // the last ')', where the state letter and then the parent id follow.
    size_t end = stat.rfind(')');
    if (end == std::string::npos)
        return -1;
    char state;
    // Stays -1 if sscanf cannot read the parent field.
    int parent = -1;
    std::sscanf(stat.c_str() + end + 1, " %c %d", &state, &parent);
    return parent;
}

// Runs the current thread's run loop until the condition holds or time is up.
template <typename Condition> bool runUntil(Condition condition, std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    // Runs the loop in 20 ms slices that return after one source is handled, so the condition is
    // rechecked soon after each timer or event.
    while (!condition() && std::chrono::steady_clock::now() < end)
        RunLoop::current().runInMode(RunLoop::defaultMode, 20ms, true);
    // Checked once more, so a condition met during the last slice still counts as success.
    return condition();
}

class KXPrivilegedTaskTest : public ::testing::Test {
protected:
    void SetUp() override {
        // TearDown still runs after this skip, which is why it tolerates a null authorization.
        if (geteuid() != 0)
            GTEST_SKIP() << "starts tools as root directly; needs to run as root";
        // Installed first so that every right request made during the test reaches this policy and
        // is recorded.
        AuthorizationServices::setPolicy(policy);
        // Log lines can come from other threads, so they are appended under logMutex and read back
        // through logLines.
        SystemLog::setCapture([this](LogLevel, std::string_view line) {
            std::lock_guard lock(logMutex);
            log.emplace_back(line);
        });
        // A fatal assertion here ends SetUp, and gtest then does not run the test body.
        ASSERT_EQ(AuthorizationServices::create(nullptr, 0, &authorization),
                  AuthorizationStatus::success);
        ASSERT_TRUE(KXPrivilegedTask::authorizationFunctionAvailable());
        // Every termination notification posted during the test is kept, so tests can assert that
        // none was posted or inspect the one that was.
        notificationObserver = NotificationCenter::defaultCenter().addObserver(
            KXPrivilegedTaskDidTerminateNotification,
            [this](const Notification& notification) { notifications.push_back(notification); });
    }
    // Undoes SetUp so the observer, log capture and policy do not carry over into later tests.
    void TearDown() override {
        NotificationCenter::defaultCenter().removeObserver(notificationObserver);
        if (authorization != nullptr)
            AuthorizationServices::free(authorization, 0);
        SystemLog::clearCapture();
        AuthorizationServices::setPolicy(nullptr);
    }

    std::vector<std::string> logLines() {
        std::lock_guard lock(logMutex);
        return log;
    }

    // Starts out answering success; tests change the answer with setAnswer and read what was asked
    // with requests.
    std::shared_ptr<FixedAuthorizationPolicy> policy =
        std::make_shared<FixedAuthorizationPolicy>(AuthorizationStatus::success);
    AuthorizationRef authorization = nullptr;
    std::mutex logMutex;
    std::vector<std::string> log;
    std::vector<Notification> notifications;
    NotificationCenter::ObserverToken notificationObserver = 0;
};

// A default-made task has no path or arguments and takes the process's working directory; the
// three-argument form sets all three, and leaving out the directory falls back to the current one.
TEST_F(KXPrivilegedTaskTest, NewTaskIsIdleInTheCurrentDirectory) {
    auto task = KXPrivilegedTask::make();
    EXPECT_EQ(task->launchPath(), "");
    EXPECT_TRUE(task->arguments().empty());
    EXPECT_EQ(task->currentDirectoryPath(), fs::current_path().string());
    EXPECT_EQ(task->outputFileHandle(), nullptr);
    EXPECT_FALSE(task->terminationHandler());
    EXPECT_FALSE(task->isRunning());
    EXPECT_EQ(task->terminationStatus(), 0);

    auto full = KXPrivilegedTask::make("/bin/cp", {"-R", "a", "b"}, "/tmp");
    EXPECT_EQ(full->launchPath(), "/bin/cp");
    EXPECT_EQ(full->arguments(), (std::vector<std::string>{"-R", "a", "b"}));
    EXPECT_EQ(full->currentDirectoryPath(), "/tmp");
    EXPECT_EQ(KXPrivilegedTask::make("/bin/rm", {"-r"})->currentDirectoryPath(),
              fs::current_path().string());
}

TEST_F(KXPrivilegedTaskTest, DescriptionIsIdentityThenQuotedCommandLine) {
    auto task = KXPrivilegedTask::make("/bin/cp", {"-R", "a", "b"}, "/tmp");
    // The expected identity is rebuilt with the same %p format, so the task's address need not be
    // known in advance.
    char identity[64];
    std::snprintf(identity, sizeof(identity), "<KXPrivilegedTask: %p>",
                  static_cast<void*>(task.get()));
    EXPECT_EQ(task->description(), std::string(identity) + " /bin/cp '-R' 'a' 'b' (CWD:/tmp)");
}

TEST_F(KXPrivilegedTaskTest, ExitCodeAfterWaitUntilExit) {
    struct Case {
        std::vector<std::string> arguments;
        int status;
    };
    // A shell killed by a signal must report 128 plus the signal number, 137 for SIGKILL on Linux,
    // rather than 0.
    const Case cases[] = {
        {{"-c", "exit 0"}, 0},
        {{"-c", "exit 3"}, 3},
        {{"-c", "exit 255"}, 255},
        // Ended by a signal: not mistaken for success.
        {{"-c", "kill -KILL $$"}, 128 + SIGKILL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments[1]);
        auto task = KXPrivilegedTask::make("/bin/sh", c.arguments);
        ASSERT_EQ(task->launchWithAuthorization(authorization), AuthorizationStatus::success);
        EXPECT_TRUE(task->isRunning());
        task->waitUntilExit();
        EXPECT_FALSE(task->isRunning());
        EXPECT_EQ(task->terminationStatus(), c.status);
    }
    // waitUntilExit collects the status itself, so no termination notification is posted.
    EXPECT_TRUE(notifications.empty());
}

TEST_F(KXPrivilegedTaskTest, ToolOutputArgumentsDirectoryAndProcessIdentifier) {
    // Arguments with spaces, quotes, shell metacharacters, option-like words and an empty string
    // must reach the tool unchanged, showing that no shell reparses them.
    const std::vector<std::string> arguments{
        "two words", "it's \"quoted\"", "a; rm -rf /x", "$(id) `id`", "-r", "--", ""};
    auto task = KXPrivilegedTask::make(PRINT_ARGUMENTS_TOOL, arguments, "/usr/share");
    const fs::path before = fs::current_path();
    ASSERT_EQ(task->launchWithAuthorization(authorization), AuthorizationStatus::success);
    // The tool must start in its own directory without moving the test process's working
    // directory.
    EXPECT_EQ(fs::current_path(), before);
    // The process identifier names our own unreaped child.
    ASSERT_GT(task->processIdentifier(), 0);
    EXPECT_EQ(parentOf(task->processIdentifier()), getpid());
    ASSERT_NE(task->outputFileHandle(), nullptr);
    // The pipe is read to end of file before waiting, so the tool cannot stall on a full pipe
    // while the test waits for it.
    std::vector<std::string> fields = splitFields(task->outputFileHandle()->readDataToEndOfFile());
    task->waitUntilExit();
    EXPECT_EQ(task->terminationStatus(), 0);
    // The tool writes two leading fields, checked as "0" and its working directory, and then one
    // field per argument.
    ASSERT_EQ(fields.size(), arguments.size() + 2);
    EXPECT_EQ(fields[0], "0");
    EXPECT_EQ(fields[1], "/usr/share");
    EXPECT_EQ(std::vector<std::string>(fields.begin() + 2, fields.end()), arguments);
    // Reaped: nothing is left for anyone else to wait for.
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
}

TEST_F(KXPrivilegedTaskTest, WorkingDirectoryIsTheSameAfterEveryLaunch) {
    const fs::path before = fs::current_path();
    struct Case {
        const char* name;
        std::string tool;
        std::string directory;
        OSStatus answer;
        OSStatus status;
    };
    // Every outcome (started, tool missing, directory missing, or right refused) must leave the
    // working directory as it was and leave no unreaped child.
    const Case cases[] = {
        {"started", "/bin/true", "/", AuthorizationStatus::success, AuthorizationStatus::success},
        {"missing tool", "/nonexistent/tool", "/", AuthorizationStatus::success,
         AuthorizationStatus::toolExecuteFailure},
        {"missing directory", "/bin/true", "/nonexistent/directory", AuthorizationStatus::success,
         AuthorizationStatus::toolExecuteFailure},
        {"right refused", "/bin/true", "/", AuthorizationStatus::denied,
         AuthorizationStatus::denied},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        policy->setAnswer(c.answer);
        auto task = KXPrivilegedTask::make(c.tool, {}, c.directory);
        // A refused right comes back as the policy's own answer, while a missing tool or directory
        // comes back as toolExecuteFailure.
        EXPECT_EQ(task->launch(), c.status);
        EXPECT_EQ(fs::current_path(), before);
        EXPECT_EQ(task->isRunning(), c.status == AuthorizationStatus::success);
        if (task->isRunning())
            task->waitUntilExit();
    }
    // With no children left at all, waitpid returns -1 rather than 0.
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1) << "a failed launch left a child behind";
}

TEST_F(KXPrivilegedTaskTest, LaunchAsksForTheAdministratorRightForTheTool) {
    auto task = KXPrivilegedTask::make("/bin/sh", {"-c", "exit 7"});
    ASSERT_EQ(task->launch(), AuthorizationStatus::success);
    task->waitUntilExit();
    EXPECT_EQ(task->terminationStatus(), 7);
    // One launch makes exactly one right request, and its value names the tool being run.
    auto requests = policy->requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].right.name, "system.privilege.admin");
    EXPECT_EQ(requests[0].right.value, "/bin/sh");
    EXPECT_EQ(requests[0].flags, askFlags);
}

TEST_F(KXPrivilegedTaskTest, RefusedOrCancelledAuthorizationStartsNothingAndLogsNothing) {
    // Neither a denial nor a cancellation writes a log line, starts a process or opens an output
    // handle, and launch passes the policy's answer straight back.
    for (OSStatus answer : {AuthorizationStatus::denied, AuthorizationStatus::canceled}) {
        SCOPED_TRACE(answer);
        policy->setAnswer(answer);
        auto task = KXPrivilegedTask::make("/bin/true");
        EXPECT_EQ(task->launch(), answer);
        EXPECT_FALSE(task->isRunning());
        EXPECT_EQ(task->outputFileHandle(), nullptr);
        EXPECT_EQ(task->processIdentifier(), 0);
    }
    EXPECT_TRUE(logLines().empty());
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
}

TEST_F(KXPrivilegedTaskTest, LaunchIsRefusedOnlyWhileRunning) {
    auto task = KXPrivilegedTask::make("/bin/sh", {"-c", "exit 4"});
    ASSERT_EQ(task->launchWithAuthorization(authorization), AuthorizationStatus::success);
    pid_t first = task->processIdentifier();
    auto firstOutput = task->outputFileHandle();

    // A launch while running still returns success, but it only logs the already-running line and
    // keeps the first process and output handle.
    EXPECT_EQ(task->launchWithAuthorization(authorization), AuthorizationStatus::success);
    EXPECT_EQ(task->launch(), AuthorizationStatus::success);
    EXPECT_EQ(logLines(),
              std::vector<std::string>(2, "Task already running: " + task->description()));
    EXPECT_EQ(task->processIdentifier(), first);
    EXPECT_EQ(task->outputFileHandle(), firstOutput);
    task->waitUntilExit();
    EXPECT_EQ(task->terminationStatus(), 4);
    // Only the first child ever existed, and waitUntilExit reaped it.
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1) << "the refused launches started a child";

    // After the end a new launch replaces the previous values.
    task->setArguments({"-c", "exit 5"});
    ASSERT_EQ(task->launchWithAuthorization(authorization), AuthorizationStatus::success);
    EXPECT_NE(task->processIdentifier(), first);
    EXPECT_NE(task->outputFileHandle(), firstOutput);
    task->waitUntilExit();
    EXPECT_EQ(task->terminationStatus(), 5);
}

TEST_F(KXPrivilegedTaskTest, WaitOnATaskThatIsNotRunningOnlyLogs) {
    auto task = KXPrivilegedTask::make("/bin/true");
    // Waiting without a launch returns at once, logs one not-running line naming the task, and
    // leaves the status at 0.
    task->waitUntilExit();
    char identity[64];
    std::snprintf(identity, sizeof(identity), "<KXPrivilegedTask: %p>",
                  static_cast<void*>(task.get()));
    EXPECT_EQ(logLines(),
              std::vector<std::string>{"Task " + std::string(identity) + " is not running"});
    EXPECT_EQ(task->terminationStatus(), 0);
}

TEST_F(KXPrivilegedTaskTest, PollPostsTheNotificationAndCallsTheHandlerOnce) {
    auto task = KXPrivilegedTask::make("/bin/sh", {"-c", "exit 3"});
    int handlerCalls = 0;
    bool runningInHandler = true;
    int statusInHandler = -1;
    // The handler records whether the task was still running and what status it had at the moment
    // it was called.
    task->setTerminationHandler([&](const std::shared_ptr<KXPrivilegedTask>& ended) {
        ++handlerCalls;
        runningInHandler = ended->isRunning();
        statusInHandler = ended->terminationStatus();
        // The notification came first.
        EXPECT_EQ(notifications.size(), 1u);
    });
    ASSERT_EQ(task->launchWithAuthorization(authorization), AuthorizationStatus::success);
    std::weak_ptr<KXPrivilegedTask> weak = task;
    // Dropped by its creator, the task lives on through its timer.
    task.reset();
    ASSERT_TRUE(runUntil([&] { return handlerCalls > 0; }, 5s));
    // More polls would have come by now if the timer were still alive.
    runUntil([] { return false; }, 200ms);
    EXPECT_EQ(handlerCalls, 1);
    EXPECT_FALSE(runningInHandler);
    EXPECT_EQ(statusInHandler, 3);
    ASSERT_EQ(notifications.size(), 1u);
    EXPECT_EQ(notifications[0].name, "KXPrivilegedTaskDidTerminateNotification");
    EXPECT_EQ(notifications[0].object, weak.lock());
    // Clearing the stored notification first drops any reference it holds to the task, so the
    // expiry check sees only whether the timer let go.
    notifications.clear();
    EXPECT_TRUE(weak.expired()) << "the timer still holds the task";
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
}

TEST_F(KXPrivilegedTaskTest, NothingIsPostedAfterWaitUntilExit) {
    auto task = KXPrivilegedTask::make("/bin/sh", {"-c", "exit 2"});
    int handlerCalls = 0;
    task->setTerminationHandler([&](const auto&) { ++handlerCalls; });
    ASSERT_EQ(task->launchWithAuthorization(authorization), AuthorizationStatus::success);
    task->waitUntilExit();
    // After waitUntilExit has reaped the tool, the run loop gets 200 ms in which neither the
    // handler nor a notification may fire.
    runUntil([] { return false; }, 200ms);
    EXPECT_EQ(task->terminationStatus(), 2);
    EXPECT_EQ(handlerCalls, 0);
    EXPECT_TRUE(notifications.empty());
}

TEST_F(KXPrivilegedTaskTest, ConvenienceFormsLaunchAndWait) {
    const fs::path before = fs::current_path();
    // These forms launch and wait before returning, so the task has already finished; /bin/false
    // gives 1.
    auto plain = KXPrivilegedTask::launchedPrivilegedTaskWithLaunchPath("/bin/false");
    EXPECT_FALSE(plain->isRunning());
    EXPECT_EQ(plain->terminationStatus(), 1);
    auto withArguments =
        KXPrivilegedTask::launchedPrivilegedTaskWithLaunchPath("/bin/sh", {"-c", "exit 3"});
    EXPECT_EQ(withArguments->terminationStatus(), 3);
    auto inDirectory = KXPrivilegedTask::launchedPrivilegedTaskWithLaunchPath(
        "/bin/sh", {"-c", "test \"$(pwd)\" = /usr"}, "/usr");
    EXPECT_EQ(inDirectory->terminationStatus(), 0);
    // Each of the three forms without an authorization made its own right request.
    EXPECT_EQ(policy->requests().size(), 3u);

    auto withAuthorization = KXPrivilegedTask::launchedPrivilegedTaskWithLaunchPath(
        "/bin/sh", {"-c", "test \"$(pwd)\" = /etc && exit 9"}, "/etc", authorization);
    EXPECT_EQ(withAuthorization->terminationStatus(), 9);
    EXPECT_EQ(fs::current_path(), before);
    EXPECT_TRUE(notifications.empty());
}

// A writer thread flips both properties 20000 times between two values, and every read must equal
// one whole value, or be empty before the first write lands.
TEST_F(KXPrivilegedTaskTest, PropertyReadsNeverSeeAHalfWrittenValue) {
    auto task = KXPrivilegedTask::make();
    // Long strings need heap storage, so a torn copy would show up as a mixed or corrupt value.
    const std::vector<std::string> a(50, "first-value-long-enough-to-allocate");
    const std::vector<std::string> b(3, "second");
    std::atomic<bool> done = false;
    std::thread writer([&] {
        for (int i = 0; i < 20000; ++i) {
            task->setArguments(i % 2 ? a : b);
            task->setLaunchPath(i % 2 ? "/bin/cp-with-a-long-enough-path" : "/bin/rm");
        }
        done = true;
    });
    int mismatches = 0;
    while (!done) {
        auto seen = task->arguments();
        if (!seen.empty() && seen != a && seen != b)
            ++mismatches;
        auto path = task->launchPath();
        if (!path.empty() && path != "/bin/cp-with-a-long-enough-path" && path != "/bin/rm")
            ++mismatches;
    }
    writer.join();
    EXPECT_EQ(mismatches, 0);
}

} // namespace
} // namespace lmt

/*
 * Runs a tool as root through an execute-with-privileges function that is looked up by name at run
 * time rather than linked. launch() gets an authorization and hands it to
 * launchWithAuthorization(). That method switches into the task's directory, calls the function,
 * and records the output pipe and the child's pid. It then schedules a poll timer on the calling
 * thread's run loop. Each tick of checkTaskStatus() reaps the child without blocking, then posts a
 * notification and calls the handler. waitUntilExit() cancels the poll and blocks instead. Every
 * property except the timer is guarded by mutex_.
 */
#include "shared/KXPrivilegedTask.h"

#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/SystemLog.h"
#include "platform/foundation/Task.h"
#include "platform/runloop/RunLoop.h"
#include "platform/security/ExecuteWithPrivileges.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <dlfcn.h>
#include <fcntl.h>
#include <filesystem>
#include <sys/wait.h>
#include <unistd.h>

namespace lmt {
namespace {

// With a 50 ms period, the end of the child is seen at most about one period after it happens, and
// only while the run loop is turning.
constexpr std::chrono::milliseconds pollInterval{50};

// Filled once, when the class is first used; may be none.
ExecuteWithPrivilegesFunction executeFunction() {
    // As a function-local static, the lookup runs once under the language's thread-safe
    // initialisation. A null result is kept too, so a missing function is never looked up again.
    static const auto function = reinterpret_cast<ExecuteWithPrivilegesFunction>(
        dlsym(RTLD_DEFAULT, executeWithPrivilegesSymbol));
    return function;
}

void logUnavailable() {
    SystemLog::write("AuthorizationExecuteWithPrivileges() function not available on this system");
}

// Restores the working directory it found, even one whose path has gone.
class WorkingDirectoryGuard {
public:
    // Opening "." with O_PATH keeps a handle on the directory itself, so fchdir can return to it
    // even after its path was renamed or removed. If the open fails, previous_ is -1: enter() then
    // refuses and the destructor does nothing.
    WorkingDirectoryGuard() : previous_(open(".", O_PATH | O_DIRECTORY | O_CLOEXEC)) {}
    ~WorkingDirectoryGuard() {
        if (previous_ >= 0) {
            if (fchdir(previous_) != 0)
                SystemLog::writeError("Could not restore the working directory");
            close(previous_);
        }
    }
    // Refuses when there is no way back or no directory was named, so the tool never runs in some
    // other directory by accident.
    bool enter(const std::string& directory) {
        return previous_ >= 0 && !directory.empty() && chdir(directory.c_str()) == 0;
    }

private:
    int previous_;
};

} // namespace

KXPrivilegedTask::KXPrivilegedTask() {
    // Resolves the symbol lookup when the task is made. If current_path fails it yields an empty
    // path, and a launch is then refused with toolExecuteFailure unless a directory is set.
    executeFunction();
    std::error_code error;
    currentDirectoryPath_ = std::filesystem::current_path(error).string();
}

KXPrivilegedTask::~KXPrivilegedTask() = default;

std::shared_ptr<KXPrivilegedTask> KXPrivilegedTask::make() {
    // The constructor is private and tasks are always held by shared_ptr, because
    // launchWithAuthorization() and checkTaskStatus() call shared_from_this().
    return std::shared_ptr<KXPrivilegedTask>(new KXPrivilegedTask());
}

std::shared_ptr<KXPrivilegedTask> KXPrivilegedTask::make(const std::string& launchPath) {
    auto task = make();
    task->setLaunchPath(launchPath);
    return task;
}

std::shared_ptr<KXPrivilegedTask>
KXPrivilegedTask::make(const std::string& launchPath, const std::vector<std::string>& arguments) {
    auto task = make(launchPath);
    task->setArguments(arguments);
    return task;
}

std::shared_ptr<KXPrivilegedTask> KXPrivilegedTask::make(const std::string& launchPath,
                                                         const std::vector<std::string>& arguments,
                                                         const std::string& currentDirectory) {
    auto task = make(launchPath, arguments);
    task->setCurrentDirectoryPath(currentDirectory);
    return task;
}

std::shared_ptr<KXPrivilegedTask>
KXPrivilegedTask::launchedPrivilegedTaskWithLaunchPath(const std::string& launchPath) {
    // If the launch fails, waitUntilExit() only logs, and terminationStatus() keeps its earlier
    // value, which is 0 for a new task.
    auto task = make(launchPath);
    task->launch();
    task->waitUntilExit();
    return task;
}

std::shared_ptr<KXPrivilegedTask>
KXPrivilegedTask::launchedPrivilegedTaskWithLaunchPath(const std::string& launchPath,
                                                       const std::vector<std::string>& arguments) {
    auto task = make(launchPath, arguments);
    task->launch();
    task->waitUntilExit();
    return task;
}

std::shared_ptr<KXPrivilegedTask>
KXPrivilegedTask::launchedPrivilegedTaskWithLaunchPath(const std::string& launchPath,
                                                       const std::vector<std::string>& arguments,
                                                       const std::string& currentDirectory) {
    auto task = make(launchPath, arguments, currentDirectory);
    task->launch();
    task->waitUntilExit();
    return task;
}

std::shared_ptr<KXPrivilegedTask> KXPrivilegedTask::launchedPrivilegedTaskWithLaunchPath(
    const std::string& launchPath, const std::vector<std::string>& arguments,
    const std::string& currentDirectory, AuthorizationRef authorization) {
    auto task = make(launchPath, arguments, currentDirectory);
    task->launchWithAuthorization(authorization);
    task->waitUntilExit();
    return task;
}

bool KXPrivilegedTask::authorizationFunctionAvailable() {
    return executeFunction() != nullptr;
}

OSStatus KXPrivilegedTask::launch() {
    if (isRunning()) {
        SystemLog::write("Task already running: " + description());
        return AuthorizationStatus::success;
    }
    if (!authorizationFunctionAvailable()) {
        logUnavailable();
        return executeFunctionUnavailable;
    }
    AuthorizationRef authorization = nullptr;
    // Created with no rights. Once this succeeds, the authorization is freed on every later path.
    OSStatus status =
        AuthorizationServices::create(nullptr, AuthorizationFlag::defaults, &authorization);
    if (status != AuthorizationStatus::success)
        return status;
    // Asks for the administrator right with the tool's path as its value. interactionAllowed lets
    // this call ask the user, so the execute call itself does not prompt.
    status = AuthorizationServices::copyRights(
        authorization, {{administratorRightName, launchPath()}},
        AuthorizationFlag::interactionAllowed | AuthorizationFlag::extendRights |
            AuthorizationFlag::preAuthorize);
    if (status == AuthorizationStatus::success)
        status = launchWithAuthorization(authorization);
    AuthorizationServices::free(authorization, AuthorizationFlag::defaults);
    return status;
}

OSStatus KXPrivilegedTask::launchWithAuthorization(AuthorizationRef authorization) {
    if (isRunning()) {
        SystemLog::write("Task already running: " + description());
        return AuthorizationStatus::success;
    }
    ExecuteWithPrivilegesFunction execute = executeFunction();
    if (execute == nullptr) {
        logUnavailable();
        return executeFunctionUnavailable;
    }

    const std::string tool = launchPath();
    // argv points into these local copies, which must outlive the execute call. arguments()
    // returns by value, so pointers into its temporary would dangle. The final null ends the list.
    std::vector<std::string> argumentCopies = arguments();
    std::vector<char*> argv;
    for (std::string& argument : argumentCopies)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    FILE* output = nullptr;
    OSStatus status;
    {
        // The scope makes the guard restore the directory right after the execute call, and also
        // on the early return.
        WorkingDirectoryGuard workingDirectory;
        // A tool run as root in a directory other than the one asked for could act
        // on the wrong files: it is not started.
        if (!workingDirectory.enter(currentDirectoryPath()))
            return AuthorizationStatus::toolExecuteFailure;
        status =
            execute(authorization, tool.c_str(), AuthorizationFlag::defaults, argv.data(), &output);
    }
    if (status != AuthorizationStatus::success)
        return status;

    auto handle = std::make_shared<FileHandle>(output);
    {
        // All three are set under one lock, so a reader never sees the task running without its
        // pid and handle.
        std::lock_guard lock(mutex_);
        isRunning_ = true;
        outputFileHandle_ = handle;
        // The child's pid is taken as the owner of the output pipe's descriptor. Both waitpid
        // calls use this value.
        processIdentifier_ = fcntl(handle->fileDescriptor(), F_GETOWN);
    }
    // The timer holds the task until it is invalidated.
    auto self = shared_from_this();
    checkStatusTimer_ = RunLoopTimer::make(RunLoopTimer::Clock::now() + pollInterval, pollInterval,
                                           [self](RunLoopTimer&) { self->checkTaskStatus(); });
    // Registered in the default mode only, so the timer does not fire while the loop runs in other
    // modes.
    RunLoop::current().addTimer(checkStatusTimer_, RunLoop::defaultMode);
    return status;
}

void KXPrivilegedTask::checkTaskStatus() {
    // Keeps the task alive through the handler, because invalidateTimer() below may drop the timer
    // that held the last reference.
    auto self = shared_from_this();
    int waitStatus = 0;
    pid_t result = waitpid(processIdentifier(), &waitStatus, WNOHANG);
    // 0 means the child is still running, and an interrupted call is simply retried on the next
    // tick. Any other failure ends the task with status -1.
    if (result == 0 || (result == -1 && errno == EINTR))
        return;
    // finish() runs before the notification and the handler, so they already see isRunning() false
    // and the final status.
    finish(result > 0 ? Task::exitCode(waitStatus) : -1);
    // Stopping the timer first means no later tick calls waitpid again for a child that is already
    // reaped.
    invalidateTimer();
    NotificationCenter::defaultCenter().post(KXPrivilegedTaskDidTerminateNotification, self);
    if (TerminationHandler handler = terminationHandler())
        handler(self);
}

void KXPrivilegedTask::waitUntilExit() {
    if (!isRunning()) {
        SystemLog::write("Task " + identity() + " is not running");
        return;
    }
    auto self = shared_from_this();
    // The poll is cancelled first, so it cannot reap the child as well, and no notification or
    // handler follows.
    invalidateTimer();
    int waitStatus = 0;
    pid_t result;
    do {
        // Blocks the calling thread, and retries only when the wait is interrupted by a signal.
        result = waitpid(processIdentifier(), &waitStatus, 0);
    } while (result == -1 && errno == EINTR);
    finish(result > 0 ? Task::exitCode(waitStatus) : -1);
}

void KXPrivilegedTask::finish(int terminationStatus) {
    std::lock_guard lock(mutex_);
    isRunning_ = false;
    terminationStatus_ = terminationStatus;
}

void KXPrivilegedTask::invalidateTimer() {
    // Moving out leaves checkStatusTimer_ empty, so a second call does nothing.
    if (auto timer = std::move(checkStatusTimer_))
        timer->invalidate();
}

std::string KXPrivilegedTask::identity() const {
    char text[64];
    std::snprintf(text, sizeof(text), "<KXPrivilegedTask: %p>", static_cast<const void*>(this));
    return text;
}

std::string KXPrivilegedTask::description() const {
    std::string command = launchPath();
    for (const std::string& argument : arguments())
        command += " '" + argument + "'";
    command += " (CWD:" + currentDirectoryPath() + ")";
    return identity() + " " + command;
}

std::string KXPrivilegedTask::launchPath() const {
    std::lock_guard lock(mutex_);
    return launchPath_;
}
void KXPrivilegedTask::setLaunchPath(const std::string& launchPath) {
    std::lock_guard lock(mutex_);
    launchPath_ = launchPath;
}
std::vector<std::string> KXPrivilegedTask::arguments() const {
    std::lock_guard lock(mutex_);
    return arguments_;
}
void KXPrivilegedTask::setArguments(const std::vector<std::string>& arguments) {
    std::lock_guard lock(mutex_);
    arguments_ = arguments;
}
std::string KXPrivilegedTask::currentDirectoryPath() const {
    std::lock_guard lock(mutex_);
    return currentDirectoryPath_;
}
void KXPrivilegedTask::setCurrentDirectoryPath(const std::string& currentDirectoryPath) {
    std::lock_guard lock(mutex_);
    currentDirectoryPath_ = currentDirectoryPath;
}
KXPrivilegedTask::TerminationHandler KXPrivilegedTask::terminationHandler() const {
    std::lock_guard lock(mutex_);
    return terminationHandler_;
}
void KXPrivilegedTask::setTerminationHandler(const TerminationHandler& terminationHandler) {
    std::lock_guard lock(mutex_);
    terminationHandler_ = terminationHandler;
}
std::shared_ptr<FileHandle> KXPrivilegedTask::outputFileHandle() const {
    std::lock_guard lock(mutex_);
    return outputFileHandle_;
}
bool KXPrivilegedTask::isRunning() const {
    std::lock_guard lock(mutex_);
    return isRunning_;
}
pid_t KXPrivilegedTask::processIdentifier() const {
    std::lock_guard lock(mutex_);
    return processIdentifier_;
}
int KXPrivilegedTask::terminationStatus() const {
    std::lock_guard lock(mutex_);
    return terminationStatus_;
}

} // namespace lmt

/*
 * Starts a child with posix_spawn and follows its end through waitpid. launch records the process
 * ID and sets running_. waitUntilExit blocks and isRunning polls, and both hand a finished wait
 * status to record, which fills the reason and status that exitCode reads. running_ false means
 * there is nothing left to reap: the child ended, was reaped elsewhere, was detached or was never
 * started.
 */
#include "platform/foundation/Task.h"

#include "platform/foundation/CommandLineTools.h"

#include <cerrno>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace lmt {

Task::Task(std::filesystem::path executable, std::vector<std::string> arguments)
    : executable_(std::move(executable)), arguments_(std::move(arguments)) {}

Task::~Task() {
    if (running_)
        isRunning();
}

std::error_code Task::launch() {
    // A non-zero pid_ means a launch already succeeded, so a second launch is refused.
    if (pid_ != 0)
        return std::make_error_code(std::errc::operation_in_progress);
    std::string path = CommandLineTools::executableForTool(executable_).string();
    std::vector<char*> argv;
    // argv points into path and arguments_, which stay alive until posix_spawn returns; the path
    // is also argument zero.
    argv.push_back(path.data());
    for (auto& argument : arguments_)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (nullInput_)
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (output_ != -1)
        posix_spawn_file_actions_adddup2(&actions, output_, STDOUT_FILENO);
    pid_t pid = 0;
    // glibc's posix_spawn reports a failed exec as its own result.
    int result = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // On failure pid_ stays 0, so launch may be tried again.
    if (result != 0)
        return {result, std::generic_category()};
    pid_ = pid;
    running_ = true;
    return {};
}

void Task::waitUntilExit() {
    if (!running_)
        return;
    int waitStatus = 0;
    pid_t result;
    do {
        result = waitpid(pid_, &waitStatus, 0);
    } while (result < 0 && errno == EINTR);
    if (result == pid_) {
        record(waitStatus);
    } else {
        // Someone else reaped the child (SIGCHLD ignored): the end is all we know.
        running_ = false;
        status_ = -1;
    }
}

bool Task::isRunning() {
    if (!running_)
        return false;
    int waitStatus = 0;
    pid_t result = waitpid(pid_, &waitStatus, WNOHANG);
    // With WNOHANG a result of 0 means still running; EINTR also leaves the task running for the
    // next call.
    if (result == pid_)
        record(waitStatus);
    else if (result < 0 && errno != EINTR) {
        running_ = false;
        status_ = -1;
    }
    return running_;
}

int Task::exitCode() const {
    if (status_ < 0)
        return -1;
    // A child killed by signal 9 gives 128 + 9 = 137.
    return reason_ == TerminationReason::uncaughtSignal ? 128 + status_ : status_;
}

int Task::exitCode(int waitStatus) {
    if (WIFSIGNALED(waitStatus))
        return 128 + WTERMSIG(waitStatus);
    return WEXITSTATUS(waitStatus);
}

void Task::record(int waitStatus) {
    if (WIFEXITED(waitStatus)) {
        reason_ = TerminationReason::exit;
        status_ = WEXITSTATUS(waitStatus);
    } else if (WIFSIGNALED(waitStatus)) {
        reason_ = TerminationReason::uncaughtSignal;
        status_ = WTERMSIG(waitStatus);
    } else {
        return; // stopped or continued: still running
    }
    running_ = false;
}

} // namespace lmt

#include "platform/foundation/Task.h"

#include "platform/foundation/CommandLineTools.h"

#include <cerrno>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace lmt {

Task::Task(std::filesystem::path executable, std::vector<std::string> arguments)
    : executable_(std::move(executable)), arguments_(std::move(arguments)) {}

Task::~Task() {
    if (running_)
        isRunning();
}

std::error_code Task::launch() {
    if (pid_ != 0)
        return std::make_error_code(std::errc::operation_in_progress);
    std::string path = CommandLineTools::executableForTool(executable_).string();
    std::vector<char*> argv;
    argv.push_back(path.data());
    for (auto& argument : arguments_)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    // glibc's posix_spawn reports a failed exec as its own result.
    int result = posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv.data(), environ);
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
    }
}

bool Task::isRunning() {
    if (!running_)
        return false;
    int waitStatus = 0;
    pid_t result = waitpid(pid_, &waitStatus, WNOHANG);
    if (result == pid_)
        record(waitStatus);
    else if (result < 0 && errno != EINTR)
        running_ = false;
    return running_;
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

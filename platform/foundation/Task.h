// A child process in the manner of NSTask: an executable and its arguments,
// started without a shell, then waited for.
//
// The creator owns the task and uses it from one thread. The child inherits the
// environment, the working folder and the standard descriptors. A task is
// launched at most once.
#pragma once

#include <filesystem>
#include <string>
#include <sys/types.h>
#include <system_error>
#include <vector>

namespace lmt {

class Task {
public:
    enum class TerminationReason { exit, uncaughtSignal };

    Task(std::filesystem::path executable, std::vector<std::string> arguments);
    // A task that was launched and never waited for is reaped here if it has
    // ended; a child still running is left to run.
    ~Task();
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;

    // Starts the child. An error when it could not be started (missing or not
    // executable file, resources); the executable's path is used as is, with the
    // path itself as argument zero (/usr/bin/xattr starts the platform's own
    // xattr, see CommandLineTools).
    std::error_code launch();
    // Blocks until the child has ended. Returns at once when it was never
    // launched or has already been waited for.
    void waitUntilExit();

    bool isRunning();
    pid_t processIdentifier() const { return pid_; }
    // After the end: the exit code (0-255) for TerminationReason::exit, the
    // signal number for TerminationReason::uncaughtSignal.
    int terminationStatus() const { return status_; }
    TerminationReason terminationReason() const { return reason_; }

private:
    void record(int waitStatus);

    std::filesystem::path executable_;
    std::vector<std::string> arguments_;
    pid_t pid_ = 0;
    bool running_ = false;
    int status_ = 0;
    TerminationReason reason_ = TerminationReason::exit;
};

} // namespace lmt

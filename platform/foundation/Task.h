// A child process in the manner of NSTask: an executable and its arguments,
// started without a shell, then waited for.
//
// The creator owns the task and uses it from one thread. The child inherits the
// environment, the working folder and the standard descriptors, unless the
// standard input or output is set before the launch. A task is launched at most
// once. Every program the platform starts goes through here (posix_spawn).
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

    // Before the launch: the child reads the null device as its standard input.
    void setStandardInputToNullDevice() { nullInput_ = true; }
    // Before the launch: the child writes its standard output to `descriptor`.
    // The caller keeps the descriptor and closes its own copy after the launch.
    void setStandardOutput(int descriptor) { output_ = descriptor; }

    // Starts the child. An error when it could not be started (missing or not
    // executable file, resources); the executable's path is used as is, with the
    // path itself as argument zero (/usr/bin/xattr starts the platform's own
    // xattr, see CommandLineTools).
    std::error_code launch();
    // Blocks until the child has ended. Returns at once when it was never
    // launched or has already been waited for.
    void waitUntilExit();
    // Lets go of a launched child: someone else waits for it (by
    // processIdentifier()), and the task no longer reaps it.
    void detach() { running_ = false; }

    bool isRunning();
    pid_t processIdentifier() const { return pid_; }
    // After the end: the exit code (0-255) for TerminationReason::exit, the
    // signal number for TerminationReason::uncaughtSignal; -1 when the end was
    // not seen (someone else reaped the child).
    int terminationStatus() const { return status_; }
    TerminationReason terminationReason() const { return reason_; }
    // After the end, as a shell reports it: the exit code, 128 + the signal, or
    // -1 when the end was not seen.
    int exitCode() const;
    // The same for a wait status of waitpid, for a child waited for elsewhere.
    static int exitCode(int waitStatus);

private:
    void record(int waitStatus);

    std::filesystem::path executable_;
    std::vector<std::string> arguments_;
    bool nullInput_ = false;
    int output_ = -1;
    pid_t pid_ = 0;
    bool running_ = false;
    int status_ = 0;
    TerminationReason reason_ = TerminationReason::exit;
};

} // namespace lmt

// Runs one command-line tool as root, with an authorization the user granted.
//
// The installer and the uninstaller use it in one pattern: make() with a tool
// path and arguments, launchWithAuthorization() with an authorization they hold,
// waitUntilExit(), then read terminationStatus().
//
// The tool is started through the platform's execute-with-privileges entry point,
// which is not linked: the class looks it up by name in the global symbol
// namespace when it is first used. Without it every launch returns
// executeFunctionUnavailable (-70001) instead of starting anything.
//
// Threads: the task is launched, polled and waited for on one thread. A launch
// changes the whole process's working directory for the duration of the execute
// call (and restores it), so no other thread may rely on the working directory
// meanwhile. The poll timer runs on the launching thread's run loop, in the
// default mode, and fires only while that loop runs; it holds the task until it
// sees the child end. Property accessors are atomic and may be called from any
// thread.
//
// Ownership: tasks are shared (make()); the task owns its output handle, which
// stays open until the task is released or a new launch replaces it. The child
// is reaped by the poll or by waitUntilExit().
#pragma once

#include "platform/foundation/FileHandle.h"
#include "platform/security/AuthorizationServices.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <vector>

namespace lmt {

class RunLoopTimer;

// Posted on the default notification center, with the task as object, when the
// poll sees the child end (never from waitUntilExit()).
inline constexpr const char* KXPrivilegedTaskDidTerminateNotification =
    "KXPrivilegedTaskDidTerminateNotification";

class KXPrivilegedTask : public std::enable_shared_from_this<KXPrivilegedTask> {
public:
    using TerminationHandler = std::function<void(const std::shared_ptr<KXPrivilegedTask>&)>;

    // The runner's own status: the execute-with-privileges function is missing.
    static constexpr OSStatus executeFunctionUnavailable = -70001;

    // Nothing starts here. A new task has no launch path, arguments, output handle
    // or handler, is not running, and has the process's current directory.
    static std::shared_ptr<KXPrivilegedTask> make();
    static std::shared_ptr<KXPrivilegedTask> make(const std::string& launchPath);
    static std::shared_ptr<KXPrivilegedTask> make(const std::string& launchPath,
                                                  const std::vector<std::string>& arguments);
    static std::shared_ptr<KXPrivilegedTask> make(const std::string& launchPath,
                                                  const std::vector<std::string>& arguments,
                                                  const std::string& currentDirectory);

    // Make, launch (launch(), or launchWithAuthorization() in the last form),
    // waitUntilExit(), and return the task. The launch status is not returned;
    // read terminationStatus().
    static std::shared_ptr<KXPrivilegedTask>
    launchedPrivilegedTaskWithLaunchPath(const std::string& launchPath);
    static std::shared_ptr<KXPrivilegedTask>
    launchedPrivilegedTaskWithLaunchPath(const std::string& launchPath,
                                         const std::vector<std::string>& arguments);
    static std::shared_ptr<KXPrivilegedTask>
    launchedPrivilegedTaskWithLaunchPath(const std::string& launchPath,
                                         const std::vector<std::string>& arguments,
                                         const std::string& currentDirectory);
    static std::shared_ptr<KXPrivilegedTask> launchedPrivilegedTaskWithLaunchPath(
        const std::string& launchPath, const std::vector<std::string>& arguments,
        const std::string& currentDirectory, AuthorizationRef authorization);

    // True when the execute-with-privileges function was found.
    static bool authorizationFunctionAvailable();

    ~KXPrivilegedTask();
    KXPrivilegedTask(const KXPrivilegedTask&) = delete;
    KXPrivilegedTask& operator=(const KXPrivilegedTask&) = delete;

    // Obtains an authorization of its own with the administrator right (this is
    // where the user is asked), launches with it and frees it. Returns the
    // authorization's refusal, or launchWithAuthorization()'s status.
    OSStatus launch();
    // Starts the tool with the authorization in currentDirectoryPath(). 0 when it
    // started (or when the task was already running: nothing more is started);
    // otherwise the execute call's status, or toolExecuteFailure when the working
    // directory cannot be entered. A failed launch leaves the task as it was.
    OSStatus launchWithAuthorization(AuthorizationRef authorization);
    // Blocks until the child has ended and sets terminationStatus(). Posts no
    // notification and calls no handler.
    void waitUntilExit();
    // One poll of the child (the timer's callback).
    void checkTaskStatus();
    // Has no effect.
    void terminate() {}

    // "<KXPrivilegedTask: 0x...> /bin/cp '-R' 'a' 'b' (CWD:/tmp)"
    std::string description() const;

    std::string launchPath() const;
    void setLaunchPath(const std::string& launchPath);
    std::vector<std::string> arguments() const;
    void setArguments(const std::vector<std::string>& arguments);
    std::string currentDirectoryPath() const;
    void setCurrentDirectoryPath(const std::string& currentDirectoryPath);
    TerminationHandler terminationHandler() const;
    void setTerminationHandler(const TerminationHandler& terminationHandler);

    std::shared_ptr<FileHandle> outputFileHandle() const;
    bool isRunning() const;
    pid_t processIdentifier() const;
    // The child's exit code (0 to 255) once its end was seen; 128 + the signal
    // for a child ended by a signal; -1 when the child could not be waited for.
    int terminationStatus() const;

private:
    KXPrivilegedTask();
    // "<KXPrivilegedTask: 0x...>"
    std::string identity() const;
    void finish(int terminationStatus);
    void invalidateTimer();

    std::shared_ptr<RunLoopTimer> checkStatusTimer_;

    mutable std::mutex mutex_;
    bool isRunning_ = false;
    pid_t processIdentifier_ = 0;
    int terminationStatus_ = 0;
    std::vector<std::string> arguments_;
    std::string currentDirectoryPath_;
    std::string launchPath_;
    std::shared_ptr<FileHandle> outputFileHandle_;
    TerminationHandler terminationHandler_;
};

} // namespace lmt

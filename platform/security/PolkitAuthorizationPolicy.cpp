#include "platform/security/PolkitAuthorizationPolicy.h"

#include "platform/security/PolkitCommands.h"
#include "platform/security/Subprocess.h"

#include <unistd.h>

namespace lmt {
namespace {

// Runs a polkit command to its end; -1 when it could not be started.
int run(const std::vector<std::string>& argv) {
    pid_t pid = -1;
    if (Subprocess::spawn(argv, -1, &pid) != 0)
        return -1;
    return Subprocess::waitForExit(pid);
}

} // namespace

OSStatus PolkitAuthorizationPolicy::authorize(const AuthorizationRight& right,
                                              AuthorizationFlags flags) {
    if (geteuid() == 0)
        return AuthorizationStatus::success;
    OSStatus status;
    if ((flags & AuthorizationFlag::interactionAllowed) != 0) {
        status = statusForPkexecExit(
            run(PolkitCommands::interactiveCheck(PolkitCommands::launcherPath())));
    } else {
        status = statusForPkcheckExit(run(
            PolkitCommands::silentCheck(getpid(), PolkitCommands::processStartTime(), getuid())));
    }
    if (status == AuthorizationStatus::success)
        askedPolkit_ = true;
    return status;
}

void PolkitAuthorizationPolicy::revokeCredentials() {
    if (askedPolkit_.exchange(false))
        run(PolkitCommands::revokeKept());
}

OSStatus PolkitAuthorizationPolicy::statusForPkexecExit(int exitCode) {
    switch (exitCode) {
    case 0:
        return AuthorizationStatus::success;
    case 126:
        return AuthorizationStatus::canceled;
    case -1:
        return AuthorizationStatus::internal;
    default:
        // 127 (not authorized, or authentication failed) and anything unexpected.
        return AuthorizationStatus::denied;
    }
}

OSStatus PolkitAuthorizationPolicy::statusForPkcheckExit(int exitCode) {
    switch (exitCode) {
    case 0:
        return AuthorizationStatus::success;
    case 2:
        return AuthorizationStatus::interactionNotAllowed;
    case 3:
        return AuthorizationStatus::canceled;
    case -1:
        return AuthorizationStatus::internal;
    default:
        return AuthorizationStatus::denied;
    }
}

} // namespace lmt

#include "platform/security/PolkitAuthorizationPolicy.h"

#include "platform/foundation/SystemLog.h"
#include "platform/foundation/Task.h"
#include "platform/security/PolkitCommands.h"

#include <cstring>
#include <systemd/sd-bus.h>
#include <unistd.h>

namespace lmt {
namespace {

// Runs a polkit command to its end; -1 when it could not be started.
int run(const std::vector<std::string>& argv) {
    Task task(argv.front(), std::vector<std::string>(argv.begin() + 1, argv.end()));
    task.setStandardInputToNullDevice();
    if (task.launch())
        return -1;
    task.waitUntilExit();
    return task.exitCode();
}

// Whether polkitd answers on the system bus (starting it when the bus can);
// the reason when it does not.
std::string polkitUnreachableReason() {
    sd_bus* bus = nullptr;
    int result = sd_bus_open_system(&bus);
    if (result < 0)
        return std::string("the system bus cannot be reached (") + std::strerror(-result) + ")";
    sd_bus_error error = SD_BUS_ERROR_NULL;
    result = sd_bus_call_method(bus, "org.freedesktop.PolicyKit1",
                                "/org/freedesktop/PolicyKit1/Authority",
                                "org.freedesktop.DBus.Peer", "Ping", &error, nullptr, "");
    std::string reason;
    if (result < 0)
        reason = std::string("polkit (org.freedesktop.PolicyKit1) does not answer on the system "
                             "bus: ") +
                 (error.message != nullptr ? error.message : std::strerror(-result));
    sd_bus_error_free(&error);
    sd_bus_unref(bus);
    return reason;
}

} // namespace

std::string PolkitAuthorizationPolicy::missingPiece(const std::string& launcher) {
    if (access(PolkitCommands::pkexecPath, X_OK) != 0)
        return std::string("pkexec (") + PolkitCommands::pkexecPath + ") is not installed";
    if (access(PolkitCommands::pkcheckPath, X_OK) != 0)
        return std::string("pkcheck (") + PolkitCommands::pkcheckPath + ") is not installed";
    if (access(launcher.c_str(), X_OK) != 0)
        return "the privileged launcher " + launcher + " is missing";
    return polkitUnreachableReason();
}

OSStatus PolkitAuthorizationPolicy::authorize(const AuthorizationRight& /*right*/,
                                              AuthorizationFlags flags) {
    if (geteuid() == 0)
        return AuthorizationStatus::success;
    // pkexec reports a program it cannot run, or a polkit it cannot reach, as it
    // reports a refusal; what is missing is found out first, so that it is not
    // taken for the user's answer.
    std::string missing = missingPiece(PolkitCommands::launcherPath());
    if (!missing.empty()) {
        SystemLog::write("Administrator rights cannot be asked for: " + missing + ".");
        return AuthorizationStatus::internal;
    }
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
        // 127: not authorized or authentication failed (what pkexec needs was
        // checked for before), and anything unexpected.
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

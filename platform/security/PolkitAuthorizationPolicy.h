// The default policy: root is granted every right without a question; anyone
// else is asked through polkit for the one action every right maps to
// (PolkitCommands). On a desktop the session's polkit authentication agent shows
// the dialog; without one, pkexec asks on the controlling terminal.
//
// Blocks the calling thread while polkit answers. Any thread may call it.
#pragma once

#include "platform/security/AuthorizationPolicy.h"

#include <atomic>
#include <string>

namespace lmt {

class PolkitAuthorizationPolicy : public AuthorizationPolicy {
public:
    OSStatus authorize(const AuthorizationRight& right, AuthorizationFlags flags) override;
    void revokeCredentials() override;

    // What pkexec's and pkcheck's exit codes mean.
    static OSStatus statusForPkexecExit(int exitCode);
    static OSStatus statusForPkcheckExit(int exitCode);

    // What keeps polkit from being asked, with this launcher; empty when nothing.
    static std::string missingPiece(const std::string& launcher);

private:
    // Set once polkit granted something, so revoking asks polkit only then.
    std::atomic<bool> askedPolkit_{false};
};

} // namespace lmt

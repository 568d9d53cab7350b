// Decides whether the calling process is granted a right.
//
// AuthorizationServices holds one policy for the whole process and asks it from
// the thread that asks for the right; authorize() may block while the user is
// asked. Implementations must be safe to call from several threads.
#pragma once

#include "platform/security/AuthorizationServices.h"

namespace lmt {

class AuthorizationPolicy {
public:
    virtual ~AuthorizationPolicy() = default;

    // success when granted; otherwise denied, canceled (the user dismissed the
    // question), interactionNotAllowed (the answer needs the user and flags did
    // not allow asking) or internal (the question could not be asked).
    virtual OSStatus authorize(const AuthorizationRight& right, AuthorizationFlags flags) = 0;

    // Gives up the credentials kept for this process after earlier grants, so the
    // next right is asked for again.
    virtual void revokeCredentials() = 0;
};

} // namespace lmt

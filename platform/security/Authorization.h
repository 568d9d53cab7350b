// The authorization object: owns one authorization, obtains named rights into it,
// hands out its reference for tools run as root, and invalidates its credentials.
//
// Created and used on one thread (the installer's and uninstaller's main thread).
// The reference it hands out stays valid until invalidateCredentials() or the
// object's end, whichever comes first.
#pragma once

#include "platform/security/AuthorizationServices.h"

namespace lmt {

class Authorization {
public:
    // An authorization with no rights yet.
    Authorization();
    // Frees the authorization (default flags) unless already invalidated.
    ~Authorization();
    Authorization(const Authorization&) = delete;
    Authorization& operator=(const Authorization&) = delete;

    // Asks for the right; this is where the user may be asked for an
    // administrator's password. Returns success or the status that refused it.
    OSStatus obtainWithRight(const std::string& rightName, AuthorizationFlags flags);

    // The reference to run tools with; none when the authorization could not be
    // made or its credentials were invalidated.
    AuthorizationRef authorizationRef() const { return authorization_; }

    // Frees the authorization and destroys its rights, including the credentials
    // kept for the process; the reference is none afterwards.
    void invalidateCredentials();

private:
    AuthorizationRef authorization_ = nullptr;
};

} // namespace lmt

// Authorization Services: authorizations that hold rights the user granted.
//
// An authorization is created with create(), gains rights through copyRights()
// and is released with free(). Whether a right is granted is the business of the
// process-wide AuthorizationPolicy: by default a process running as root (euid 0)
// is granted every right without a prompt, and anyone else is asked through
// polkit. Tests install a policy double with setPolicy().
//
// Status values are numbered as the platform's authorization service numbers them.
// Any thread may call these; an authorization is used by one thread at a time.
// The caller owns an authorization from create() until it passes it to free().
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace lmt {

using OSStatus = int32_t;

struct AuthorizationStatus {
    static constexpr OSStatus success = 0;
    static constexpr OSStatus invalidSet = -60001;
    static constexpr OSStatus invalidRef = -60002;
    static constexpr OSStatus invalidTag = -60003;
    static constexpr OSStatus invalidPointer = -60004;
    static constexpr OSStatus denied = -60005;
    static constexpr OSStatus canceled = -60006;
    static constexpr OSStatus interactionNotAllowed = -60007;
    static constexpr OSStatus internal = -60008;
    static constexpr OSStatus externalizeNotAllowed = -60009;
    static constexpr OSStatus internalizeNotAllowed = -60010;
    static constexpr OSStatus invalidFlags = -60011;
    static constexpr OSStatus toolExecuteFailure = -60031;
    static constexpr OSStatus toolEnvironmentError = -60032;
    static constexpr OSStatus badAddress = -60033;
};

using AuthorizationFlags = uint32_t;

struct AuthorizationFlag {
    static constexpr AuthorizationFlags defaults = 0;
    static constexpr AuthorizationFlags interactionAllowed = 1u << 0;
    static constexpr AuthorizationFlags extendRights = 1u << 1;
    static constexpr AuthorizationFlags partialRights = 1u << 2;
    static constexpr AuthorizationFlags destroyRights = 1u << 3;
    static constexpr AuthorizationFlags preAuthorize = 1u << 4;
};

// A named right and the bytes that qualify it (for instance the tool a right
// is asked for).
struct AuthorizationRight {
    std::string name;
    std::string value;
};

// The right that running a tool as root needs.
inline constexpr const char* administratorRightName = "system.privilege.admin";

class AuthorizationRecord;
// An authorization as callers hold it; valid from create() until free().
using AuthorizationRef = AuthorizationRecord*;

class AuthorizationPolicy;

class AuthorizationServices {
public:
    // Makes an authorization and, when rights are given, copies them into it as
    // copyRights() would with the same flags. On failure nothing is left to free.
    static OSStatus create(const std::vector<AuthorizationRight>* rights, AuthorizationFlags flags,
                           AuthorizationRef* authorization);

    // Asks for the rights and adds those granted to the authorization. Without
    // extendRights only rights it already holds succeed; with interactionAllowed
    // the user may be asked; with partialRights the call succeeds when any right
    // was granted. preAuthorize is accepted: rights are decided at once either way.
    static OSStatus copyRights(AuthorizationRef authorization,
                               const std::vector<AuthorizationRight>& rights,
                               AuthorizationFlags flags);

    // Releases the authorization. With destroyRights the credentials the policy
    // keeps for this process (for instance polkit's retained authorization) are
    // given up too.
    static OSStatus free(AuthorizationRef authorization, AuthorizationFlags flags);

    // Replaces the process-wide policy; nullptr restores the default one.
    static void setPolicy(std::shared_ptr<AuthorizationPolicy> policy);
    static std::shared_ptr<AuthorizationPolicy> policy();
};

} // namespace lmt

#include "platform/security/AuthorizationServices.h"

#include "platform/security/AuthorizationPolicy.h"
#include "platform/security/PolkitAuthorizationPolicy.h"

#include <mutex>
#include <set>
#include <unordered_set>

namespace lmt {

class AuthorizationRecord {
public:
    std::set<std::string> grantedRights;
};

namespace {

constexpr AuthorizationFlags knownFlags =
    AuthorizationFlag::interactionAllowed | AuthorizationFlag::extendRights |
    AuthorizationFlag::partialRights | AuthorizationFlag::destroyRights |
    AuthorizationFlag::preAuthorize;

// Authorizations handed out and not yet freed: a reference that is not here is
// refused instead of being dereferenced.
std::mutex recordsMutex;
std::unordered_set<AuthorizationRecord*> liveRecords;

std::mutex policyMutex;
std::shared_ptr<AuthorizationPolicy> currentPolicy;

bool isLive(AuthorizationRef authorization) {
    std::lock_guard lock(recordsMutex);
    return liveRecords.contains(authorization);
}

bool holds(AuthorizationRef authorization, const std::string& name) {
    std::lock_guard lock(recordsMutex);
    // Membership is checked first under the same lock, so the record is dereferenced only while it
    // is registered.
    return liveRecords.contains(authorization) && authorization->grantedRights.contains(name);
}

} // namespace

OSStatus AuthorizationServices::create(const std::vector<AuthorizationRight>* rights,
                                       AuthorizationFlags flags, AuthorizationRef* authorization) {
    if (authorization == nullptr)
        return AuthorizationStatus::invalidPointer;
    if ((flags & ~knownFlags) != 0)
        return AuthorizationStatus::invalidFlags;
    auto* record = new AuthorizationRecord;
    {
        std::lock_guard lock(recordsMutex);
        liveRecords.insert(record);
    }
    if (rights != nullptr && !rights->empty()) {
        OSStatus status = copyRights(record, *rights, flags);
        if (status != AuthorizationStatus::success) {
            // Default flags here mean a failed create never revokes the policy's kept credentials.
            free(record, AuthorizationFlag::defaults);
            return status;
        }
    }
    *authorization = record;
    return AuthorizationStatus::success;
}

OSStatus AuthorizationServices::copyRights(AuthorizationRef authorization,
                                           const std::vector<AuthorizationRight>& rights,
                                           AuthorizationFlags flags) {
    if (!isLive(authorization))
        return AuthorizationStatus::invalidRef;
    if ((flags & ~knownFlags) != 0)
        return AuthorizationStatus::invalidFlags;

    // With rights {a, b} and partialRights, a refused and b granted gives anyGranted true and
    // success. Both refused returns the last refusal, and an empty list returns success.
    bool anyGranted = false;
    OSStatus failure = AuthorizationStatus::success;
    for (const AuthorizationRight& right : rights) {
        // An empty name returns at once, leaving rights granted earlier in this call in the
        // record.
        if (right.name.empty())
            return AuthorizationStatus::invalidSet;
        OSStatus status = AuthorizationStatus::success;
        // A right already held succeeds without asking the policy again.
        if (holds(authorization, right.name)) {
            anyGranted = true;
            continue;
        }
        if ((flags & AuthorizationFlag::extendRights) == 0) {
            status = AuthorizationStatus::denied;
        } else {
            // The policy may ask the user; no lock is held meanwhile.
            status = policy()->authorize(right, flags);
        }
        if (status == AuthorizationStatus::success) {
            std::lock_guard lock(recordsMutex);
            // Rechecked because the record may have been freed while the policy was being asked.
            if (!liveRecords.contains(authorization))
                return AuthorizationStatus::invalidRef;
            authorization->grantedRights.insert(right.name);
            anyGranted = true;
            continue;
        }
        // Without partialRights the first refusal is returned, yet rights granted before it stay
        // in the record.
        if ((flags & AuthorizationFlag::partialRights) == 0)
            return status;
        failure = status;
    }
    if (!anyGranted && failure != AuthorizationStatus::success)
        return failure;
    return AuthorizationStatus::success;
}

OSStatus AuthorizationServices::free(AuthorizationRef authorization, AuthorizationFlags flags) {
    if ((flags & ~knownFlags) != 0)
        return AuthorizationStatus::invalidFlags;
    bool heldRights = false;
    {
        std::lock_guard lock(recordsMutex);
        if (liveRecords.erase(authorization) == 0)
            return AuthorizationStatus::invalidRef;
        heldRights = !authorization->grantedRights.empty();
    }
    delete authorization;
    // The policy is told to revoke only when this record had been granted something.
    if ((flags & AuthorizationFlag::destroyRights) != 0 && heldRights)
        policy()->revokeCredentials();
    return AuthorizationStatus::success;
}

void AuthorizationServices::setPolicy(std::shared_ptr<AuthorizationPolicy> policy) {
    std::lock_guard lock(policyMutex);
    currentPolicy = std::move(policy);
}

std::shared_ptr<AuthorizationPolicy> AuthorizationServices::policy() {
    std::lock_guard lock(policyMutex);
    // The default policy is made lazily, so after setPolicy(nullptr) the next call creates a fresh
    // one.
    if (!currentPolicy)
        currentPolicy = std::make_shared<PolkitAuthorizationPolicy>();
    // The returned copy of the shared pointer keeps the policy alive through a call even if
    // setPolicy replaces it meanwhile.
    return currentPolicy;
}

} // namespace lmt

/*
 * Wraps one authorization from AuthorizationServices, created with no rights and extended one
 * right at a time by obtainWithRight. A null reference marks both a failed create and
 * invalidation, so every method checks it first, and only one of invalidateCredentials or the
 * destructor frees it.
 */
#include "platform/security/Authorization.h"

namespace lmt {

Authorization::Authorization() {
    if (AuthorizationServices::create(nullptr, AuthorizationFlag::defaults, &authorization_) !=
        AuthorizationStatus::success)
        authorization_ = nullptr;
}

Authorization::~Authorization() {
    if (authorization_ != nullptr)
        AuthorizationServices::free(authorization_, AuthorizationFlag::defaults);
}

OSStatus Authorization::obtainWithRight(const std::string& rightName, AuthorizationFlags flags) {
    if (authorization_ == nullptr)
        return AuthorizationStatus::invalidRef;
    return AuthorizationServices::copyRights(authorization_, {{rightName, {}}}, flags);
}

void Authorization::invalidateCredentials() {
    if (authorization_ == nullptr)
        return;
    AuthorizationServices::free(authorization_, AuthorizationFlag::destroyRights);
    // Clearing the reference keeps the destructor from freeing it a second time.
    authorization_ = nullptr;
}

} // namespace lmt

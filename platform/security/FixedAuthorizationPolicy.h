// A policy double for tests: answers every request with one status (success to
// grant, denied to refuse, canceled for a dismissed question) and remembers what
// it was asked. Install it with AuthorizationServices::setPolicy().
#pragma once

#include "platform/security/AuthorizationPolicy.h"

#include <mutex>
#include <vector>

namespace lmt {

class FixedAuthorizationPolicy : public AuthorizationPolicy {
public:
    struct Request {
        AuthorizationRight right;
        AuthorizationFlags flags;
    };

    explicit FixedAuthorizationPolicy(OSStatus answer) : answer_(answer) {}

    OSStatus authorize(const AuthorizationRight& right, AuthorizationFlags flags) override {
        std::lock_guard lock(mutex_);
        requests_.push_back({right, flags});
        return answer_;
    }

    void revokeCredentials() override {
        std::lock_guard lock(mutex_);
        ++revocations_;
    }

    void setAnswer(OSStatus answer) {
        std::lock_guard lock(mutex_);
        answer_ = answer;
    }
    std::vector<Request> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    int revocations() const {
        std::lock_guard lock(mutex_);
        return revocations_;
    }

private:
    mutable std::mutex mutex_;
    OSStatus answer_;
    std::vector<Request> requests_;
    int revocations_ = 0;
};

} // namespace lmt

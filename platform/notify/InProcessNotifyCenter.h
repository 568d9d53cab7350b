// A notify center that reaches only its own process, for tests: what is posted
// on it goes to its observers (on their run loops, as NotifyCenter promises) and
// is recorded, so a test can read what was posted and in which order.
//
// Created by the test, usually installed with NotifyCenter::setDarwin. Any
// thread may call every member. Deliveries queued on a run loop are dropped
// quietly if the center is gone by the time they run.
#pragma once

#include "platform/notify/NotifyCenter.h"

#include <memory>
#include <string>
#include <vector>

namespace lmt {

class InProcessNotifyCenter final : public NotifyCenter {
public:
    struct Post {
        std::string name;
        bool deliverImmediately;
        bool operator==(const Post&) const = default;
    };

    InProcessNotifyCenter();
    ~InProcessNotifyCenter() override;

    bool addObserver(void* observer, NotifyCallback callback, const std::string& name) override;
    void removeEveryObserver(void* observer) override;
    void post(const std::string& name, bool deliverImmediately = true) override;

    // Every accepted post since creation or the last clearPosts(), oldest first.
    std::vector<Post> posts() const;
    // The names of posts(), oldest first.
    std::vector<std::string> postedNames() const;
    void clearPosts();
    // How many registrations observer holds (all names).
    size_t observerCount(void* observer) const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace lmt

/*
 * Keeps the registrations and a log of posts in a State reached through a shared pointer and
 * guarded by one mutex. post records the post and, under the lock, collects the run loop and id of
 * each registration with the same name. It then queues one block per target in common modes and
 * wakes that loop. The block holds only a weak pointer to State, so it does nothing once the
 * center is gone. At delivery the registration is looked up again by id, and the callback runs
 * outside the lock.
 */
#include "platform/notify/InProcessNotifyCenter.h"

#include "platform/runloop/RunLoop.h"

#include <algorithm>
#include <cstdint>
#include <mutex>

namespace lmt {

struct InProcessNotifyCenter::State {
    struct Registration {
        // Taken from nextId and never reused. Delivery finds a registration by this id, not by
        // observer, so an observer removed and added again does not get deliveries queued before
        // its removal.
        uint64_t id;
        void* observer;
        NotifyCallback callback;
        std::string name;
        RunLoop* runLoop;
    };

    explicit State(NotifyCenter* owner) : center(owner) {}

    // Runs on the observer's run loop: the registration may have been removed
    // since the post, and then nothing is delivered.
    void deliver(uint64_t id, const std::string& name) {
        void* observer = nullptr;
        NotifyCallback callback = nullptr;
        {
            std::lock_guard lock(mutex);
            auto found = std::find_if(registrations.begin(), registrations.end(),
                                      [id](const Registration& r) { return r.id == id; });
            if (found == registrations.end())
                return;
            observer = found->observer;
            callback = found->callback;
        }
        // The lock is released before this call, so the callback may itself add, remove or post on
        // this center without deadlocking on the mutex.
        callback(center, observer, name.c_str(), nullptr, nullptr);
    }

    NotifyCenter* const center;
    mutable std::mutex mutex;
    uint64_t nextId = 1;
    std::vector<Registration> registrations;
    std::vector<Post> posts;
};

InProcessNotifyCenter::InProcessNotifyCenter() : state_(std::make_shared<State>(this)) {}

InProcessNotifyCenter::~InProcessNotifyCenter() = default;

bool InProcessNotifyCenter::addObserver(void* observer, NotifyCallback callback,
                                        const std::string& name) {
    if (!callback || !isValidName(name))
        return false;
    std::lock_guard lock(state_->mutex);
    // Nothing checks for duplicates: adding the same observer and name twice gives two entries, so
    // a post is then delivered to it twice.
    state_->registrations.push_back(
        {state_->nextId++, observer, callback, name, &RunLoop::current()});
    return true;
}

void InProcessNotifyCenter::removeEveryObserver(void* observer) {
    std::lock_guard lock(state_->mutex);
    std::erase_if(state_->registrations,
                  [observer](const State::Registration& r) { return r.observer == observer; });
}

void InProcessNotifyCenter::post(const std::string& name, bool deliverImmediately) {
    if (!isValidName(name))
        return;
    std::vector<std::pair<RunLoop*, uint64_t>> targets;
    {
        std::lock_guard lock(state_->mutex);
        // Each valid post is recorded, including one that no registration observes.
        state_->posts.push_back({name, deliverImmediately});
        for (const auto& registration : state_->registrations) {
            if (registration.name == name)
                targets.emplace_back(registration.runLoop, registration.id);
        }
    }
    // Queued blocks may outlive the center; the weak pointer lets them find that State is gone
    // instead of touching freed memory.
    std::weak_ptr<State> weakState = state_;
    for (auto [runLoop, id] : targets) {
        runLoop->performBlock(RunLoop::commonModes, [weakState, id, name] {
            if (auto state = weakState.lock())
                state->deliver(id, name);
        });
        // performBlock alone does not end a wait already in progress; the wake-up makes the target
        // loop return from epoll_wait and run the block.
        runLoop->wakeUp();
    }
}

std::vector<InProcessNotifyCenter::Post> InProcessNotifyCenter::posts() const {
    std::lock_guard lock(state_->mutex);
    return state_->posts;
}

std::vector<std::string> InProcessNotifyCenter::postedNames() const {
    std::vector<std::string> names;
    // posts() returns a copy made under the lock, so the names can be moved out of it.
    for (auto& post : posts())
        names.push_back(std::move(post.name));
    return names;
}

void InProcessNotifyCenter::clearPosts() {
    std::lock_guard lock(state_->mutex);
    state_->posts.clear();
}

size_t InProcessNotifyCenter::observerCount(void* observer) const {
    std::lock_guard lock(state_->mutex);
    return static_cast<size_t>(
        std::count_if(state_->registrations.begin(), state_->registrations.end(),
                      [observer](const State::Registration& r) { return r.observer == observer; }));
}

} // namespace lmt

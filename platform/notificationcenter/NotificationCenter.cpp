/*
 * Keeps observer registrations under one mutex and delivers posted notifications to those whose
 * name matches or is empty. post() copies the matching registrations under the lock and runs
 * blocks after releasing it, so a block may add or remove observers without deadlock. Each
 * registration shares its block and a removed flag through shared_ptrs, so a queued delivery keeps
 * the block alive and still sees a later removal.
 */
#include "platform/notificationcenter/NotificationCenter.h"

#include "platform/dispatch/DispatchQueue.h"

#include <algorithm>

namespace lmt {

NotificationCenter& NotificationCenter::defaultCenter() {
    static NotificationCenter center;
    return center;
}

NotificationCenter::Observer
NotificationCenter::addObserver(std::string name, std::shared_ptr<DispatchQueue> queue,
                                std::function<void(const Notification&)> block) {
    std::lock_guard lock(mutex_);
    // Ids start at 1 and only increase, so one is never handed out twice.
    Observer id = nextId_++;
    registrations_.push_back(
        {id, std::move(name), std::move(queue),
         std::make_shared<std::function<void(const Notification&)>>(std::move(block)),
         std::make_shared<std::atomic<bool>>(false)});
    return id;
}

void NotificationCenter::removeObserver(Observer observer) {
    std::lock_guard lock(mutex_);
    auto found = std::find_if(registrations_.begin(), registrations_.end(),
                              [observer](const Registration& r) { return r.id == observer; });
    if (found == registrations_.end())
        return;
    *found->removed = true;
    registrations_.erase(found);
}

void NotificationCenter::post(const Notification& notification) {
    std::vector<Registration> matching;
    {
        std::lock_guard lock(mutex_);
        for (const auto& registration : registrations_) {
            if (registration.name.empty() || registration.name == notification.name)
                matching.push_back(registration);
        }
    }
    for (const auto& registration : matching) {
        if (!registration.queue) {
            (*registration.block)(notification);
            continue;
        }
        // A removal made before the block starts on the queue wins.
        registration.queue->async([registration, notification] {
            if (!*registration.removed)
                (*registration.block)(notification);
        });
    }
}

} // namespace lmt

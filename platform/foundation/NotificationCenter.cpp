/*
 * Keeps a locked list of named observers. A post copies the matching entries under the lock, then
 * calls each one outside it, first checking under the lock again that its token is still
 * registered. The callback sits in a shared_ptr, so the copies share it and it stays alive even if
 * removeObserver erases the entry mid-post.
 */
#include "platform/foundation/NotificationCenter.h"

#include <algorithm>

namespace lmt {

NotificationCenter& NotificationCenter::defaultCenter() {
    static NotificationCenter center;
    return center;
}

NotificationCenter::ObserverToken NotificationCenter::addObserver(const std::string& name,
                                                                  Callback callback) {
    std::lock_guard lock(mutex_);
    // Tokens start at 1 and only grow, so a removed token is never handed out again.
    ObserverToken token = nextToken_++;
    observers_.push_back({token, name, std::make_shared<Callback>(std::move(callback))});
    return token;
}

void NotificationCenter::removeObserver(ObserverToken token) {
    std::lock_guard lock(mutex_);
    std::erase_if(observers_,
                  [token](const Observer& observer) { return observer.token == token; });
}

void NotificationCenter::post(const std::string& name, std::shared_ptr<void> object) {
    std::vector<Observer> matching;
    {
        std::lock_guard lock(mutex_);
        for (const Observer& observer : observers_) {
            if (observer.name == name)
                matching.push_back(observer);
        }
    }
    const Notification notification{name, std::move(object)};
    for (const Observer& observer : matching) {
        {
            std::lock_guard lock(mutex_);
            bool stillRegistered =
                std::any_of(observers_.begin(), observers_.end(),
                            [&](const Observer& o) { return o.token == observer.token; });
            if (!stillRegistered)
                continue;
        }
        (*observer.callback)(notification);
    }
}

} // namespace lmt

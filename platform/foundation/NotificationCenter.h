// A process-local notification center: observers register for a name with a
// callback; a post calls every observer of that name, synchronously, on the
// posting thread, in the order they were added.
//
// Any thread may add, remove and post. Observers are called with no lock held, so
// a callback may add or remove observers or post. A post calls the observers
// registered when it began, skipping any removed before the post reaches it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace lmt {

struct Notification {
    std::string name;
    // The object the notification is about; may be empty. Observers that know the
    // poster's type cast it back (std::static_pointer_cast).
    std::shared_ptr<void> object;
};

class NotificationCenter {
public:
    using ObserverToken = uint64_t;
    using Callback = std::function<void(const Notification&)>;

    // The process's default center.
    static NotificationCenter& defaultCenter();

    NotificationCenter() = default;
    NotificationCenter(const NotificationCenter&) = delete;
    NotificationCenter& operator=(const NotificationCenter&) = delete;

    // Calls the callback for every later post of the name; the token removes it.
    ObserverToken addObserver(const std::string& name, Callback callback);
    void removeObserver(ObserverToken token);

    void post(const std::string& name, std::shared_ptr<void> object = nullptr);

private:
    struct Observer {
        ObserverToken token;
        std::string name;
        std::shared_ptr<Callback> callback;
    };
    std::mutex mutex_;
    std::vector<Observer> observers_;
    ObserverToken nextToken_ = 1;
};

} // namespace lmt

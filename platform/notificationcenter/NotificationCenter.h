// A process-local notification center in the manner of the platform's default
// notification center: observers register a block for a notification name and
// a queue to run it on; posting runs every matching block.
//
// Any thread may add or remove observers and post. A block registered with a
// queue runs there, asynchronously; one registered without runs on the posting
// thread before post() returns. Removing an observer stops deliveries that have
// not begun; the center holds the blocks (and what they capture) until then.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace lmt {

class DispatchQueue;

struct Notification {
    // Posted by the application whenever it becomes the active application.
    static constexpr const char* applicationDidBecomeActive =
        "NSApplicationDidBecomeActiveNotification";

    std::string name;
    const void* object = nullptr; // identifies the sender; never dereferenced here
};

class NotificationCenter {
public:
    using Observer = uint64_t;

    static NotificationCenter& defaultCenter();

    // An empty name observes every notification.
    Observer addObserver(std::string name, std::shared_ptr<DispatchQueue> queue,
                         std::function<void(const Notification&)> block);
    void removeObserver(Observer observer);
    void post(const Notification& notification);

private:
    struct Registration {
        Observer id;
        std::string name;
        std::shared_ptr<DispatchQueue> queue;
        std::shared_ptr<std::function<void(const Notification&)>> block;
        std::shared_ptr<std::atomic<bool>> removed;
    };
    std::mutex mutex_;
    std::vector<Registration> registrations_;
    Observer nextId_ = 1;
};

} // namespace lmt

// An observer shared by the notify center tests, recording its calls.
#pragma once

#include "platform/notify/NotifyCenter.h"

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace lmt {

// An observer; its callback records every call with the thread it came on.
class Recorder {
public:
    struct Call {
        NotifyCenter* center;
        std::string name;
        std::thread::id thread;
        bool objectOrUserInfo;
    };

    static void callback(NotifyCenter* center, void* observer, const char* name, const void* object,
                         const void* userInfo) {
        auto* self = static_cast<Recorder*>(observer);
        std::lock_guard lock(self->mutex_);
        self->calls_.push_back({center, name ? name : "<none>", std::this_thread::get_id(),
                                object != nullptr || userInfo != nullptr});
    }

    std::vector<Call> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    std::vector<std::string> names() const {
        std::vector<std::string> result;
        for (const auto& call : calls())
            result.push_back(call.name);
        return result;
    }
    size_t count() const {
        std::lock_guard lock(mutex_);
        return calls_.size();
    }

private:
    mutable std::mutex mutex_;
    std::vector<Call> calls_;
};

} // namespace lmt

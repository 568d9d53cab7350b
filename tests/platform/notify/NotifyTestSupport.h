// Helpers shared by the notify center tests: an observer that records its
// calls, a thread running its own run loop, and a way to run the test thread's
// run loop until something has happened.
#pragma once

#include "platform/notify/NotifyCenter.h"
#include "platform/runloop/RunLoop.h"

#include <chrono>
#include <functional>
#include <future>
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

// A thread running its run loop (kept alive by an empty source) until destroyed.
class LoopThread {
public:
    LoopThread() {
        std::promise<RunLoop*> ready;
        thread_ = std::thread([this, &ready] {
            RunLoop& loop = RunLoop::current();
            loop.addSource(keepAlive_, RunLoop::commonModes);
            ready.set_value(&loop);
            loop.run();
        });
        loop_ = ready.get_future().get();
    }
    ~LoopThread() {
        keepAlive_->invalidate();
        loop_->stop();
        thread_.join();
    }
    std::thread::id id() const { return thread_.get_id(); }

    // Runs work on the loop's thread and waits for it.
    template <typename Work> auto perform(Work work) {
        std::packaged_task<decltype(work())()> task(std::move(work));
        auto result = task.get_future();
        loop_->performBlock(RunLoop::defaultMode, [&task] { task(); });
        loop_->wakeUp();
        return result.get();
    }

private:
    std::shared_ptr<RunLoopSource> keepAlive_ = RunLoopSource::makeSignalled({});
    RunLoop* loop_ = nullptr;
    std::thread thread_;
};

// Runs the calling thread's run loop until done() or the limit; answers done().
inline bool runLoopUntil(const std::function<bool()>& done,
                         std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < end)
        RunLoop::current().runInMode(RunLoop::defaultMode, std::chrono::milliseconds(10), true);
    return done();
}

// Runs the calling thread's run loop for a while, for things that must not happen.
inline void runLoopFor(std::chrono::milliseconds duration) {
    runLoopUntil([] { return false; }, duration);
}

} // namespace lmt

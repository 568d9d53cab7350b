// A thread of its own running its run loop (in defaultMode, kept alive by an
// empty source) from construction until destruction. The loop is known before
// the constructor returns. Created and destroyed by one test thread; perform()
// may be called from any thread but the loop's own.
#pragma once

#include "platform/runloop/RunLoop.h"

#include <future>
#include <memory>
#include <thread>

namespace lmt::test {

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
    LoopThread(const LoopThread&) = delete;
    LoopThread& operator=(const LoopThread&) = delete;

    RunLoop& loop() { return *loop_; }
    std::thread::id id() const { return thread_.get_id(); }

    // Runs work on the loop's thread, waits for it and answers what it answered.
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

} // namespace lmt::test

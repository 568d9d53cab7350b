#include "shared/RunloopQueue.h"

#include "platform/stream/InputStream.h"
#include "platform/stream/OutputStream.h"
#include "platform/stream/URLConnection.h"

#include <condition_variable>
#include <mutex>

namespace lmt {

namespace {

// A lock with a condition: a thread can take it only once the condition has
// the value it waits for, and sets the condition as it lets go.
class ConditionLock {
public:
    explicit ConditionLock(int condition) : condition_(condition) {}

    void lock() { lockWhenCondition(std::nullopt); }
    void lockWhenCondition(std::optional<int> condition) {
        std::unique_lock guard(mutex_);
        changed_.wait(guard, [&] { return !held_ && (!condition || condition_ == *condition); });
        held_ = true;
    }
    void unlock() { unlockWithCondition(condition_); }
    void unlockWithCondition(int condition) {
        std::lock_guard guard(mutex_);
        held_ = false;
        condition_ = condition;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int condition_;
    bool held_ = false;
};

} // namespace

RunloopQueue::RunloopQueue(std::optional<std::string> name)
    : thread_(std::make_shared<RunloopQueueThread>()) {
    thread_->setName(std::move(name));
    auto ready = std::make_shared<ConditionLock>(0);
    // The creator is blocked below until this has run, and the entry observer
    // that calls it does not repeat: `this` is alive whenever it runs.
    thread_->setWhenReadyCallback([this, ready](RunLoop& loop) {
        ready->lock();
        runloop_ = &loop;
        ready->unlockWithCondition(1);
    });
    thread_->start();
    ready->lockWhenCondition(1);
    ready->unlock();
}

RunloopQueue::~RunloopQueue() {
    bool onWorker = isRunningOnQueue();
    RunLoop* loop = runloop_;
    performAndWait([loop] { loop->stop(); });
    // A thread cannot wait for itself: released on the worker, the queue lets
    // the worker end on its own once this block has returned.
    if (onWorker)
        thread_->detach();
    else
        thread_->join();
}

void RunloopQueue::async(std::function<void()> block) {
    runloop_->performBlock(RunLoop::defaultMode, std::move(block));
    thread_->wakeUpIfWaiting();
}

void RunloopQueue::sync(const std::function<void()>& block) {
    performAndWait(block);
}

bool RunloopQueue::isRunningOnQueue() const {
    return &RunLoop::current() == runloop_;
}

void RunloopQueue::performAndWait(const std::function<void()>& work) {
    if (isRunningOnQueue()) {
        work();
        return;
    }
    auto done = std::make_shared<ConditionLock>(0);
    runloop_->performBlock(RunLoop::defaultMode, [done, &work] {
        done->lock();
        work();
        done->unlockWithCondition(1);
    });
    thread_->wakeUpIfWaiting();
    done->lockWhenCondition(1);
    done->unlock();
}

void RunloopQueue::schedule(URLConnection& connection) {
    performAndWait([&] { connection.scheduleInRunLoop(RunLoop::current(), RunLoop::commonModes); });
}

void RunloopQueue::unschedule(URLConnection& connection) {
    performAndWait(
        [&] { connection.unscheduleFromRunLoop(RunLoop::current(), RunLoop::commonModes); });
}

void RunloopQueue::schedule(Stream& stream) {
    performAndWait([&] {
        if (auto* input = dynamic_cast<InputStream*>(&stream))
            input->scheduleInRunLoop(RunLoop::current(), RunLoop::commonModes);
        else if (auto* output = dynamic_cast<OutputStream*>(&stream))
            output->scheduleInRunLoop(RunLoop::current(), RunLoop::commonModes);
    });
}

void RunloopQueue::unschedule(Stream& stream) {
    performAndWait([&] {
        if (auto* input = dynamic_cast<InputStream*>(&stream))
            input->removeFromRunLoop(RunLoop::current(), RunLoop::commonModes);
        else if (auto* output = dynamic_cast<OutputStream*>(&stream))
            output->removeFromRunLoop(RunLoop::current(), RunLoop::commonModes);
    });
}

} // namespace lmt

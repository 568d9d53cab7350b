/*
 * Runs a queue's worker thread. start gives the new std::thread a shared owner of this object, so
 * the object must already be held by a std::shared_ptr. main publishes the worker's run loop under
 * mutex_, attaches the source and an entry observer that calls the when-ready callback, runs the
 * loop until it stops, then detaches both.
 */
#include "shared/RunloopQueueThread.h"

#include <pthread.h>

namespace lmt {

RunloopQueueThread::RunloopQueueThread() : runloopSource_(RunLoopSource::makeSignalled({}, 0)) {}

void RunloopQueueThread::setName(std::optional<std::string> name) {
    name_ = std::move(name);
}

void RunloopQueueThread::setWhenReadyCallback(std::function<void(RunLoop&)> callback) {
    whenReadyCallback_ = std::move(callback);
}

void RunloopQueueThread::start() {
    thread_ = std::thread([self = shared_from_this()] { self->main(); });
}

void RunloopQueueThread::join() {
    thread_.join();
}

void RunloopQueueThread::detach() {
    thread_.detach();
}

void RunloopQueueThread::main() {
    if (name_)
        pthread_setname_np(pthread_self(), name_->substr(0, 15).c_str());
    RunLoop& loop = RunLoop::current();
    {
        std::lock_guard lock(mutex_);
        currentRunloop_ = &loop;
    }
    loop.addSource(runloopSource_, RunLoop::commonModes);
    auto observer =
        RunLoopObserver::make(RunLoop::entry, false, 0, [this, &loop](RunLoop::Activity) {
            if (whenReadyCallback_)
                whenReadyCallback_(loop);
        });
    loop.addObserver(observer, RunLoop::commonModes);
    loop.run();
    loop.removeObserver(observer, RunLoop::commonModes);
    loop.removeSource(runloopSource_, RunLoop::commonModes);
    // Cleared only after run has returned, so wakeUpIfWaiting signals a loop only while main still
    // runs it.
    std::lock_guard lock(mutex_);
    currentRunloop_ = nullptr;
}

void RunloopQueueThread::wakeUpIfWaiting() {
    std::lock_guard lock(mutex_);
    if (currentRunloop_ && currentRunloop_->isWaiting()) {
        runloopSource_->signal();
        currentRunloop_->wakeUp();
    }
}

} // namespace lmt

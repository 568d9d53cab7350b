// The worker thread of a RunloopQueue (and private to it): runs its own run
// loop until the loop is stopped, kept alive meanwhile by an empty source.
//
// The queue creates it, sets its name and when-ready callback, starts it, and
// joins it (or detaches it, when the queue goes on this very thread). The
// running thread holds the object too, so it outlives the queue if need be.
// wakeUpIfWaiting may be called from any thread.
#pragma once

#include "platform/runloop/RunLoop.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace lmt {

class RunloopQueueThread : public std::enable_shared_from_this<RunloopQueueThread> {
public:
    RunloopQueueThread();

    // The system keeps 15 characters of a thread's name.
    void setName(std::optional<std::string> name);
    // Called once, on the worker, when its run loop is first entered.
    void setWhenReadyCallback(std::function<void(RunLoop&)> callback);
    void start();
    void join();
    void detach();

    // After a block was queued: a waiting run loop is woken; a busy one picks
    // the block up on its next pass anyway.
    void wakeUpIfWaiting();

private:
    void main();

    std::shared_ptr<RunLoopSource> runloopSource_;
    std::mutex mutex_; // guards currentRunloop_: the loop dies with the thread
    RunLoop* currentRunloop_ = nullptr;
    std::function<void(RunLoop&)> whenReadyCallback_;
    std::optional<std::string> name_;
    std::thread thread_;
};

} // namespace lmt

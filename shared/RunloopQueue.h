// A serial work queue bound to one thread of its own that runs its own run
// loop. Blocks run on that thread one at a time, in the order queued; objects
// that a run loop drives (URL connections, input and output streams) can be
// attached to it. The object runtime knows the class as LMTRunloopQueue.
//
// Whoever creates a queue owns it. Any thread may call every member. The
// queue's blocks, and the schedule operations, run in the run loop's default
// mode; streams and connections are attached in the common modes. Destroying
// the queue stops its run loop after the blocks already queued, and waits for
// the worker to end (unless it is destroyed on the worker itself).
#pragma once

#include "platform/foundation/DebugAssert.h"
#include "shared/RunloopQueueThread.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace lmt {

class Stream;
class URLConnection;

class RunloopQueue {
public:
    // The name becomes the worker thread's name; without one it stays unnamed.
    // Returns once the worker's run loop is running.
    explicit RunloopQueue(std::optional<std::string> name);
    // A queue is always created with a name or explicitly without one.
    RunloopQueue() = delete;
    ~RunloopQueue();
    RunloopQueue(const RunloopQueue&) = delete;
    RunloopQueue& operator=(const RunloopQueue&) = delete;

    bool running() const { return true; }
    // Queues the block and returns at once.
    void async(std::function<void()> block);
    // Runs the block on the worker and returns when it has run; on the worker
    // itself it runs the block at once.
    void sync(const std::function<void()>& block);
    // True when the calling thread's run loop is the queue's.
    bool isRunningOnQueue() const;
    // For members that promise to run on the queue only: stops a build with
    // debug assertions (platform/foundation/DebugAssert.h) when called elsewhere.
    void assertCurrent() const { LMT_DEBUG_ASSERT(isRunningOnQueue()); }

    void schedule(URLConnection& connection);
    void unschedule(URLConnection& connection);
    // Input and output streams are attached; any other kind is ignored.
    void schedule(Stream& stream);
    void unschedule(Stream& stream);

private:
    void performAndWait(const std::function<void()>& work);

    std::shared_ptr<RunloopQueueThread> thread_;
    RunLoop* runloop_ = nullptr;
};

using LMTRunloopQueue = RunloopQueue;

} // namespace lmt

// Serial work queues in the manner of Dispatch.
//
// A serial queue is a thread of its own running a run loop; work items run one
// at a time, in the order queued, on that thread. The main queue is the main
// thread's run loop: its items run while that loop runs (RunLoop::main().run(),
// or Qt driving it). Every member may be called from any thread.
#pragma once

#include "platform/foundation/DebugAssert.h"

#include <functional>
#include <memory>
#include <string>

namespace lmt {

class RunLoop;

enum class QualityOfService { userInteractive, userInitiated, standard, utility, background };

class DispatchQueue : public std::enable_shared_from_this<DispatchQueue> {
public:
    // A new serial queue with its own worker thread (named after the label,
    // truncated to what the system allows). The thread ends when the last
    // reference goes, after the items already queued have run.
    static std::shared_ptr<DispatchQueue>
    makeSerial(std::string label, QualityOfService qos = QualityOfService::standard);
    // The main thread's queue.
    static std::shared_ptr<DispatchQueue> main();

    virtual ~DispatchQueue();

    const std::string& label() const;
    QualityOfService qualityOfService() const;

    // Queues a work item and returns at once.
    void async(std::function<void()> work);
    // Runs a work item on the queue and returns when it has run. Calling it from
    // the queue's own thread deadlocks in Dispatch; here it runs the item inline.
    void sync(const std::function<void()>& work);
    // True when called from a work item of this queue.
    bool isCurrent() const;
    // For members that promise to run on this queue only: stops a build with
    // debug assertions (platform/foundation/DebugAssert.h) when called elsewhere.
    void assertCurrent() const { LMT_DEBUG_ASSERT(isCurrent()); }
    // The run loop that serves this queue.
    RunLoop& runLoop() const;

private:
    DispatchQueue();
    struct State;
    std::unique_ptr<State> state_;
    friend class DispatchTimer;
};

} // namespace lmt

// The run loops and modes that an object driven by a run loop (a stream, a URL
// connection) is scheduled in, and its sources there.
//
// Owned by that object, which makes its sources first. Any thread may call the
// members. The run loops are referred to, not owned: an object must be
// unscheduled before a run loop it is in goes away with its thread.
#pragma once

#include "platform/runloop/RunLoop.h"

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace lmt {

class RunLoopSchedule {
public:
    explicit RunLoopSchedule(std::vector<std::shared_ptr<RunLoopSource>> sources);

    void add(RunLoop& loop, const RunLoop::Mode& mode);
    void remove(RunLoop& loop, const RunLoop::Mode& mode);
    // Takes the sources out of every run loop; they never fire again.
    void invalidate();
    bool isScheduled() const;
    // Wakes every run loop the object is scheduled in, so that a source just
    // signalled is served.
    void wakeUp() const;

private:
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<RunLoopSource>> sources_;
    std::vector<std::pair<RunLoop*, RunLoop::Mode>> entries_;
};

} // namespace lmt

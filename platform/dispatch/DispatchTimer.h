// A repeating timer source on a dispatch queue, in the manner of a Dispatch
// timer source: created suspended; configured with a start, an interval and a
// leeway; its event handler runs on the queue at each firing; cancel() stops
// the firings and then runs the cancel handler once on the queue.
//
// A strict timer keeps to its schedule: firings are at start + k * interval,
// a late firing does not shift the ones after it, and missed firings are merged
// into one. The timer holds its handlers (and what they capture) until it is
// cancelled. Every member may be called from any thread.
//
// The run loop fires every timer on its schedule and never defers one to
// coalesce it with others, so every timer here keeps to its schedule as a strict
// one does, and the leeway is not needed. Destroying the timer cancels it.
// An interval of zero fires once.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace lmt {

class DispatchQueue;

class DispatchTimer : public std::enable_shared_from_this<DispatchTimer> {
public:
    enum class Flags { none, strict };

    // The queue must not be null; the timer holds it as long as the timer lives.
    static std::shared_ptr<DispatchTimer> make(std::shared_ptr<DispatchQueue> queue,
                                               Flags flags = Flags::none);
    ~DispatchTimer();

    // start: the host-clock time of the first firing (now for at once).
    void setTimer(std::chrono::steady_clock::time_point start, std::chrono::nanoseconds interval,
                  std::chrono::nanoseconds leeway);
    void setEventHandler(std::function<void()> handler);
    void setCancelHandler(std::function<void()> handler);
    // Suspensions are counted: the timer fires once it has been resumed as many
    // times as it was suspended, plus once for its creation. A resume beyond
    // that is ignored. Firings due while suspended merge into one at the resume.
    void resume();
    void suspend();
    // After cancel() returns no event handler starts (one already running ends
    // normally); the cancel handler then runs once on the queue, and both
    // handlers are released.
    void cancel();
    bool isCancelled() const;

private:
    DispatchTimer();
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace lmt

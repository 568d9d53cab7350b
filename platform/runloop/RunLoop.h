// A run loop in the manner of Core Foundation's, on epoll, eventfd and timerfd.
//
// Each thread has at most one run loop, made on first use by current(); the
// main thread's is main(). A run loop runs only on its own thread (checked in
// debug builds); every other member (adding and removing sources, timers,
// observers and blocks, wakeUp, stop, isWaiting) may be called from any thread.
//
// Modes: every source, timer, observer and block is registered for a mode;
// commonModes registers it for every mode marked common (defaultMode is, and
// addCommonMode marks more). A run in a mode serves only what is registered for
// that mode.
//
// Handlers (sources, timers, observers, blocks) run on the run loop's thread
// with no lock of the run loop held: a handler may add or remove anything, or
// stop the loop. Removing or invalidating an item from another thread keeps it
// from starting again, but does not wait for a call already under way.
//
// Ownership: the run loop holds what is added to it until it is removed or
// invalidated; items refer back to their run loops weakly.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace lmt {

class RunLoopSource;
class RunLoopTimer;
class RunLoopObserver;

class RunLoop {
public:
    using Mode = std::string;
    // Never destroyed: queue threads may still run while the process exits.
    static const Mode& defaultMode; // "kCFRunLoopDefaultMode"
    static const Mode& commonModes; // "kCFRunLoopCommonModes"

    // Activities observers can watch; values as Core Foundation numbers them.
    enum Activity : uint32_t {
        entry = 1u << 0,
        beforeTimers = 1u << 1,
        beforeSources = 1u << 2,
        beforeWaiting = 1u << 5,
        afterWaiting = 1u << 6,
        exit = 1u << 7,
        allActivities = 0x0FFFFFFFu,
    };

    enum class RunResult { finished = 1, stopped = 2, timedOut = 3, handledSource = 4 };

    // The calling thread's run loop, made on first use; lives as long as the thread.
    static RunLoop& current();
    static RunLoop& main();

    ~RunLoop();
    RunLoop(const RunLoop&) = delete;
    RunLoop& operator=(const RunLoop&) = delete;

    // Runs in defaultMode until stop() is called or nothing is left to serve
    // (no source and no timer in that mode).
    void run();
    // One run in a mode: returns when stopped, when the time is up, when nothing
    // is registered for the mode (finished), or after one source was handled if
    // returnAfterSourceHandled is true.
    RunResult runInMode(const Mode& mode, std::chrono::nanoseconds timeout,
                        bool returnAfterSourceHandled = false);
    // Makes the innermost run return as soon as it can (from any thread); with
    // no run under way, the next run returns at once.
    void stop();
    // Makes a waiting run loop look at its queued blocks and sources again.
    void wakeUp();
    // True while the run loop sleeps waiting for an event.
    bool isWaiting() const;

    // Queues a block to run once on this run loop's thread, in the given mode.
    // Blocks run in the order queued. Call wakeUp() to have a waiting loop see it.
    // The loop decides to wait under the same lock as the queue of blocks: a
    // block queued before that keeps it awake, so queueing and then waking the
    // loop only if isWaiting() never leaves a block behind.
    void performBlock(const Mode& mode, std::function<void()> block);

    void addSource(const std::shared_ptr<RunLoopSource>& source, const Mode& mode);
    void removeSource(const std::shared_ptr<RunLoopSource>& source, const Mode& mode);
    bool containsSource(const std::shared_ptr<RunLoopSource>& source, const Mode& mode) const;

    void addTimer(const std::shared_ptr<RunLoopTimer>& timer, const Mode& mode);
    void removeTimer(const std::shared_ptr<RunLoopTimer>& timer, const Mode& mode);

    void addObserver(const std::shared_ptr<RunLoopObserver>& observer, const Mode& mode);
    void removeObserver(const std::shared_ptr<RunLoopObserver>& observer, const Mode& mode);

    // Marks a mode common: what is (and will be) added for commonModes is
    // served in it too.
    void addCommonMode(const Mode& mode);

    // A descriptor that becomes readable whenever this run loop has work in
    // defaultMode (woken, a timer due, a descriptor source ready); lets another
    // event loop (Qt's) drive it by calling runInMode(defaultMode, 0).
    int pollDescriptor() const;

private:
    RunLoop();
    struct State;
    std::shared_ptr<State> state_;
    friend class RunLoopSource;
    friend class RunLoopTimer;
    friend class RunLoopObserver;
};

// A source that runs its handler on the run loop's thread when signalled
// (signal() then wakeUp() on the loop), or when its file descriptor is ready.
class RunLoopSource : public std::enable_shared_from_this<RunLoopSource> {
public:
    // A custom source: handled after signal(); the handler may be empty.
    static std::shared_ptr<RunLoopSource> makeSignalled(std::function<void()> handler,
                                                        int order = 0);
    // A descriptor source: the handler runs with the ready events (EPOLLIN, ...)
    // each time the descriptor is ready for any of the requested events (level
    // triggered). The descriptor stays the caller's; it must be one epoll can
    // watch (pipe, socket, eventfd...), and one source per descriptor per mode.
    static std::shared_ptr<RunLoopSource>
    makeDescriptor(int fd, uint32_t events, std::function<void(uint32_t)> handler, int order = 0);
    ~RunLoopSource();

    void signal();
    // Changes the events a descriptor source waits for, in every run loop it is
    // in; zero pauses it.
    void setDescriptorEvents(uint32_t events);
    // Removes the source from every run loop; it never fires again.
    void invalidate();
    bool isValid() const;
    int order() const;

private:
    RunLoopSource();
    struct State;
    std::unique_ptr<State> state_;
    friend class RunLoop;
    friend struct RunLoop::State;
};

// A timer that fires on a run loop's thread: first at fireDate, then every
// interval (zero: once). Fire dates are on the host clock (CLOCK_MONOTONIC).
// A repeating timer keeps to fireDate + k * interval: a late firing does not
// shift the later ones, and firings missed meanwhile are merged into one. A
// handler that sets a new fire date is obeyed. A timer is in one run loop at a
// time (in any number of its modes); a fired one-shot timer is invalidated.
class RunLoopTimer : public std::enable_shared_from_this<RunLoopTimer> {
public:
    using Clock = std::chrono::steady_clock;
    static std::shared_ptr<RunLoopTimer> make(Clock::time_point fireDate,
                                              std::chrono::nanoseconds interval,
                                              std::function<void(RunLoopTimer&)> handler);
    ~RunLoopTimer();

    void setNextFireDate(Clock::time_point date);
    Clock::time_point nextFireDate() const;
    std::chrono::nanoseconds interval() const;
    void invalidate();
    bool isValid() const;

private:
    RunLoopTimer();
    struct State;
    std::unique_ptr<State> state_;
    friend class RunLoop;
    friend struct RunLoop::State;
};

// Calls its handler on the run loop's thread at the activities it watches; one
// that does not repeat is invalidated when it is first called. An observer is
// in one run loop at a time.
class RunLoopObserver : public std::enable_shared_from_this<RunLoopObserver> {
public:
    static std::shared_ptr<RunLoopObserver> make(uint32_t activities, bool repeats, int order,
                                                 std::function<void(RunLoop::Activity)> handler);
    ~RunLoopObserver();
    void invalidate();
    bool isValid() const;

private:
    RunLoopObserver();
    struct State;
    std::unique_ptr<State> state_;
    friend class RunLoop;
    friend struct RunLoop::State;
};

} // namespace lmt

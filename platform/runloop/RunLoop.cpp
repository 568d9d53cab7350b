/*
 * Builds run loops on Linux epoll. Each loop has an eventfd for wake-ups, a timerfd for its
 * timers, and one epoll set per mode; each set watches both descriptors plus the descriptor
 * sources added in that mode. runInMode goes round a fixed order: observers, queued blocks and
 * signalled sources, then epoll_wait, then ready descriptors and due timers. It ends on a stop,
 * deadline, handled source or empty mode. Sources, timers and observers keep weak pointers to the
 * loop states that hold them, so invalidate() from any thread removes them. Additions for
 * commonModes are also kept in commonItems and copied into each mode marked common later.
 * State::mutex guards the loop state and is released before any handler runs.
 */
#include "platform/runloop/RunLoop.h"

#include "platform/foundation/DebugAssert.h"
#include "platform/foundation/SystemLog.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>
#include <vector>

namespace lmt {

// Allocated and never freed, so references to these modes stay valid while the process exits.
const RunLoop::Mode& RunLoop::defaultMode = *new Mode("kCFRunLoopDefaultMode");
const RunLoop::Mode& RunLoop::commonModes = *new Mode("kCFRunLoopCommonModes");

namespace {

// epoll keys: the two descriptors of the loop itself, then one per descriptor source.
constexpr uint64_t wakeKey = 0;
constexpr uint64_t timerKey = 1;
// A process-wide counter, so each source gets a key distinct from every other source's and from
// the loop's own two keys.
std::atomic<uint64_t> nextSourceKey{2};

template <typename T> void eraseItem(std::vector<std::shared_ptr<T>>& items, const T* item) {
    std::erase_if(items, [item](const std::shared_ptr<T>& each) { return each.get() == item; });
}

template <typename T>
bool containsItem(const std::vector<std::shared_ptr<T>>& items, const T* item) {
    return std::any_of(items.begin(), items.end(),
                       [item](const std::shared_ptr<T>& each) { return each.get() == item; });
}

// A negative result from a system call is fatal, with errno's text in the message.
int checked(int result, const char* what) {
    if (result < 0)
        fatalError(std::string("RunLoop: ") + what + " failed: " + std::strerror(errno));
    return result;
}

} // namespace

struct RunLoopSource::State {
    uint64_t key = nextSourceKey++;
    int order = 0;
    int fd = -1;
    std::function<void()> perform;
    std::function<void(uint32_t)> ready;
    // Cleared by invalidate(); each dispatch path checks it before calling a handler.
    std::atomic<bool> valid{true};
    // Meaningful only for sources without a descriptor: set by signal(), cleared by the loop just
    // before perform runs.
    std::atomic<bool> signalled{false};
    // The epoll event mask; zero keeps the descriptor out of every epoll set.
    std::atomic<uint32_t> events{0};
    std::mutex mutex;
    // Weak, so a source never keeps a loop alive; addSource prunes expired entries.
    std::vector<std::weak_ptr<RunLoop::State>> loops; // every loop the source is in
};

struct RunLoopTimer::State {
    mutable std::mutex mutex;
    Clock::time_point fireDate;
    std::chrono::nanoseconds interval{0};
    std::function<void(RunLoopTimer&)> handler;
    std::atomic<bool> valid{true};
    // A timer belongs to at most one loop; addTimer refuses a timer whose owning loop still exists
    // and is a different one.
    std::weak_ptr<RunLoop::State> loop;
};

struct RunLoopObserver::State {
    uint32_t activities = 0;
    bool repeats = false;
    int order = 0;
    std::function<void(RunLoop::Activity)> handler;
    std::atomic<bool> valid{true};
    std::mutex mutex;
    std::weak_ptr<RunLoop::State> loop;
};

struct RunLoop::State {
    struct ModeData {
        int epollFd = -1;
        std::vector<std::shared_ptr<RunLoopSource>> sources;
        std::vector<std::shared_ptr<RunLoopTimer>> timers;
        std::vector<std::shared_ptr<RunLoopObserver>> observers;
    };
    struct Block {
        Mode mode;
        std::function<void()> work;
    };

    mutable std::mutex mutex;
    int wakeFd = -1;
    int timerFd = -1;
    std::map<Mode, ModeData> modes;
    // defaultMode is always common, so commonModes registrations and blocks reach it.
    std::set<Mode> common{defaultMode};
    // What was added for commonModes, so that a mode marked common later gets it too.
    ModeData commonItems;
    std::deque<Block> blocks;
    std::vector<Mode> running; // innermost run last
    bool stopRequested = false;
    // True only while epoll_wait may block with a nonzero wait; isWaiting reads it from other
    // threads.
    std::atomic<bool> waiting{false};

    State() {
        wakeFd = checked(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK), "eventfd");
        timerFd = checked(timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK), "timerfd");
        // The default mode's epoll set exists from the start, so pollDescriptor's
        // modes.at(defaultMode) always finds it.
        modeNamed(defaultMode);
    }
    ~State() {
        for (auto& [name, mode] : modes)
            close(mode.epollFd);
        close(wakeFd);
        close(timerFd);
    }

    template <typename T> static void sortByOrder(std::vector<std::shared_ptr<T>>& items) {
        // Stable, so items with equal order keep the order in which they were added.
        std::stable_sort(items.begin(), items.end(), [](const auto& a, const auto& b) {
            return a->state_->order < b->state_->order;
        });
    }

    // Called with the mutex held.
    ModeData& modeNamed(const Mode& name) {
        auto found = modes.find(name);
        if (found != modes.end())
            return found->second;
        ModeData& mode = modes[name];
        // Every mode's epoll set watches the loop's wake and timer descriptors, so wakeUp, stop
        // and timers reach whichever mode is running.
        mode.epollFd = checked(epoll_create1(EPOLL_CLOEXEC), "epoll_create1");
        epoll_event wake{EPOLLIN, {.u64 = wakeKey}};
        epoll_event timer{EPOLLIN, {.u64 = timerKey}};
        checked(epoll_ctl(mode.epollFd, EPOLL_CTL_ADD, wakeFd, &wake), "epoll_ctl");
        checked(epoll_ctl(mode.epollFd, EPOLL_CTL_ADD, timerFd, &timer), "epoll_ctl");
        // A mode created after it was marked common receives everything registered for commonModes
        // so far.
        if (common.contains(name)) {
            for (auto& source : commonItems.sources)
                addSource(mode, source);
            mode.timers = commonItems.timers;
            mode.observers = commonItems.observers;
        }
        return mode;
    }

    // The modes a registration for `name` goes to. Called with the mutex held.
    std::vector<ModeData*> modesFor(const Mode& name) {
        std::vector<ModeData*> result;
        // commonModes is not a mode of its own: it expands to each mode now in common, creating
        // any that does not exist yet.
        if (name == commonModes) {
            for (const Mode& each : common)
                result.push_back(&modeNamed(each));
        } else {
            result.push_back(&modeNamed(name));
        }
        return result;
    }

    static void addSource(ModeData& mode, const std::shared_ptr<RunLoopSource>& source) {
        if (containsItem(mode.sources, source.get()))
            return;
        mode.sources.push_back(source);
        if (source->state_->fd >= 0)
            watch(mode, *source->state_);
    }

    // Brings the mode's epoll set in line with the events a descriptor source
    // waits for. A paused source (no events) is left out altogether: epoll
    // would still report hang-ups and errors for it.
    static void watch(ModeData& mode, const RunLoopSource::State& source) {
        // Removed first so the same call serves a new descriptor, a changed mask and a pause; the
        // error when it was not in the set is ignored.
        epoll_ctl(mode.epollFd, EPOLL_CTL_DEL, source.fd, nullptr);
        epoll_event event{source.events.load(), {.u64 = source.key}};
        // A failed add is only logged; the source stays in the mode but is not heard.
        if (event.events != 0 && epoll_ctl(mode.epollFd, EPOLL_CTL_ADD, source.fd, &event) < 0)
            SystemLog::writeError("RunLoop: cannot watch descriptor " + std::to_string(source.fd) +
                                  ": " + std::strerror(errno));
    }

    static void removeSource(ModeData& mode, const RunLoopSource* source) {
        if (!containsItem(mode.sources, source))
            return;
        eraseItem(mode.sources, source);
        if (source->state_->fd >= 0)
            epoll_ctl(mode.epollFd, EPOLL_CTL_DEL, source->state_->fd, nullptr);
    }

    // Used by the remove methods: the loop forgets an object only when no mode of it holds the
    // object any more.
    bool holdsSource(const RunLoopSource* source) const {
        return std::any_of(modes.begin(), modes.end(), [source](const auto& entry) {
            return containsItem(entry.second.sources, source);
        });
    }
    bool holdsTimer(const RunLoopTimer* timer) const {
        return std::any_of(modes.begin(), modes.end(), [timer](const auto& entry) {
            return containsItem(entry.second.timers, timer);
        });
    }
    bool holdsObserver(const RunLoopObserver* observer) const {
        return std::any_of(modes.begin(), modes.end(), [observer](const auto& entry) {
            return containsItem(entry.second.observers, observer);
        });
    }

    void removeSourceEverywhere(const RunLoopSource* source) {
        std::lock_guard lock(mutex);
        eraseItem(commonItems.sources, source);
        for (auto& [name, mode] : modes)
            removeSource(mode, source);
    }
    void removeTimerEverywhere(const RunLoopTimer* timer) {
        {
            std::lock_guard lock(mutex);
            eraseItem(commonItems.timers, timer);
            for (auto& [name, mode] : modes)
                eraseItem(mode.timers, timer);
        }
        rearmTimer();
    }
    void removeObserverEverywhere(const RunLoopObserver* observer) {
        std::lock_guard lock(mutex);
        eraseItem(commonItems.observers, observer);
        for (auto& [name, mode] : modes)
            eraseItem(mode.observers, observer);
    }

    void updateDescriptorEvents(const RunLoopSource* source) {
        std::lock_guard lock(mutex);
        for (auto& [name, mode] : modes) {
            if (containsItem(mode.sources, source))
                watch(mode, *source->state_);
        }
    }

    const Mode& currentModeName() const { return running.empty() ? defaultMode : running.back(); }

    bool blockMatches(const Block& block, const Mode& name) const {
        // A block queued for commonModes runs in any common mode; for example it runs in
        // defaultMode, which is always common.
        return block.mode == name || (block.mode == commonModes && common.contains(name));
    }

    // True when a run in the mode has something to do without waiting. Mutex held.
    bool hasPendingWork(const Mode& name, const ModeData& mode) const {
        // A pending stop counts as work, so the loop does not block before seeing it.
        if (stopRequested)
            return true;
        for (const Block& block : blocks) {
            if (blockMatches(block, name))
                return true;
        }
        // Descriptor sources are left out: their readiness is reported by epoll_wait itself.
        return std::any_of(mode.sources.begin(), mode.sources.end(), [](const auto& source) {
            return source->state_->fd < 0 && source->state_->signalled.load();
        });
    }

    // Observers do not count: a mode holding only observers ends a run at once with finished.
    bool isEmpty(const Mode& name, const ModeData& mode) const {
        if (!mode.sources.empty() || !mode.timers.empty())
            return false;
        return std::none_of(blocks.begin(), blocks.end(),
                            [&](const Block& block) { return blockMatches(block, name); });
    }

    // Calls the observers of the mode that watch the activity, in their order.
    void notifyObservers(const Mode& name, Activity activity) {
        std::vector<std::shared_ptr<RunLoopObserver>> watching;
        {
            std::lock_guard lock(mutex);
            auto found = modes.find(name);
            if (found == modes.end())
                return;
            for (const auto& observer : found->second.observers) {
                if (observer->state_->activities & activity)
                    watching.push_back(observer);
            }
        }
        // Sorted and called outside the lock, so handlers may add or remove items on this loop.
        sortByOrder(watching);
        for (const auto& observer : watching) {
            auto& o = *observer->state_;
            // An earlier handler in this pass may have invalidated this observer; it is then
            // skipped.
            if (!o.valid)
                continue;
            if (!o.repeats)
                observer->invalidate(); // before the call, so a nested run cannot call it again
            o.handler(activity);
        }
    }

    void doBlocks(const Mode& name) {
        std::vector<std::function<void()>> due;
        {
            std::lock_guard lock(mutex);
            for (auto it = blocks.begin(); it != blocks.end();) {
                if (blockMatches(*it, name)) {
                    // All matching blocks are taken out at once; blocks queued by the work below
                    // wait for the next doBlocks.
                    due.push_back(std::move(it->work));
                    it = blocks.erase(it);
                } else {
                    ++it;
                }
            }
        }
        for (auto& work : due)
            work();
    }

    bool doSignalledSources(ModeData& mode) {
        std::vector<std::shared_ptr<RunLoopSource>> signalled;
        {
            std::lock_guard lock(mutex);
            for (const auto& source : mode.sources) {
                if (source->state_->fd < 0 && source->state_->signalled.load())
                    signalled.push_back(source);
            }
        }
        sortByOrder(signalled);
        bool handled = false;
        for (const auto& source : signalled) {
            auto& s = *source->state_;
            // exchange clears the flag before perform runs, so a signal() arriving during perform
            // is kept and runs the source on a later pass.
            if (!s.valid || !s.signalled.exchange(false))
                continue;
            handled = true;
            if (s.perform)
                s.perform();
        }
        return handled;
    }

    bool doDescriptorSource(ModeData& mode, uint64_t key, uint32_t events) {
        std::shared_ptr<RunLoopSource> source;
        {
            std::lock_guard lock(mutex);
            for (const auto& each : mode.sources) {
                // Searches the running mode only; an event for a source removed since epoll_wait
                // finds nothing and is dropped.
                if (each->state_->key == key)
                    source = each;
            }
        }
        if (!source || !source->state_->valid)
            return false;
        source->state_->ready(events);
        return true;
    }

    void doTimers(ModeData& mode) {
        using Clock = RunLoopTimer::Clock;
        auto now = Clock::now();
        std::vector<std::shared_ptr<RunLoopTimer>> due;
        {
            std::lock_guard lock(mutex);
            for (const auto& timer : mode.timers) {
                // now is taken once. A timer that falls due while handlers run is left for
                // rearmTimer, whose absolute time already past makes the timer descriptor expire
                // at once.
                if (timer->isValid() && timer->nextFireDate() <= now)
                    due.push_back(timer);
            }
        }
        std::stable_sort(due.begin(), due.end(), [](const auto& a, const auto& b) {
            return a->nextFireDate() < b->nextFireDate();
        });
        for (const auto& timer : due) {
            auto& t = *timer->state_;
            Clock::time_point fired;
            {
                std::lock_guard lock(mutex);
                // An earlier handler in this pass may have removed or invalidated this timer.
                if (!containsItem(mode.timers, timer.get()))
                    continue; // removed by an earlier handler
            }
            {
                std::lock_guard lock(t.mutex);
                // Someone may have moved the date past now since the timer was collected.
                if (!t.valid || t.fireDate > now)
                    continue;
                fired = t.fireDate;
            }
            t.handler(*timer);
            std::unique_lock lock(t.mutex);
            if (!t.valid || t.fireDate != fired)
                continue; // invalidated, or given a new date by its handler
            // A zero or negative interval makes the timer one-shot: it is invalidated after its
            // single firing.
            if (t.interval <= std::chrono::nanoseconds::zero()) {
                lock.unlock();
                timer->invalidate();
                continue;
            }
            // Keep to fired + k * interval; firings missed meanwhile merge into the next one.
            auto after = Clock::now();
            // Example: fired at 100 ms, interval 30 ms, handler done at 175 ms gives k = 75 / 30 +
            // 1 = 3, so the next date is 190 ms, the first step after 175.
            auto k = (after - fired) / t.interval + 1;
            t.fireDate = fired + k * t.interval;
        }
        // Arms the descriptor for the earliest date left after this pass.
        rearmTimer();
    }

    // Arms the timer descriptor for the earliest timer of the mode being run
    // (defaultMode when none runs, so that pollDescriptor() sees it).
    void rearmTimer() {
        std::lock_guard lock(mutex);
        auto found = modes.find(currentModeName());
        std::optional<RunLoopTimer::Clock::time_point> earliest;
        if (found != modes.end()) {
            for (const auto& timer : found->second.timers) {
                if (!timer->isValid())
                    continue;
                auto date = timer->nextFireDate();
                if (!earliest || date < *earliest)
                    earliest = date;
            }
        }
        itimerspec arming{};
        if (earliest) {
            // With no valid timer, arming stays zero and the descriptor is disarmed. Otherwise the
            // date's count is used as nanoseconds, raised to at least 1 because an all-zero value
            // would disarm instead of firing.
            auto ns = std::max<int64_t>(earliest->time_since_epoch().count(), 1);
            arming.it_value.tv_sec = ns / 1'000'000'000;
            arming.it_value.tv_nsec = ns % 1'000'000'000;
        }
        // Absolute time; a date already past makes the descriptor expire at once.
        timerfd_settime(timerFd, TFD_TIMER_ABSTIME, &arming, nullptr);
    }
};

namespace {

// The process's main thread is the one whose thread id is the process id.
bool isMainThread() {
    return gettid() == getpid();
}

} // namespace

// ---- RunLoop ------------------------------------------------------------------------------

RunLoop::RunLoop() : state_(std::make_shared<State>()) {}
RunLoop::~RunLoop() = default;

RunLoop& RunLoop::current() {
    // The main thread always gets the process-wide main loop, never a thread-local one.
    if (isMainThread())
        return main();
    // Each other thread gets its own loop, destroyed when that thread exits.
    thread_local std::unique_ptr<RunLoop> loop;
    if (!loop)
        loop.reset(new RunLoop());
    return *loop;
}

RunLoop& RunLoop::main() {
    // Lives as long as the process: other threads may post to it until the end.
    static RunLoop* loop = new RunLoop();
    return *loop;
}

void RunLoop::run() {
    for (;;) {
        // The timeout never runs out and no source ends the run, so only a stop or an empty
        // default mode makes run() return.
        RunResult result = runInMode(defaultMode, std::chrono::nanoseconds::max());
        if (result == RunResult::stopped || result == RunResult::finished)
            return;
    }
}

RunLoop::RunResult RunLoop::runInMode(const Mode& name, std::chrono::nanoseconds timeout,
                                      bool returnAfterSourceHandled) {
    // A loop may only be run on its own thread.
    LMT_DEBUG_ASSERT(this == &current());
    State& s = *state_;
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    const bool pollOnly = timeout <= std::chrono::nanoseconds::zero();
    // Guards against overflow: start + nanoseconds::max() would wrap, so a timeout that large
    // means no deadline.
    const bool forever = timeout >= Clock::time_point::max() - start;
    const auto deadline = forever ? Clock::time_point::max() : start + timeout;
    State::ModeData* mode;
    {
        std::lock_guard lock(s.mutex);
        // commonModes is a set of modes, not one that can be run.
        if (name == commonModes)
            return RunResult::finished;
        mode = &s.modeNamed(name);
        // An empty mode returns at once, without calling the entry or exit observers.
        if (s.isEmpty(name, *mode))
            return RunResult::finished;
        // Pushed so that rearmTimer arms for the innermost running mode.
        s.running.push_back(name);
    }
    s.rearmTimer();
    s.notifyObservers(name, entry);

    std::optional<RunResult> result;
    {
        std::lock_guard lock(s.mutex);
        // A stop asked for before this run ends it right after the entry observers, with the exit
        // observers still called.
        if (s.stopRequested) {
            s.stopRequested = false;
            result = RunResult::stopped;
        }
    }
    while (!result) {
        s.notifyObservers(name, beforeTimers);
        s.notifyObservers(name, beforeSources);
        s.doBlocks(name);
        bool handled = s.doSignalledSources(*mode);
        // Blocks queued by the source handlers run in this same pass.
        if (handled)
            s.doBlocks(name);

        // After a signalled source has been handled, this pass only polls, so the loop goes round
        // again without blocking.
        bool poll = handled || pollOnly;
        if (!poll)
            s.notifyObservers(name, beforeWaiting);
        int waitMs = 0;
        {
            std::lock_guard lock(s.mutex);
            // Work queued before this check makes the wait zero. Work queued later needs wakeUp()
            // to end the wait, because performBlock and signal() do not write the wake descriptor.
            if (!poll && !s.hasPendingWork(name, *mode)) {
                if (forever) {
                    waitMs = -1;
                } else {
                    auto left =
                        std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
                    // Rounded up so the wait never ends before the deadline, and clamped to what
                    // epoll_wait accepts.
                    waitMs = static_cast<int>(std::clamp<int64_t>(left.count(), 0, INT_MAX));
                }
                s.waiting = true;
            }
        }
        epoll_event events[32];
        // At most 32 events per pass; descriptors still ready are reported again next pass, as
        // these sets are level-triggered.
        int count = epoll_wait(mode->epollFd, events, 32, waitMs);
        s.waiting = false;
        if (!poll)
            s.notifyObservers(name, afterWaiting);

        bool timerFired = false;
        for (int i = 0; i < count; ++i) {
            uint64_t key = events[i].data.u64;
            if (key == wakeKey) {
                uint64_t value;
                // Reading resets the eventfd counter, so several wake-ups before this pass end one
                // wait.
                [[maybe_unused]] auto n = read(s.wakeFd, &value, sizeof value);
            } else if (key == timerKey) {
                uint64_t value;
                // Reading clears the expiry count, so the descriptor stops reporting until
                // rearmed.
                [[maybe_unused]] auto n = read(s.timerFd, &value, sizeof value);
                timerFired = true;
            } else if (s.doDescriptorSource(*mode, key, events[i].events)) {
                handled = true;
            }
        }
        if (timerFired)
            s.doTimers(*mode);
        s.doBlocks(name);

        std::lock_guard lock(s.mutex);
        // The order of these checks matters. For example, a poll-only run ends with timedOut even
        // when a stop is pending; stopRequested stays set and ends the next run.
        if (handled && returnAfterSourceHandled) {
            result = RunResult::handledSource;
        } else if (pollOnly || Clock::now() >= deadline) {
            result = RunResult::timedOut;
        } else if (s.stopRequested) {
            s.stopRequested = false;
            result = RunResult::stopped;
        } else if (s.isEmpty(name, *mode)) {
            result = RunResult::finished;
        }
    }

    s.notifyObservers(name, exit);
    {
        std::lock_guard lock(s.mutex);
        s.running.pop_back();
    }
    // Rearms for the mode the run returns to, as the innermost running mode has changed.
    s.rearmTimer();
    return *result;
}

void RunLoop::stop() {
    // The loop's thread may end, and this object with it, as soon as it sees the
    // request: keep what the wake-up needs.
    std::shared_ptr<State> state = state_;
    {
        std::lock_guard lock(state->mutex);
        state->stopRequested = true;
    }
    uint64_t one = 1;
    [[maybe_unused]] auto n = write(state->wakeFd, &one, sizeof one);
}

void RunLoop::wakeUp() {
    uint64_t one = 1;
    // Adds to the eventfd counter; a loop not waiting sees it as an immediate return from its next
    // epoll_wait.
    [[maybe_unused]] auto n = write(state_->wakeFd, &one, sizeof one);
}

bool RunLoop::isWaiting() const {
    return state_->waiting.load();
}

void RunLoop::performBlock(const Mode& mode, std::function<void()> block) {
    std::lock_guard lock(state_->mutex);
    // Does not wake the loop; the caller calls wakeUp() when the loop may be waiting.
    state_->blocks.push_back({mode, std::move(block)});
}

void RunLoop::addSource(const std::shared_ptr<RunLoopSource>& source, const Mode& mode) {
    if (!source || !source->isValid())
        return;
    {
        std::lock_guard lock(state_->mutex);
        // Recorded so a mode marked common later receives this source too.
        if (mode == commonModes && !containsItem(state_->commonItems.sources, source.get()))
            state_->commonItems.sources.push_back(source);
        for (auto* data : state_->modesFor(mode))
            State::addSource(*data, source);
    }
    std::lock_guard lock(source->state_->mutex);
    auto& loops = source->state_->loops;
    // Loops that no longer exist are pruned before this loop is recorded once.
    std::erase_if(loops, [](const auto& loop) { return loop.expired(); });
    bool known = std::any_of(loops.begin(), loops.end(),
                             [this](const auto& loop) { return loop.lock() == state_; });
    if (!known)
        loops.push_back(state_);
}

void RunLoop::removeSource(const std::shared_ptr<RunLoopSource>& source, const Mode& mode) {
    if (!source)
        return;
    bool stillHeld;
    {
        std::lock_guard lock(state_->mutex);
        if (mode == commonModes)
            eraseItem(state_->commonItems.sources, source.get());
        for (auto* data : state_->modesFor(mode))
            State::removeSource(*data, source.get());
        // A source still in another mode of this loop keeps this loop in its list, so
        // setDescriptorEvents and invalidate still reach it.
        stillHeld = state_->holdsSource(source.get());
    }
    if (stillHeld)
        return;
    std::lock_guard lock(source->state_->mutex);
    std::erase_if(source->state_->loops,
                  [this](const auto& loop) { return loop.expired() || loop.lock() == state_; });
}

bool RunLoop::containsSource(const std::shared_ptr<RunLoopSource>& source, const Mode& mode) const {
    std::lock_guard lock(state_->mutex);
    if (mode == commonModes)
        return containsItem(state_->commonItems.sources, source.get());
    auto found = state_->modes.find(mode);
    return found != state_->modes.end() && containsItem(found->second.sources, source.get());
}

void RunLoop::addTimer(const std::shared_ptr<RunLoopTimer>& timer, const Mode& mode) {
    if (!timer || !timer->isValid())
        return;
    {
        std::lock_guard timerLock(timer->state_->mutex);
        auto owner = timer->state_->loop.lock();
        if (owner && owner != state_)
            return; // in another run loop
        timer->state_->loop = state_;
    }
    {
        std::lock_guard lock(state_->mutex);
        if (mode == commonModes && !containsItem(state_->commonItems.timers, timer.get()))
            state_->commonItems.timers.push_back(timer);
        for (auto* data : state_->modesFor(mode)) {
            if (!containsItem(data->timers, timer.get()))
                data->timers.push_back(timer);
        }
    }
    // The new timer may be earlier than the one the descriptor is armed for.
    state_->rearmTimer();
}

void RunLoop::removeTimer(const std::shared_ptr<RunLoopTimer>& timer, const Mode& mode) {
    if (!timer)
        return;
    bool stillHeld;
    {
        std::lock_guard lock(state_->mutex);
        if (mode == commonModes)
            eraseItem(state_->commonItems.timers, timer.get());
        for (auto* data : state_->modesFor(mode))
            eraseItem(data->timers, timer.get());
        stillHeld = state_->holdsTimer(timer.get());
    }
    if (!stillHeld) {
        std::lock_guard timerLock(timer->state_->mutex);
        // The timer is detached only when no mode of this loop holds it, so another loop may then
        // take it.
        if (timer->state_->loop.lock() == state_)
            timer->state_->loop.reset();
    }
    // The removed timer may have been the one the descriptor was armed for.
    state_->rearmTimer();
}

void RunLoop::addObserver(const std::shared_ptr<RunLoopObserver>& observer, const Mode& mode) {
    if (!observer || !observer->isValid())
        return;
    {
        std::lock_guard observerLock(observer->state_->mutex);
        auto owner = observer->state_->loop.lock();
        if (owner && owner != state_)
            return;
        observer->state_->loop = state_;
    }
    std::lock_guard lock(state_->mutex);
    if (mode == commonModes && !containsItem(state_->commonItems.observers, observer.get()))
        state_->commonItems.observers.push_back(observer);
    for (auto* data : state_->modesFor(mode)) {
        if (!containsItem(data->observers, observer.get()))
            data->observers.push_back(observer);
    }
}

void RunLoop::removeObserver(const std::shared_ptr<RunLoopObserver>& observer, const Mode& mode) {
    if (!observer)
        return;
    bool stillHeld;
    {
        std::lock_guard lock(state_->mutex);
        if (mode == commonModes)
            eraseItem(state_->commonItems.observers, observer.get());
        for (auto* data : state_->modesFor(mode))
            eraseItem(data->observers, observer.get());
        stillHeld = state_->holdsObserver(observer.get());
    }
    if (!stillHeld) {
        std::lock_guard observerLock(observer->state_->mutex);
        if (observer->state_->loop.lock() == state_)
            observer->state_->loop.reset();
    }
}

void RunLoop::addCommonMode(const Mode& mode) {
    if (mode == commonModes)
        return;
    std::lock_guard lock(state_->mutex);
    if (state_->common.contains(mode))
        return;
    // Inserted before modeNamed runs, so a mode created here receives commonItems in modeNamed;
    // the loops below cover a mode that existed already.
    state_->common.insert(mode);
    State::ModeData& data = state_->modeNamed(mode);
    for (const auto& source : state_->commonItems.sources)
        State::addSource(data, source);
    for (const auto& timer : state_->commonItems.timers) {
        if (!containsItem(data.timers, timer.get()))
            data.timers.push_back(timer);
    }
    for (const auto& observer : state_->commonItems.observers) {
        if (!containsItem(data.observers, observer.get()))
            data.observers.push_back(observer);
    }
}

int RunLoop::pollDescriptor() const {
    std::lock_guard lock(state_->mutex);
    // The default mode's epoll set, which becomes readable when that mode has work, so another
    // event loop can watch this one.
    return state_->modes.at(defaultMode).epollFd;
}

// ---- RunLoopSource ------------------------------------------------------------------------

RunLoopSource::RunLoopSource() : state_(std::make_unique<State>()) {}
RunLoopSource::~RunLoopSource() = default;

std::shared_ptr<RunLoopSource> RunLoopSource::makeSignalled(std::function<void()> handler,
                                                            int order) {
    std::shared_ptr<RunLoopSource> source(new RunLoopSource());
    source->state_->perform = std::move(handler);
    source->state_->order = order;
    return source;
}

std::shared_ptr<RunLoopSource> RunLoopSource::makeDescriptor(int fd, uint32_t events,
                                                             std::function<void(uint32_t)> handler,
                                                             int order) {
    std::shared_ptr<RunLoopSource> source(new RunLoopSource());
    source->state_->fd = fd;
    // Events 0 makes a paused source, kept out of every epoll set until setDescriptorEvents gives
    // it events.
    source->state_->events = events;
    source->state_->ready = std::move(handler);
    source->state_->order = order;
    return source;
}

void RunLoopSource::signal() {
    // Does not wake the loop; a waiting loop sees the signal only after wakeUp() or another event.
    state_->signalled = true;
}

void RunLoopSource::setDescriptorEvents(uint32_t events) {
    // Has no effect on a source made without a descriptor.
    if (state_->fd < 0)
        return;
    std::vector<std::weak_ptr<RunLoop::State>> loops;
    {
        std::lock_guard lock(state_->mutex);
        state_->events = events;
        loops = state_->loops;
    }
    for (const auto& weak : loops) {
        if (auto loop = weak.lock())
            loop->updateDescriptorEvents(this);
    }
}

void RunLoopSource::invalidate() {
    std::vector<std::weak_ptr<RunLoop::State>> loops;
    {
        std::lock_guard lock(state_->mutex);
        state_->valid = false;
        // Swapped out under the lock, so a second invalidate finds no loops left to update.
        loops.swap(state_->loops);
    }
    for (const auto& weak : loops) {
        if (auto loop = weak.lock())
            loop->removeSourceEverywhere(this);
    }
}

bool RunLoopSource::isValid() const {
    return state_->valid;
}

int RunLoopSource::order() const {
    return state_->order;
}

// ---- RunLoopTimer -------------------------------------------------------------------------

RunLoopTimer::RunLoopTimer() : state_(std::make_unique<State>()) {}
RunLoopTimer::~RunLoopTimer() = default;

std::shared_ptr<RunLoopTimer> RunLoopTimer::make(Clock::time_point fireDate,
                                                 std::chrono::nanoseconds interval,
                                                 std::function<void(RunLoopTimer&)> handler) {
    std::shared_ptr<RunLoopTimer> timer(new RunLoopTimer());
    timer->state_->fireDate = fireDate;
    timer->state_->interval = interval;
    timer->state_->handler = std::move(handler);
    return timer;
}

void RunLoopTimer::setNextFireDate(Clock::time_point date) {
    std::shared_ptr<RunLoop::State> loop;
    {
        std::lock_guard lock(state_->mutex);
        state_->fireDate = date;
        // Rearms the owning loop so the new date takes effect even while it waits.
        loop = state_->loop.lock();
    }
    if (loop)
        loop->rearmTimer();
}

RunLoopTimer::Clock::time_point RunLoopTimer::nextFireDate() const {
    std::lock_guard lock(state_->mutex);
    return state_->fireDate;
}

std::chrono::nanoseconds RunLoopTimer::interval() const {
    std::lock_guard lock(state_->mutex);
    return state_->interval;
}

void RunLoopTimer::invalidate() {
    std::shared_ptr<RunLoop::State> loop;
    {
        std::lock_guard lock(state_->mutex);
        state_->valid = false;
        loop = state_->loop.lock();
        // Detached at once; removeTimerEverywhere then drops it from every mode and rearms.
        state_->loop.reset();
    }
    if (loop)
        loop->removeTimerEverywhere(this);
}

bool RunLoopTimer::isValid() const {
    return state_->valid;
}

// ---- RunLoopObserver ----------------------------------------------------------------------

RunLoopObserver::RunLoopObserver() : state_(std::make_unique<State>()) {}
RunLoopObserver::~RunLoopObserver() = default;

std::shared_ptr<RunLoopObserver>
RunLoopObserver::make(uint32_t activities, bool repeats, int order,
                      std::function<void(RunLoop::Activity)> handler) {
    std::shared_ptr<RunLoopObserver> observer(new RunLoopObserver());
    // A bit mask, tested against each Activity with &, so one observer can watch several
    // activities.
    observer->state_->activities = activities;
    observer->state_->repeats = repeats;
    observer->state_->order = order;
    observer->state_->handler = std::move(handler);
    return observer;
}

void RunLoopObserver::invalidate() {
    std::shared_ptr<RunLoop::State> loop;
    {
        std::lock_guard lock(state_->mutex);
        // Cleared first, so notifyObservers skips this observer even if it was already collected
        // for the current pass.
        state_->valid = false;
        loop = state_->loop.lock();
        state_->loop.reset();
    }
    if (loop)
        loop->removeObserverEverywhere(this);
}

bool RunLoopObserver::isValid() const {
    return state_->valid;
}

} // namespace lmt

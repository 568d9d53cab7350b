#include "platform/dispatch/DispatchTimer.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/SystemLog.h"
#include "platform/runloop/RunLoop.h"

#include <mutex>

namespace lmt {

// The firings are a RunLoopTimer on the queue's run loop, present only while
// the timer is configured, resumed and not cancelled. A firing checks, under
// the mutex, that its RunLoopTimer is still the armed one: after suspend(),
// cancel() or a new setTimer() no old firing starts the event handler.
struct DispatchTimer::State : std::enable_shared_from_this<DispatchTimer::State> {
    using Clock = std::chrono::steady_clock;

    std::mutex mutex;
    std::shared_ptr<DispatchQueue> queue;
    std::shared_ptr<std::function<void()>> eventHandler;
    std::function<void()> cancelHandler;
    int suspendCount = 1;
    bool cancelled = false;
    bool configured = false;
    Clock::time_point nextFire;
    std::chrono::nanoseconds interval{0};
    std::shared_ptr<RunLoopTimer> armed;

    // Mutex held.
    void arm() {
        if (cancelled || suspendCount > 0 || !configured || armed)
            return;
        armed =
            RunLoopTimer::make(nextFire, interval, [weak = weak_from_this()](RunLoopTimer& fired) {
                if (auto self = weak.lock())
                    self->fire(fired);
            });
        queue->runLoop().addTimer(armed, RunLoop::commonModes);
    }

    // Mutex held. Remembers where the schedule stands, so a resume goes on from it.
    void disarm() {
        if (!armed)
            return;
        if (armed->isValid())
            nextFire = armed->nextFireDate();
        armed->invalidate();
        armed.reset();
    }

    // On the queue's thread.
    void fire(RunLoopTimer& fired) {
        std::shared_ptr<std::function<void()>> handler;
        {
            std::lock_guard lock(mutex);
            if (armed.get() != &fired)
                return;
            handler = eventHandler;
        }
        if (handler && *handler)
            (*handler)();
    }
};

DispatchTimer::DispatchTimer() : state_(std::make_shared<State>()) {}

DispatchTimer::~DispatchTimer() {
    cancel();
}

// Every timer is as strict as a strict one: the flags change nothing.
std::shared_ptr<DispatchTimer> DispatchTimer::make(std::shared_ptr<DispatchQueue> queue,
                                                   Flags /*flags*/) {
    std::shared_ptr<DispatchTimer> timer(new DispatchTimer());
    if (!queue)
        fatalError("DispatchTimer: no queue");
    timer->state_->queue = std::move(queue);
    return timer;
}

void DispatchTimer::setTimer(std::chrono::steady_clock::time_point start,
                             std::chrono::nanoseconds interval,
                             std::chrono::nanoseconds /*leeway*/) {
    std::lock_guard lock(state_->mutex);
    if (state_->cancelled)
        return;
    state_->disarm();
    state_->configured = true;
    state_->nextFire = start;
    state_->interval = interval;
    state_->arm();
}

void DispatchTimer::setEventHandler(std::function<void()> handler) {
    std::lock_guard lock(state_->mutex);
    if (state_->cancelled)
        return;
    state_->eventHandler = std::make_shared<std::function<void()>>(std::move(handler));
}

void DispatchTimer::setCancelHandler(std::function<void()> handler) {
    std::lock_guard lock(state_->mutex);
    if (state_->cancelled)
        return;
    state_->cancelHandler = std::move(handler);
}

void DispatchTimer::resume() {
    std::lock_guard lock(state_->mutex);
    if (state_->suspendCount == 0)
        return;
    if (--state_->suspendCount == 0)
        state_->arm();
}

void DispatchTimer::suspend() {
    std::lock_guard lock(state_->mutex);
    if (state_->suspendCount++ == 0)
        state_->disarm();
}

void DispatchTimer::cancel() {
    std::shared_ptr<std::function<void()>> eventHandler;
    std::function<void()> cancelHandler;
    std::shared_ptr<DispatchQueue> queue;
    {
        std::lock_guard lock(state_->mutex);
        if (state_->cancelled)
            return;
        state_->cancelled = true;
        state_->disarm();
        eventHandler = std::move(state_->eventHandler);
        cancelHandler = std::move(state_->cancelHandler);
        queue = state_->queue;
    }
    // Queued behind a firing that may be running, so the cancel handler comes
    // after it; the handlers and what they hold are released there too.
    queue->async([eventHandler = std::move(eventHandler),
                  cancelHandler = std::move(cancelHandler)]() mutable {
        if (cancelHandler)
            cancelHandler();
        cancelHandler = nullptr;
        eventHandler.reset();
    });
}

bool DispatchTimer::isCancelled() const {
    std::lock_guard lock(state_->mutex);
    return state_->cancelled;
}

} // namespace lmt

/*
 * Tests serial dispatch queues, each running its items on a thread of its own, the main queue
 * bound to the main thread's run loop, and timers whose handlers run on a queue. The /proc helpers
 * report whether a thread still exists and what the kernel calls it. Queue tests cover item order,
 * a sync made from the queue itself, teardown when the last shared reference goes (including on
 * the queue's own thread) and the debug-only assertion. Timer tests use queue_->sync with an empty
 * block as a barrier: once it returns, everything queued before it has run.
 */
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/DispatchTimer.h"
#include "platform/runloop/RunLoop.h"

#include "tests/support/Eventually.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <mutex>
#include <set>
#include <thread>
#include <unistd.h>
#include <vector>

namespace lmt {
namespace {
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A thread id stays listed under /proc/self/task while the thread lives, so its absence shows the
// thread has exited.
bool threadExists(pid_t tid) {
    return std::filesystem::exists("/proc/self/task/" + std::to_string(tid));
}

// The kernel keeps a thread name of at most 15 characters, so a longer queue label reads back cut
// short.
std::string currentThreadName() {
    std::ifstream comm("/proc/thread-self/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

// The sync item is queued after the 50 async items, so its return guarantees they have all run;
// order and threads can then be read without a lock. The label keeps its full length even though
// the thread name is cut to 15 characters.
TEST(DispatchQueueTest, SerialQueueRunsItemsInOrderOnItsOwnNamedThread) {
    auto queue = DispatchQueue::makeSerial("lumetra.frameDeliveryTimerQueue");
    EXPECT_FALSE(queue->isCurrent());
    std::vector<int> order;
    std::set<std::thread::id> threads;
    std::string name;
    bool current = false;
    for (int i = 0; i < 50; ++i) {
        queue->async([&, i] {
            order.push_back(i);
            threads.insert(std::this_thread::get_id());
        });
    }
    queue->sync([&] {
        name = currentThreadName();
        current = queue->isCurrent();
    });
    ASSERT_EQ(order.size(), 50u);
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
    EXPECT_EQ(threads.size(), 1u);
    EXPECT_FALSE(threads.contains(std::this_thread::get_id()));
    EXPECT_EQ(name, "lumetra.frameDe");
    EXPECT_TRUE(current);
    EXPECT_EQ(queue->label(), "lumetra.frameDeliveryTimerQueue");
}

// A sync from the queue's own thread must run the block in place; waiting for the queue to reach
// it would mean the thread waits on itself.
TEST(DispatchQueueTest, SyncFromTheQueueItselfRunsInline) {
    auto queue = DispatchQueue::makeSerial("inline");
    std::vector<std::string> steps;
    queue->sync([&] {
        steps.push_back("outer");
        queue->sync([&] { steps.push_back("inner"); });
        steps.push_back("after inner");
    });
    EXPECT_EQ(steps, (std::vector<std::string>{"outer", "inner", "after inner"}));
}

// The first item sleeps 30 ms so it is still running when the only reference goes; both counts and
// the thread's absence right after reset show the release runs queued items and ends the thread
// before returning.
TEST(DispatchQueueTest, LastReferenceGoneRunsQueuedItemsThenEndsTheThread) {
    auto queue = DispatchQueue::makeSerial("ending");
    std::atomic<pid_t> tid{0};
    std::atomic<int> ran{0};
    queue->async([&] {
        tid = gettid();
        std::this_thread::sleep_for(30ms);
        ++ran;
    });
    queue->async([&] { ++ran; });
    queue.reset();
    EXPECT_EQ(ran, 2);
    EXPECT_FALSE(threadExists(tid));
}

// holder carries the last reference into the item, so the queue is released on its own thread,
// which cannot wait for itself to end; the thread's exit is therefore awaited with eventually
// rather than checked at once.
TEST(DispatchQueueTest, LastReferenceDroppedOnTheQueueItselfDoesNotDeadlock) {
    auto queue = DispatchQueue::makeSerial("self-release");
    std::atomic<pid_t> tid{0};
    std::promise<void> released;
    auto holder = std::make_shared<std::shared_ptr<DispatchQueue>>(queue);
    queue->async([holder, &tid, &released] {
        tid = gettid();
        holder->reset(); // the last reference goes here, on the queue's thread
        released.set_value();
    });
    queue.reset();
    holder.reset();
    ASSERT_EQ(released.get_future().wait_for(2s), std::future_status::ready);
    EXPECT_TRUE(test::eventually([&] { return !threadExists(tid); }, 2s));
}

// The test body runs on the main thread, so the other thread's sync would wait for ever unless
// this thread pumps the main run loop, here in 10 ms slices for at most 2 s. The main thread's id
// equals the process id, which is what ranOnMain compares.
TEST(DispatchQueueTest, MainQueueRunsOnTheMainThreadsRunLoop) {
    auto main = DispatchQueue::main();
    EXPECT_EQ(&main->runLoop(), &RunLoop::main());
    EXPECT_TRUE(main->isCurrent());
    std::atomic<bool> ranOnMain{false};
    std::atomic<bool> syncDone{false};
    std::thread other([&] {
        EXPECT_FALSE(main->isCurrent());
        main->async([&] { ranOnMain = gettid() == getpid(); });
        main->sync([] {});
        syncDone = true;
    });
    auto end = Clock::now() + 2s;
    while (!syncDone && Clock::now() < end)
        RunLoop::main().runInMode(RunLoop::defaultMode, 10ms);
    other.join();
    EXPECT_TRUE(ranOnMain);
    EXPECT_TRUE(syncDone);
}

// Silent on the queue, fatal anywhere else: for a serial queue and for the main
// queue (the main thread). Only in a build with debug assertions, which the
// test script makes.
TEST(DispatchQueueTest, AssertCurrentStopsACallerOffTheQueue) {
    if (!LMT_DEBUG_ASSERTIONS_ACTIVE)
        GTEST_SKIP() << "built without debug assertions";
    // The last death statement calls queue->sync, which needs the queue's thread; a child forked
    // in the fast style keeps only the forking thread, while the threadsafe style runs the test
    // again in the child, which builds its own queue.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto queue = DispatchQueue::makeSerial("assert current");
    auto main = DispatchQueue::main();
    queue->sync([&] { queue->assertCurrent(); });
    main->assertCurrent();
    // The message is matched as a regular expression, hence the escaped parentheses.
    EXPECT_DEATH(queue->assertCurrent(), "contract broken: isCurrent\\(\\)");
    // On the queue's thread the main queue is not current, so this must die as well.
    EXPECT_DEATH(queue->sync([&] { main->assertCurrent(); }), "contract broken");
}

class DispatchTimerTest : public ::testing::Test {
protected:
    // A fresh serial queue per test, on which every timer's handlers run.
    std::shared_ptr<DispatchQueue> queue_ = DispatchQueue::makeSerial("timers");
};

// The interval is 1e9 / 30 = 33,333,333 ns, so firings due at 0, 33.3, ..., 966.7 ms give 30
// before the 990 ms cancel; 27 to 33 allows for jitter. Firing k may be late but never earlier
// than start + k intervals.
TEST_F(DispatchTimerTest, ThirtyPerSecondTimerFiresThirtyTimesASecondOnItsSchedule) {
    auto timer = DispatchTimer::make(queue_, DispatchTimer::Flags::strict);
    std::mutex mutex;
    std::vector<Clock::time_point> firings;
    std::atomic<bool> onQueue{true};
    const auto interval = std::chrono::nanoseconds(1'000'000'000 / 30);
    const auto start = Clock::now();
    timer->setTimer(start, interval, 10ms);
    timer->setEventHandler([&] {
        if (!queue_->isCurrent())
            onQueue = false;
        std::lock_guard lock(mutex);
        firings.push_back(Clock::now());
    });
    timer->resume();
    std::this_thread::sleep_until(start + 990ms);
    timer->cancel();
    std::lock_guard lock(mutex);
    EXPECT_GE(firings.size(), 27u);
    EXPECT_LE(firings.size(), 33u);
    EXPECT_TRUE(onQueue);
    for (size_t k = 0; k < firings.size(); ++k)
        EXPECT_GE(firings[k], start + static_cast<int>(k) * interval);
}

// A new timer stays silent until resume: with a 5 ms interval, 30 ms pass with no firing.
TEST_F(DispatchTimerTest, CreatedSuspendedAndSilentWhileSuspended) {
    auto timer = DispatchTimer::make(queue_);
    std::atomic<int> fired{0};
    timer->setTimer(Clock::now(), 5ms, 0ms);
    timer->setEventHandler([&] { ++fired; });
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(fired, 0);

    timer->resume();
    ASSERT_TRUE(test::eventually([&] { return fired >= 3; }, 2s));
    timer->suspend();
    // The barrier waits out a handler already queued, so any change in fired after it would be a
    // firing made while suspended.
    queue_->sync([] {}); // a firing under way when suspend() returned has ended
    int atSuspend = fired;
    std::this_thread::sleep_for(40ms);
    EXPECT_EQ(fired, atSuspend);

    // Firings missed while suspended merge into one at the resume.
    timer->resume();
    // About eight firings fell due during the 40 ms suspension; at most 2 in the 3 ms after resume
    // shows they merged into one, plus perhaps one regular tick.
    std::this_thread::sleep_for(3ms);
    queue_->sync([] {});
    EXPECT_LE(fired - atSuspend, 2);
    EXPECT_TRUE(test::eventually([&] { return fired >= atSuspend + 3; }, 2s));
}

// Both handlers hold copies of captured; after captured.reset() only the timer keeps it alive, so
// watch expiring at the end proves cancel released both handlers. The second cancel must not run
// the cancel handler again.
TEST_F(DispatchTimerTest, CancelStopsFiringsRunsTheCancelHandlerOnceAndReleasesTheHandlers) {
    auto timer = DispatchTimer::make(queue_, DispatchTimer::Flags::strict);
    auto captured = std::make_shared<int>(0);
    std::weak_ptr<int> watch = captured;
    std::atomic<int> fired{0};
    std::atomic<int> cancelled{0};
    std::atomic<bool> cancelOnQueue{false};
    std::atomic<bool> firedAfterCancel{false};
    std::atomic<bool> cancelReturned{false};
    timer->setTimer(Clock::now(), 1ms, 0ms);
    timer->setEventHandler([&, captured] {
        if (cancelReturned)
            firedAfterCancel = true;
        ++fired;
    });
    timer->setCancelHandler([&, captured] {
        cancelOnQueue = queue_->isCurrent();
        ++cancelled;
    });
    captured.reset();
    timer->resume();
    ASSERT_TRUE(test::eventually([&] { return fired >= 5; }, 2s));
    queue_->async([] { std::this_thread::sleep_for(5ms); }); // firings pile up behind it
    // Firings already waiting behind the 5 ms sleeper must be dropped, so none may run once the
    // first cancel has returned.
    timer->cancel();
    cancelReturned = true;
    timer->cancel();
    queue_->sync([] {});
    // Two barriers with a sleep between give any late firing or cancel handler a chance to show up
    // before the counts are read.
    std::this_thread::sleep_for(20ms);
    queue_->sync([] {});
    EXPECT_FALSE(firedAfterCancel);
    EXPECT_EQ(cancelled, 1);
    EXPECT_TRUE(cancelOnQueue);
    EXPECT_TRUE(timer->isCancelled());
    EXPECT_TRUE(watch.expired());
}

// Cancelling from inside the event handler stops the 1 ms timer at its first firing: fired is
// still 1 after 10 ms more and a barrier.
TEST_F(DispatchTimerTest, CancelFromItsOwnEventHandler) {
    auto timer = DispatchTimer::make(queue_);
    std::atomic<int> fired{0};
    std::promise<void> cancelHandled;
    timer->setTimer(Clock::now(), 1ms, 0ms);
    timer->setEventHandler([&] {
        ++fired;
        timer->cancel();
    });
    timer->setCancelHandler([&] { cancelHandled.set_value(); });
    timer->resume();
    ASSERT_EQ(cancelHandled.get_future().wait_for(2s), std::future_status::ready);
    std::this_thread::sleep_for(10ms);
    queue_->sync([] {});
    EXPECT_EQ(fired, 1);
}

// The timer is never resumed and never fires, yet it holds both handlers until it is dropped;
// dropping it runs the cancel handler once and releases captured.
TEST_F(DispatchTimerTest, HandlersAreKeptUntilCancelledEvenWhenTheTimerIsNotResumed) {
    auto captured = std::make_shared<int>(0);
    std::weak_ptr<int> watch = captured;
    std::atomic<int> cancelled{0};
    {
        auto timer = DispatchTimer::make(queue_);
        timer->setEventHandler([captured] {});
        timer->setCancelHandler([&, captured] { ++cancelled; });
        captured.reset();
        queue_->sync([] {});
        EXPECT_FALSE(watch.expired());
        // Dropping the timer cancels it.
    }
    // The barrier lets a cancel handler queued by the timer's destruction run before the count is
    // read.
    queue_->sync([] {});
    EXPECT_EQ(cancelled, 1);
    EXPECT_TRUE(watch.expired());
}

// A zero interval makes the timer one-shot: one firing 5 ms on, then 30 ms with none.
TEST_F(DispatchTimerTest, OneShotTimerFiresOnce) {
    auto timer = DispatchTimer::make(queue_);
    std::atomic<int> fired{0};
    timer->setTimer(Clock::now() + 5ms, 0ns, 0ms);
    timer->setEventHandler([&] { ++fired; });
    timer->resume();
    ASSERT_TRUE(test::eventually([&] { return fired == 1; }, 2s));
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(fired, 1);
}

} // namespace
} // namespace lmt

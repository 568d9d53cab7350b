/*
 * Tests the per-thread RunLoop, which serves sources, timers, queued blocks and observers, each
 * registered for a mode. A test either drives a fresh std::thread's own loop directly with
 * runInMode, or works from the test thread on a LoopThread whose loop runs all the time. In the
 * second case it reaches that loop through performBlock, signal, wakeUp and perform. An
 * unsignalled source with no handler, keepAlive, is added wherever a run must wait, since a run
 * with nothing registered ends at once with finished. test::eventually polls a condition until its
 * deadline.
 */
#include "platform/runloop/RunLoop.h"
#include "platform/foundation/DebugAssert.h"

#include "tests/support/Eventually.h"
#include "tests/support/LoopThread.h"

#include <atomic>
#include <condition_variable>
#include <future>
#include <gtest/gtest.h>
#include <mutex>
#include <poll.h>
#include <sys/epoll.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace lmt {
namespace {
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A zero timeout makes poll report readiness without blocking.
bool isReadable(int fd) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, 0) == 1;
}

TEST(RunLoopTest, OneRunLoopPerThreadAndTheMainOneOnTheMainThread) {
    EXPECT_EQ(&RunLoop::current(), &RunLoop::main());
    RunLoop* first = nullptr;
    RunLoop* second = nullptr;
    std::thread([&] {
        first = &RunLoop::current();
        second = &RunLoop::current();
    }).join();
    EXPECT_EQ(first, second);
    EXPECT_NE(first, &RunLoop::main());
}

// Only in a build with debug assertions, which the test script makes.
TEST(RunLoopTest, RunningAnotherThreadsLoopStopsTheProgram) {
    // EXPECT_DEATH's threadsafe style re-runs the test binary for the dying statement, which the
    // worker thread already running in this process requires. Running the worker's loop from the
    // test thread must then hit the debug assertion.
    if (!LMT_DEBUG_ASSERTIONS_ACTIVE)
        GTEST_SKIP() << "built without debug assertions";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    test::LoopThread worker;
    EXPECT_DEATH(worker.loop().runInMode(RunLoop::defaultMode, 0s), "contract broken");
}

TEST(RunLoopTest, BlocksRunInOrderOnTheLoopThreadWhenAWaitingLoopIsWoken) {
    test::LoopThread worker;
    // The worker is known to be waiting before the blocks are queued, so the wakeUp call is what
    // ends its wait and runs them.
    ASSERT_TRUE(test::eventually([&] { return worker.loop().isWaiting(); }, 2s));
    std::mutex mutex;
    std::vector<int> order;
    std::vector<std::thread::id> threads;
    std::promise<void> done;
    for (int i = 0; i < 3; ++i) {
        worker.loop().performBlock(RunLoop::defaultMode, [&, i] {
            std::lock_guard lock(mutex);
            order.push_back(i);
            threads.push_back(std::this_thread::get_id());
            if (i == 2)
                done.set_value();
        });
    }
    worker.loop().wakeUp();
    ASSERT_EQ(done.get_future().wait_for(2s), std::future_status::ready);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(threads, std::vector<std::thread::id>(3, worker.id()));
}

// isWaiting is false while a block is being run by the loop and becomes true again once the loop
// goes back to waiting.
TEST(RunLoopTest, IsWaitingOnlyWhileAsleep) {
    test::LoopThread worker;
    ASSERT_TRUE(test::eventually([&] { return worker.loop().isWaiting(); }, 2s));
    bool waitingInsideBlock = true;
    worker.perform([&] { waitingInsideBlock = worker.loop().isWaiting(); });
    EXPECT_FALSE(waitingInsideBlock);
    EXPECT_TRUE(test::eventually([&] { return worker.loop().isWaiting(); }, 2s));
}

// The run is given 60 s, so it ending within 2 s with stopped can only come from the stop call on
// the main thread.
TEST(RunLoopTest, StopFromAnotherThreadEndsTheRun) {
    auto keepAlive = RunLoopSource::makeSignalled({});
    std::promise<RunLoop*> ready;
    auto result = std::async(std::launch::async, [&] {
        RunLoop& loop = RunLoop::current();
        loop.addSource(keepAlive, RunLoop::defaultMode);
        ready.set_value(&loop);
        return loop.runInMode(RunLoop::defaultMode, 60s);
    });
    RunLoop* loop = ready.get_future().get();
    ASSERT_TRUE(test::eventually([&] { return loop->isWaiting(); }, 2s));
    loop->stop();
    ASSERT_EQ(result.wait_for(2s), std::future_status::ready);
    EXPECT_EQ(result.get(), RunLoop::RunResult::stopped);
}

// Cases in turn: with nothing registered a run ends as finished; with an unsignalled source it
// lasts the full 30 ms and ends as timedOut; once the source is signalled and the third argument
// is true, it returns handledSource after serving it.
TEST(RunLoopTest, RunResults) {
    std::thread([] {
        RunLoop& loop = RunLoop::current();
        EXPECT_EQ(loop.runInMode(RunLoop::defaultMode, 1s), RunLoop::RunResult::finished);

        auto keepAlive = RunLoopSource::makeSignalled({});
        loop.addSource(keepAlive, RunLoop::defaultMode);
        auto start = Clock::now();
        EXPECT_EQ(loop.runInMode(RunLoop::defaultMode, 30ms), RunLoop::RunResult::timedOut);
        EXPECT_GE(Clock::now() - start, 30ms);

        keepAlive->signal();
        EXPECT_EQ(loop.runInMode(RunLoop::defaultMode, 1s, true),
                  RunLoop::RunResult::handledSource);

        // A block queued from a handler that stops the loop: run() returns.
        loop.performBlock(RunLoop::defaultMode, [&] { loop.stop(); });
        // run() takes no mode or timeout, so it returns here only because the queued block stops
        // the loop.
        loop.run();
        // Nothing left to serve once the only source is gone.
        loop.removeSource(keepAlive, RunLoop::defaultMode);
        EXPECT_EQ(loop.runInMode(RunLoop::defaultMode, 1s), RunLoop::RunResult::finished);
    }).join();
}

// `all` repeats and sees every activity, while `once` does not repeat, so it runs for the first
// entry only and is then invalidated. The 20 ms run waits on keepAlive, giving the sequence entry,
// beforeTimers, beforeSources, beforeWaiting, afterWaiting, ..., exit.
TEST(RunLoopTest, ObserversSeeTheActivitiesInOrder) {
    std::thread([] {
        RunLoop& loop = RunLoop::current();
        auto keepAlive = RunLoopSource::makeSignalled({});
        loop.addSource(keepAlive, RunLoop::defaultMode);
        std::vector<uint32_t> seen;
        int entries = 0;
        auto all = RunLoopObserver::make(RunLoop::allActivities, true, 0,
                                         [&](RunLoop::Activity a) { seen.push_back(a); });
        auto once =
            RunLoopObserver::make(RunLoop::entry, false, 0, [&](RunLoop::Activity) { ++entries; });
        loop.addObserver(all, RunLoop::commonModes);
        loop.addObserver(once, RunLoop::commonModes);
        loop.runInMode(RunLoop::defaultMode, 20ms);
        loop.runInMode(RunLoop::defaultMode, 0s);
        EXPECT_EQ(entries, 1);
        EXPECT_FALSE(once->isValid());
        ASSERT_GE(seen.size(), 7u);
        EXPECT_EQ(seen.front(), RunLoop::entry);
        EXPECT_EQ(seen[1], RunLoop::beforeTimers);
        EXPECT_EQ(seen[2], RunLoop::beforeSources);
        EXPECT_EQ(seen[3], RunLoop::beforeWaiting);
        EXPECT_EQ(seen[4], RunLoop::afterWaiting);
        EXPECT_EQ(seen.back(), RunLoop::exit);
        // The zero-timeout run polls: it never reports waiting.
        auto secondEntry = std::find(seen.begin() + 1, seen.end(), uint32_t(RunLoop::entry));
        ASSERT_NE(secondEntry, seen.end());
        EXPECT_EQ(std::count(secondEntry, seen.end(), uint32_t(RunLoop::beforeWaiting)), 0);
    }).join();
}

// keepAlive is in the common modes, which include the default mode, and in "other", so both runs
// have something to serve. A run in "other" serves only the block queued for "other"; a default
// run serves the default-mode block and then the common-modes one.
TEST(RunLoopTest, ModesServeOnlyWhatWasRegisteredForThem) {
    std::thread([] {
        RunLoop& loop = RunLoop::current();
        const RunLoop::Mode other = "other";
        auto keepAlive = RunLoopSource::makeSignalled({});
        loop.addSource(keepAlive, RunLoop::commonModes);
        loop.addSource(keepAlive, other);
        std::vector<std::string> ran;
        loop.performBlock(RunLoop::defaultMode, [&] { ran.push_back("default"); });
        loop.performBlock(other, [&] { ran.push_back("other"); });
        loop.performBlock(RunLoop::commonModes, [&] { ran.push_back("common"); });

        loop.runInMode(other, 0s);
        EXPECT_EQ(ran, (std::vector<std::string>{"other"}));
        loop.runInMode(RunLoop::defaultMode, 0s);
        EXPECT_EQ(ran, (std::vector<std::string>{"other", "default", "common"}));

        // A mode marked common gets what was added for the common modes, before and after.
        const RunLoop::Mode tracking = "tracking";
        // Marking "tracking" as common adds to it what was already registered for the common
        // modes, as containsSource shows, and also what is added later, as the timer and block
        // show.
        loop.addCommonMode(tracking);
        EXPECT_TRUE(loop.containsSource(keepAlive, tracking));
        EXPECT_FALSE(loop.containsSource(keepAlive, "never"));
        bool timerFired = false;
        auto timer =
            RunLoopTimer::make(Clock::now(), 0ns, [&](RunLoopTimer&) { timerFired = true; });
        loop.addTimer(timer, RunLoop::commonModes);
        loop.performBlock(RunLoop::commonModes, [&] { ran.push_back("common in tracking"); });
        loop.performBlock(RunLoop::defaultMode, [&] { ran.push_back("default again"); });
        // In tracking, the common block runs but the default-mode block stays queued until the
        // next default run.
        loop.runInMode(tracking, 20ms);
        EXPECT_TRUE(timerFired);
        EXPECT_EQ(ran.back(), "common in tracking");
        loop.runInMode(RunLoop::defaultMode, 0s);
        EXPECT_EQ(ran.back(), "default again");
    }).join();
}

// The second argument orders signalled sources: 1 runs before 2 although `late` was added and
// signalled first. `early` invalidates itself from its own handler, which removes it from the
// loop.
TEST(RunLoopTest, SignalledSourcesRunByOrderAndMayRemoveThemselves) {
    test::LoopThread worker;
    std::mutex mutex;
    std::vector<int> order;
    auto record = [&](int value) {
        std::lock_guard lock(mutex);
        order.push_back(value);
    };
    auto seen = [&](size_t count) {
        return test::eventually(
            [&] {
                std::lock_guard lock(mutex);
                return order.size() >= count;
            },
            2s);
    };
    std::shared_ptr<RunLoopSource> late, early;
    late = RunLoopSource::makeSignalled([&] { record(2); }, 2);
    early = RunLoopSource::makeSignalled(
        [&] {
            record(1);
            early->invalidate();
        },
        1);
    worker.loop().addSource(late, RunLoop::defaultMode);
    worker.loop().addSource(early, RunLoop::defaultMode);
    late->signal();
    early->signal();
    worker.loop().wakeUp();
    ASSERT_TRUE(seen(2));
    EXPECT_FALSE(worker.loop().containsSource(early, RunLoop::defaultMode));
    // Once invalidated, a signal no longer reaches it; had it run, it would have
    // run before `late`.
    early->signal();
    late->signal();
    worker.loop().wakeUp();
    ASSERT_TRUE(seen(3));
    std::lock_guard lock(mutex);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 2}));
}

// The pipe's read end is watched for EPOLLIN. Events set to 0 pause the source, so "d" stays in
// the pipe until EPOLLIN is set again. `received` is checked inside perform so it is read on the
// loop thread that writes it.
TEST(RunLoopTest, DescriptorSourcesFireWhileReadyUntilPausedOrRemoved) {
    test::LoopThread worker;
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::atomic<int> calls{0};
    std::atomic<uint32_t> lastEvents{0};
    std::string received;
    auto source = RunLoopSource::makeDescriptor(fds[0], EPOLLIN, [&](uint32_t events) {
        lastEvents = events;
        char buffer[16];
        auto n = read(fds[0], buffer, sizeof buffer);
        if (n > 0)
            received.append(buffer, n);
        ++calls;
    });
    worker.loop().addSource(source, RunLoop::defaultMode);
    worker.loop().wakeUp(); // the running wait must pick up the new descriptor
    ASSERT_EQ(write(fds[1], "abc", 3), 3);
    ASSERT_TRUE(test::eventually([&] { return calls >= 1; }, 2s));
    EXPECT_TRUE(lastEvents & EPOLLIN);

    source->setDescriptorEvents(0);
    ASSERT_EQ(write(fds[1], "d", 1), 1);
    std::this_thread::sleep_for(30ms);
    int paused = calls;
    source->setDescriptorEvents(EPOLLIN);
    ASSERT_TRUE(test::eventually([&] { return calls > paused; }, 2s));
    worker.perform([&] { EXPECT_EQ(received, "abcd"); });

    // After removal, writing "e" leaves the call count unchanged even though the pipe is readable.
    worker.loop().removeSource(source, RunLoop::defaultMode);
    int removed = calls;
    ASSERT_EQ(write(fds[1], "e", 1), 1);
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(calls, removed);
    close(fds[0]);
    close(fds[1]);
}

// A zero interval makes the timer one-shot: it fires once on the loop thread and is invalid
// afterwards.
TEST(RunLoopTest, OneShotTimerFiresOnceAndIsInvalidated) {
    test::LoopThread worker;
    std::atomic<int> fired{0};
    std::thread::id firedOn;
    auto timer = RunLoopTimer::make(Clock::now() + 20ms, 0ns, [&](RunLoopTimer&) {
        firedOn = std::this_thread::get_id();
        ++fired;
    });
    worker.loop().addTimer(timer, RunLoop::defaultMode);
    ASSERT_TRUE(test::eventually([&] { return fired == 1; }, 2s));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(fired, 1);
    EXPECT_FALSE(timer->isValid());
    EXPECT_EQ(firedOn, worker.id());
}

// Firings are due at start, start+10 ms, and so on up to start+190 ms, which is 20 by the 195 ms
// mark. The range 12 to 21 allows for scheduling slack.
TEST(RunLoopTest, RepeatingTimerKeepsItsScheduleAndMergesMissedFirings) {
    test::LoopThread worker;
    std::mutex mutex;
    std::vector<Clock::time_point> firings;
    const auto start = Clock::now() + 10ms;
    auto timer = RunLoopTimer::make(start, 10ms, [&](RunLoopTimer&) {
        std::lock_guard lock(mutex);
        firings.push_back(Clock::now());
    });
    worker.loop().addTimer(timer, RunLoop::commonModes);
    std::this_thread::sleep_until(start + 195ms);
    size_t onSchedule;
    {
        std::lock_guard lock(mutex);
        onSchedule = firings.size();
    }
    // Busy the loop for 55 ms: the five or so firings missed merge into one.
    Clock::time_point busyEnd;
    // Blocking the loop for 55 ms misses about five firings; they must produce at most two firings
    // after the block, not a burst of catch-up calls.
    worker.perform([&] {
        std::this_thread::sleep_for(55ms);
        busyEnd = Clock::now();
    });
    ASSERT_TRUE(test::eventually(
        [&] {
            std::lock_guard lock(mutex);
            return firings.back() >= busyEnd;
        },
        2s));
    auto next = timer->nextFireDate();
    timer->invalidate();

    std::lock_guard lock(mutex);
    EXPECT_GE(onSchedule, 12u);
    EXPECT_LE(onSchedule, 21u);
    auto afterBusy =
        std::count_if(firings.begin(), firings.end(), [&](auto when) { return when >= busyEnd; });
    EXPECT_LE(afterBusy, 2);
    // The schedule is still start + k * interval, and never ahead of it.
    EXPECT_EQ((next - start) % 10ms, 0ns);
    for (size_t k = 0; k < onSchedule; ++k)
        EXPECT_GE(firings[k], start + static_cast<int>(k) * 10ms);
}

// The interval is an hour, so the second firing within 2 s comes only from the handler's
// setNextFireDate; that second firing then invalidates the timer.
TEST(RunLoopTest, TimerHandlerMayRescheduleOrInvalidateItself) {
    test::LoopThread worker;
    std::atomic<int> fired{0};
    auto timer = RunLoopTimer::make(Clock::now(), 1h, [&](RunLoopTimer& self) {
        if (++fired == 1)
            self.setNextFireDate(Clock::now() + 10ms);
        else
            self.invalidate();
    });
    worker.loop().addTimer(timer, RunLoop::defaultMode);
    ASSERT_TRUE(test::eventually([&] { return fired == 2; }, 2s));
    EXPECT_FALSE(timer->isValid());
}

// The timer is already due but belongs only to "other", so the default run ignores it; the run in
// "other" has only the timer to serve, and fires it.
TEST(RunLoopTest, TimerInAnotherModeDoesNotFire) {
    std::thread([] {
        RunLoop& loop = RunLoop::current();
        bool fired = false;
        auto timer = RunLoopTimer::make(Clock::now(), 0ns, [&](RunLoopTimer&) { fired = true; });
        loop.addTimer(timer, "other");
        auto keepAlive = RunLoopSource::makeSignalled({});
        loop.addSource(keepAlive, RunLoop::defaultMode);
        loop.runInMode(RunLoop::defaultMode, 30ms);
        EXPECT_FALSE(fired);
        loop.runInMode("other", 30ms);
        EXPECT_TRUE(fired);
    }).join();
}

// The descriptor becomes readable when the default mode has work: a queued block after wakeUp, or
// a timer that has come due, which poll waits up to 2000 ms for. A zero-timeout run drains the
// work and clears readiness.
TEST(RunLoopTest, PollDescriptorIsReadableWhenTheDefaultModeHasWork) {
    std::thread([] {
        RunLoop& loop = RunLoop::current();
        int fd = loop.pollDescriptor();
        auto keepAlive = RunLoopSource::makeSignalled({});
        loop.addSource(keepAlive, RunLoop::defaultMode);
        EXPECT_FALSE(isReadable(fd));

        bool ran = false;
        loop.performBlock(RunLoop::defaultMode, [&] { ran = true; });
        loop.wakeUp();
        EXPECT_TRUE(isReadable(fd));
        loop.runInMode(RunLoop::defaultMode, 0s);
        EXPECT_TRUE(ran);
        EXPECT_FALSE(isReadable(fd));

        bool fired = false;
        auto timer =
            RunLoopTimer::make(Clock::now() + 10ms, 0ns, [&](RunLoopTimer&) { fired = true; });
        loop.addTimer(timer, RunLoop::defaultMode);
        pollfd p{fd, POLLIN, 0};
        EXPECT_EQ(poll(&p, 1, 2000), 1);
        loop.runInMode(RunLoop::defaultMode, 0s);
        EXPECT_TRUE(fired);
        EXPECT_FALSE(isReadable(fd));
    }).join();
}

// Inside a block on the worker, a nested run in "nested" serves only that mode's block. The
// default-mode block runs after the outer block returns.
TEST(RunLoopTest, NestedRunInAnotherModeFromAHandler) {
    test::LoopThread worker;
    std::vector<std::string> ran;
    worker.perform([&] {
        RunLoop& loop = RunLoop::current();
        auto keepAlive = RunLoopSource::makeSignalled({});
        loop.addSource(keepAlive, "nested");
        loop.performBlock("nested", [&] { ran.push_back("nested"); });
        loop.performBlock(RunLoop::defaultMode, [&] { ran.push_back("outer"); });
        loop.runInMode("nested", 0s);
        ran.push_back("after nested run");
    });
    // The empty perform is queued behind the "outer" block, so by the time it has run on the
    // worker, "outer" has run too.
    worker.perform([] {});
    EXPECT_EQ(ran, (std::vector<std::string>{"nested", "after nested run", "outer"}));
}

} // namespace
} // namespace lmt

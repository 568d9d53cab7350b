/*
 * Tests a queue that runs blocks on one worker thread's run loop. Blocks queued with async run
 * there in order, and sync waits for its block or runs it inline when called on the worker.
 * Destroying the queue drains pending blocks and stops the loop before the thread ends. Further
 * tests schedule streams and a URL connection on the worker's run loop and check that their
 * callbacks arrive there. Thread names and liveness are read from /proc, and waits are bounded by
 * futures or test::eventually, so a lost block fails the test instead of hanging it.
 */
#include "shared/RunloopQueue.h"

#include "platform/stream/InputStream.h"
#include "platform/stream/URLConnection.h"

#include "tests/support/Eventually.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <mutex>
#include <set>
#include <thread>
#include <type_traits>
#include <unistd.h>
#include <vector>

namespace lmt {
namespace {
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// These checks hold at compile time: a queue needs an explicit optional name, and the LMT-prefixed
// name is an alias of the same type.
static_assert(!std::is_default_constructible_v<RunloopQueue>,
              "a queue is created with a name, or explicitly without one");
static_assert(std::is_same_v<LMTRunloopQueue, RunloopQueue>);

// Reads the calling thread's name from procfs, as the kernel stores it.
std::string currentThreadName() {
    std::ifstream comm("/proc/thread-self/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

bool threadExists(pid_t tid) {
    // A thread id stays listed under /proc/self/task only while that thread exists.
    return std::filesystem::exists("/proc/self/task/" + std::to_string(tid));
}

TEST(RunloopQueueTest, AsyncRightAfterCreationIsNeverLost) {
    // Repeated on 20 fresh queues, since a race with the worker's start-up may show only in some
    // runs.
    for (int i = 0; i < 20; ++i) {
        RunloopQueue queue(std::nullopt);
        std::promise<void> ran;
        queue.async([&] { ran.set_value(); });
        ASSERT_EQ(ran.get_future().wait_for(2s), std::future_status::ready) << "queue " << i;
    }
}

// The worker is woken only when it waits: a block queued while it is about to
// wait (here: held up in its before-waiting observer) must still be seen,
// with no later block or wake-up to rescue it.
TEST(RunloopQueueTest, NoBlockIsLeftBehindWhenTheWorkerFallsAsleep) {
    RunloopQueue queue(std::nullopt);
    std::atomic<int> aboutToWait{0};
    queue.sync([&] {
        // Added inside sync so it lands on the worker's own run loop; it repeats on every pass and
        // sleeps 3 ms to widen the moment before the worker waits.
        auto observer =
            RunLoopObserver::make(RunLoop::beforeWaiting, true, 0, [&](RunLoop::Activity) {
                ++aboutToWait;
                std::this_thread::sleep_for(3ms);
            });
        RunLoop::current().addObserver(observer, RunLoop::commonModes);
    });
    // Each pass counts once before it would wait; the block notes the count of
    // its own pass, so the next block is queued during the pass after it.
    int seen = 0;
    for (int i = 0; i < 10; ++i) {
        // Waits for a fresh before-waiting pass, so the next block is queued while the worker is
        // about to sleep.
        ASSERT_TRUE(test::eventually([&] { return aboutToWait > seen; }, 2s));
        std::promise<void> ran;
        queue.async([&] {
            seen = aboutToWait;
            ran.set_value();
        });
        ASSERT_EQ(ran.get_future().wait_for(2s), std::future_status::ready) << "block " << i;
    }
}

TEST(RunloopQueueTest, BlocksRunInOrderOnTheNamedWorker) {
    // The worker's name is cut to its first 15 characters, the Linux limit on thread names, hence
    // the shorter expected name.
    RunloopQueue queue(std::string("lumetra.networkingQueue"));
    std::vector<int> order;
    std::set<std::thread::id> threads;
    std::promise<std::string> name;
    for (int i = 0; i < 3; ++i) {
        queue.async([&, i] {
            order.push_back(i);
            threads.insert(std::this_thread::get_id());
        });
    }
    queue.async([&] { name.set_value(currentThreadName()); });
    // Getting the name also orders the test after the three earlier blocks, so order and threads
    // can be read without a lock.
    EXPECT_EQ(name.get_future().get(), "lumetra.network");
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
    ASSERT_EQ(threads.size(), 1u);
    EXPECT_NE(*threads.begin(), std::this_thread::get_id());
}

TEST(RunloopQueueTest, SyncInsideAsyncRunsInlineWithoutDeadlock) {
    RunloopQueue queue(std::nullopt);
    std::vector<std::string> steps;
    std::promise<void> done;
    queue.async([&] {
        steps.push_back("async");
        // A sync from the worker itself runs inline, because waiting for the worker to pick it up
        // would mean the worker waits on itself forever.
        queue.sync([&] { steps.push_back("inner sync"); });
        steps.push_back("after inner sync");
        done.set_value();
    });
    ASSERT_EQ(done.get_future().wait_for(2s), std::future_status::ready);
    queue.sync([&] { steps.push_back("outer sync"); });
    EXPECT_EQ(steps,
              (std::vector<std::string>{"async", "inner sync", "after inner sync", "outer sync"}));
}

TEST(RunloopQueueTest, RunningOnQueueOnlyInsideItsBlocks) {
    RunloopQueue queue(std::string("onqueue"));
    RunloopQueue other(std::string("other"));
    // running is true from creation, but isRunningOnQueue holds only on this queue's worker, never
    // on the caller or on another queue's worker.
    EXPECT_TRUE(queue.running());
    EXPECT_FALSE(queue.isRunningOnQueue());
    bool inside = false;
    bool insideOther = true;
    bool runningInside = false;
    queue.sync([&] {
        inside = queue.isRunningOnQueue();
        insideOther = other.isRunningOnQueue();
        runningInside = queue.running();
    });
    EXPECT_TRUE(inside);
    EXPECT_FALSE(insideOther);
    EXPECT_TRUE(runningInside);
}

// Only in a build with debug assertions, which the test script makes.
TEST(RunloopQueueTest, AssertCurrentStopsACallerOffTheQueue) {
    if (!LMT_DEBUG_ASSERTIONS_ACTIVE)
        GTEST_SKIP() << "built without debug assertions";
    // The threadsafe style re-runs the test in the child process, which is needed because queue
    // workers are live threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    RunloopQueue queue(std::string("assert current"));
    RunloopQueue other(std::string("other"));
    queue.sync([&] { queue.assertCurrent(); });
    // Parentheses are escaped because the death message is matched as a regular expression.
    EXPECT_DEATH(queue.assertCurrent(), "contract broken: isRunningOnQueue\\(\\)");
    // Being on some queue's worker is not enough; the caller must be on this queue's worker.
    EXPECT_DEATH(other.sync([&] { queue.assertCurrent(); }), "contract broken");
}

TEST(RunloopQueueTest, DestroyingWaitsUntilTheWorkerHasStoppedItsRunLoop) {
    auto queue = std::make_unique<RunloopQueue>(std::nullopt);
    std::atomic<bool> exited{false};
    std::atomic<int> ran{0};
    std::atomic<pid_t> tid{0};
    queue->sync([&] {
        // The worker's kernel thread id, kept to check later that the thread has ended.
        tid = gettid();
        // Slow to leave, so that a destructor returning early would be seen.
        auto observer = RunLoopObserver::make(RunLoop::exit, true, 0, [&](RunLoop::Activity) {
            std::this_thread::sleep_for(30ms);
            exited = true;
        });
        RunLoop::current().addObserver(observer, RunLoop::commonModes);
    });
    for (int i = 0; i < 3; ++i) {
        queue->async([&] {
            std::this_thread::sleep_for(5ms);
            ++ran;
        });
    }
    // The destructor runs on another thread and must return only after all three pending blocks
    // ran, the exit observer finished and the worker thread was gone.
    std::thread([&] { queue.reset(); }).join();
    EXPECT_EQ(ran, 3);
    EXPECT_TRUE(exited);
    EXPECT_FALSE(threadExists(tid));
}

TEST(RunloopQueueTest, DestroyedOnItsOwnWorkerDoesNotDeadlock) {
    // The block holds the shared pointer, so it can reset the inner unique_ptr and destroy the
    // queue from its own worker.
    auto queue = std::make_shared<std::unique_ptr<RunloopQueue>>(
        std::make_unique<RunloopQueue>(std::string("self")));
    std::promise<pid_t> destroyed;
    (*queue)->async([queue, &destroyed] {
        queue->reset();
        destroyed.set_value(gettid());
    });
    auto result = destroyed.get_future();
    ASSERT_EQ(result.wait_for(2s), std::future_status::ready);
    pid_t tid = result.get();
    // A queue destroyed on its own worker cannot join that thread, so the thread is only expected
    // to end some time afterwards.
    EXPECT_TRUE(test::eventually([&] { return !threadExists(tid); }, 2s));
}

// Records the events of a stream and where they arrive.
class QueueStreamDelegate : public StreamDelegate {
public:
    explicit QueueStreamDelegate(RunloopQueue& queue) : queue_(queue) {}
    // Events arrive on the worker while the test thread reads results, so all state is guarded by
    // mutex_, and a single event seen off the queue sets offQueue_ for good.
    void streamHandleEvent(Stream& stream, StreamEvent event) override {
        std::lock_guard lock(mutex_);
        if (!queue_.isRunningOnQueue())
            offQueue_ = true;
        if (event == StreamEvent::hasBytesAvailable) {
            char buffer[64];
            auto n = static_cast<InputStream&>(stream).read(reinterpret_cast<uint8_t*>(buffer),
                                                            sizeof buffer);
            // Only a positive read count adds bytes, so end of stream or an error records just the
            // event.
            if (n > 0)
                received_.append(buffer, size_t(n));
        }
        ++events_;
    }
    std::string received() {
        std::lock_guard lock(mutex_);
        return received_;
    }
    int events() {
        std::lock_guard lock(mutex_);
        return events_;
    }
    bool offQueue() {
        std::lock_guard lock(mutex_);
        return offQueue_;
    }

private:
    RunloopQueue& queue_;
    std::mutex mutex_;
    std::string received_;
    int events_ = 0;
    bool offQueue_ = false;
};

TEST(RunloopQueueTest, ScheduledStreamGetsItsEventsOnTheQueueUntilUnscheduled) {
    RunloopQueue queue(std::string("streams"));
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    auto stream = InputStream::make(fds[0]);
    auto delegate = std::make_shared<QueueStreamDelegate>(queue);
    stream->setDelegate(delegate);
    queue.schedule(*stream);
    stream->open();
    ASSERT_EQ(write(fds[1], "ping", 4), 4);
    ASSERT_TRUE(test::eventually([&] { return delegate->received() == "ping"; }, 2s));
    EXPECT_FALSE(delegate->offQueue());

    // After unschedule, written bytes must raise no event; the 30 ms pause gives a stray event
    // time to show.
    queue.unschedule(*stream);
    int seen = delegate->events();
    ASSERT_EQ(write(fds[1], "pong", 4), 4);
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(delegate->events(), seen);
    EXPECT_EQ(delegate->received(), "ping");
    close(fds[1]);
}

// A kind of stream that is neither an input nor an output stream.
class OtherStream : public Stream {
public:
    void open() override {}
    void close() override {}
    void scheduleInRunLoop(RunLoop&, const RunLoop::Mode&) override { ++scheduled; }
    void removeFromRunLoop(RunLoop&, const RunLoop::Mode&) override { ++removed; }
    StreamStatus status() const override { return StreamStatus::notOpen; }
    std::error_code error() const override { return {}; }

    // Count every call that reaches the run loop hooks; the queue must make none.
    std::atomic<int> scheduled{0};
    std::atomic<int> removed{0};
};

TEST(RunloopQueueTest, OtherKindsOfStreamAreIgnored) {
    RunloopQueue queue(std::nullopt);
    OtherStream stream;
    // The queue schedules only input and output streams, so neither hook may be called.
    queue.schedule(stream);
    queue.unschedule(stream);
    EXPECT_EQ(stream.scheduled, 0);
    EXPECT_EQ(stream.removed, 0);
}

class QueueConnectionDelegate : public URLConnectionDelegate {
public:
    explicit QueueConnectionDelegate(RunloopQueue& queue) : queue_(queue) {}
    void connectionDidReceiveData(URLConnection&, std::span<const uint8_t> data) override {
        std::lock_guard lock(mutex);
        // onQueue is ANDed, so a single callback off the queue leaves it false for good.
        onQueue = onQueue && queue_.isRunningOnQueue();
        received.append(data.begin(), data.end());
    }
    void connectionDidFinishLoading(URLConnection&) override {
        std::lock_guard lock(mutex);
        onQueue = onQueue && queue_.isRunningOnQueue();
        finished = true;
    }
    void connectionDidFail(URLConnection&, std::error_code) override {}

    std::mutex mutex;
    std::string received;
    bool finished = false;
    bool onQueue = true;

private:
    RunloopQueue& queue_;
};

TEST(RunloopQueueTest, ScheduledConnectionLoadsOnTheQueue) {
    RunloopQueue queue(std::nullopt);
    // The process id in the file name keeps concurrent test runs from sharing one file.
    auto path = std::filesystem::temp_directory_path() /
                ("lmt-queue-connection-" + std::to_string(getpid()));
    std::ofstream(path) << "configuration";
    auto delegate = std::make_shared<QueueConnectionDelegate>(queue);
    auto connection = URLConnection::make("file://" + path.string(), delegate);
    queue.schedule(*connection);
    connection->start();
    ASSERT_TRUE(test::eventually(
        [&] {
            std::lock_guard lock(delegate->mutex);
            return delegate->finished;
        },
        2s));
    queue.unschedule(*connection);
    std::filesystem::remove(path);
    std::lock_guard lock(delegate->mutex);
    EXPECT_EQ(delegate->received, "configuration");
    EXPECT_TRUE(delegate->onQueue);
}

} // namespace
} // namespace lmt

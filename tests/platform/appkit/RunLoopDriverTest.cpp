/*
 * Checks that the main DispatchQueue and the main RunLoop are served from Qt's event loop on the
 * main thread. Work posted from another thread runs there, and work queued by work runs after it
 * in order. Main run-loop timers fire, a modal alert's loop keeps serving the queue, and a stray
 * wake-up does not keep the CPU busy. The tests turn Qt's loop with test::spinUntil and assert
 * that it reports their condition met.
 */
#include "platform/appkit/Alert.h"
#include "platform/appkit/Application.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/runloop/RunLoop.h"
#include "tests/support/QtSpin.h"

#include <QAbstractButton>
#include <QEventLoop>
#include <QMessageBox>
#include <QTimer>
#include <atomic>
#include <ctime>
#include <gtest/gtest.h>
#include <thread>

namespace lmt {
namespace {

TEST(RunLoopDriverTest, MainQueueWorkRunsInsideQtsLoopOnTheMainThread) {
    const auto mainThread = std::this_thread::get_id();
    std::atomic<bool> ran = false;
    std::thread::id ranOn;
    std::thread poster([&] {
        DispatchQueue::main()->async([&] {
            ranOn = std::this_thread::get_id();
            ran = true;
        });
    });
    // The poster is joined before spinning, so the work can run only once the main thread turns
    // Qt's loop.
    poster.join();
    ASSERT_TRUE(test::spinUntil([&] { return ran.load(); }));
    EXPECT_EQ(ranOn, mainThread);
}

TEST(RunLoopDriverTest, WorkQueuedByWorkRunsInOrder) {
    std::vector<int> order;
    DispatchQueue::main()->async([&] {
        order.push_back(1);
        // Queued while the first block is running, so it waits until that block returns, giving
        // the order 1, 2, 3.
        DispatchQueue::main()->async([&] { order.push_back(3); });
        order.push_back(2);
    });
    ASSERT_TRUE(test::spinUntil([&] { return order.size() == 3; }));
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(RunLoopDriverTest, MainRunLoopTimersFireFromQtsLoop) {
    int fired = 0;
    // A one-shot timer 20 ms ahead with a zero interval. It is removed afterwards so it does not
    // stay registered on RunLoop::main for later tests.
    auto timer = RunLoopTimer::make(RunLoopTimer::Clock::now() + std::chrono::milliseconds(20),
                                    std::chrono::nanoseconds(0), [&](RunLoopTimer&) { ++fired; });
    RunLoop::main().addTimer(timer, RunLoop::commonModes);
    ASSERT_TRUE(test::spinUntil([&] { return fired == 1; }));
    RunLoop::main().removeTimer(timer, RunLoop::commonModes);
}

TEST(RunLoopDriverTest, MainQueueKeepsRunningWhileAnAlertIsOpen) {
    // The alert's own loop must serve the main queue: the work below answers it.
    std::atomic<bool> workRan = false;
    // The Qt timer fires inside the alert's modal loop and only then posts to the main queue. The
    // button can therefore be clicked only if that loop serves the queue.
    QTimer::singleShot(0, [&] {
        DispatchQueue::main()->async([&] {
            workRan = true;
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
                box->buttons().front()->click();
        });
    });
    Alert alert;
    alert.setMessageText("Title");
    alert.addButton("Only");
    EXPECT_EQ(alert.runModal(), Alert::firstButtonReturn);
    EXPECT_TRUE(workRan);
}

} // namespace
} // namespace lmt

namespace lmt {
namespace {

TEST(RunLoopDriverTest, AWakeUpWithNothingToServeDoesNotKeepQtBusy) {
    // Nothing is queued or registered: a stray wake-up must be consumed, not
    // seen by Qt again and again.
    RunLoop::main().wakeUp();
    std::clock_t start = std::clock();
    QEventLoop loop;
    QTimer::singleShot(300, &loop, &QEventLoop::quit);
    loop.exec();
    // std::clock counts processor time, not wall time. Waiting 300 ms must cost under 150 ms of
    // CPU; a loop woken over and over would spend CPU time close to the time waited.
    double cpuMilliseconds = 1000.0 * double(std::clock() - start) / CLOCKS_PER_SEC;
    EXPECT_LT(cpuMilliseconds, 150.0);
}

} // namespace
} // namespace lmt

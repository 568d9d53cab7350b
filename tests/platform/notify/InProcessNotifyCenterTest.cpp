/*
 * Tests the name rules common to every notify center and the in-process center, which queues each
 * delivery to the run loop its observer registered from and also records what was posted.
 * Deliveries are checked by spinning the main run loop, or a LoopThread worker's loop, until the
 * expected count is reached. Several tests then run the loop a little longer so that an extra or
 * late delivery would still be counted.
 */
#include "platform/notify/InProcessNotifyCenter.h"

#include "tests/platform/notify/NotifyTestSupport.h"
#include "tests/support/LoopThread.h"
#include "tests/support/RunMainLoop.h"

#include <gtest/gtest.h>
#include <string>
#include <thread>

namespace lmt {
namespace {
using namespace std::chrono_literals;

// Covers the length limit at both sides (exactly maxNameLength characters is accepted, one more is
// refused), the empty name, quote and backslash characters, and malformed UTF-8. The NUL case is
// built with an explicit length of 10 so the byte stays inside the string.
TEST(NotifyCenterTest, NamesTheBusCannotCarrySafelyAreRefused) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"lumetra.vidpont.ping", true},
        {"with space, comma and é", true},
        {std::string(NotifyCenter::maxNameLength, 'n'), true},
        {"", false},
        {std::string(NotifyCenter::maxNameLength + 1, 'n'), false},
        {"it's", false},
        {"back\\slash", false},
        {std::string("nul\0inside", 10), false},
        {"bad\xC3", false},         // cut short
        {"\xC0\xAF", false},        // overlong
        {"\xED\xA0\x80", false},    // surrogate
        {"\xF4\x90\x80\x80", false} // above U+10FFFF
    };
    for (const auto& [name, valid] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(NotifyCenter::isValidName(name), valid);
    }
}

// The count is still zero right after post on the main thread, which shows delivery waits for the
// run loop instead of calling the observer from inside post.
TEST(InProcessNotifyCenterTest, DeliversOnEachObserversOwnRunLoopAndNeverInsidePost) {
    InProcessNotifyCenter center;
    Recorder onMain, onWorker;
    test::LoopThread worker;
    ASSERT_TRUE(center.addObserver(&onMain, Recorder::callback, "lumetra.vidpont.ping"));
    ASSERT_TRUE(worker.perform(
        [&] { return center.addObserver(&onWorker, Recorder::callback, "lumetra.vidpont.ping"); }));

    center.post("lumetra.vidpont.ping");
    EXPECT_EQ(onMain.count(), 0u) << "delivered inside post";

    ASSERT_TRUE(
        test::runMainLoopUntil([&] { return onMain.count() == 1 && onWorker.count() == 1; }));
    auto mainCall = onMain.calls()[0];
    auto workerCall = onWorker.calls()[0];
    EXPECT_EQ(mainCall.thread, std::this_thread::get_id());
    EXPECT_EQ(workerCall.thread, worker.id());
    EXPECT_EQ(mainCall.name, "lumetra.vidpont.ping");
    EXPECT_EQ(mainCall.center, &center);
    EXPECT_FALSE(mainCall.objectOrUserInfo);
}

// "c" has no observer and is skipped; the remaining three deliveries keep the order they were
// posted in. The extra 50 ms run would show any late duplicate.
TEST(InProcessNotifyCenterTest, ObserversHearOnlyTheirNamesInPostedOrder) {
    InProcessNotifyCenter center;
    Recorder recorder;
    ASSERT_TRUE(center.addObserver(&recorder, Recorder::callback, "a"));
    ASSERT_TRUE(center.addObserver(&recorder, Recorder::callback, "b"));
    for (const char* name : {"a", "c", "b", "a"})
        center.post(name);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return recorder.count() == 3; }));
    test::runMainLoopFor(50ms);
    EXPECT_EQ(recorder.names(), (std::vector<std::string>{"a", "b", "a"}));
}

// "one" is queued while removed is still registered, but the removal must also cancel that pending
// delivery, so removed hears nothing while kept hears both names.
TEST(InProcessNotifyCenterTest, RemoveEveryObserverRemovesAllItsNamesAndDropsQueuedDeliveries) {
    InProcessNotifyCenter center;
    Recorder removed, kept;
    for (const char* name : {"one", "two"}) {
        ASSERT_TRUE(center.addObserver(&removed, Recorder::callback, name));
        ASSERT_TRUE(center.addObserver(&kept, Recorder::callback, name));
    }
    center.post("one"); // queued before the removal: must not reach it
    center.removeEveryObserver(&removed);
    EXPECT_EQ(center.observerCount(&removed), 0u);
    EXPECT_EQ(center.observerCount(&kept), 2u);
    center.post("two");

    ASSERT_TRUE(test::runMainLoopUntil([&] { return kept.count() == 2; }));
    test::runMainLoopFor(50ms);
    EXPECT_EQ(removed.count(), 0u);
}

// A null callback is refused as well as a bad name. The recorded Post pairs each name with post's
// second argument, and refused names are not recorded at all.
TEST(InProcessNotifyCenterTest, PostsAreRecordedInOrderAndRefusedNamesAreNot) {
    InProcessNotifyCenter center;
    Recorder recorder;
    EXPECT_FALSE(center.addObserver(&recorder, Recorder::callback, "it's"));
    EXPECT_FALSE(center.addObserver(&recorder, nullptr, "fine"));
    center.post("lumetra.vidpont.webcamClientConnected");
    center.post("it's");
    center.post("lumetra.vidpont.webcamClientDisconnected", false);
    EXPECT_EQ(center.posts(), (std::vector<InProcessNotifyCenter::Post>{
                                  {"lumetra.vidpont.webcamClientConnected", true},
                                  {"lumetra.vidpont.webcamClientDisconnected", false}}));
    center.clearPosts();
    center.post("again");
    EXPECT_EQ(center.postedNames(), std::vector<std::string>{"again"});
}

// The delivery is queued and the center is destroyed before the main loop runs, so the queued call
// must be dropped; the recorder outlives the center.
TEST(InProcessNotifyCenterTest, DeliveriesQueuedForADestroyedCenterAreDropped) {
    Recorder recorder;
    {
        InProcessNotifyCenter center;
        ASSERT_TRUE(center.addObserver(&recorder, Recorder::callback, "late"));
        center.post("late");
    }
    test::runMainLoopFor(50ms);
    EXPECT_EQ(recorder.count(), 0u);
}

} // namespace
} // namespace lmt

/*
 * Tests the D-Bus notify center against a dbus-daemon that is started once for the whole suite and
 * exported through DBUS_SESSION_BUS_ADDRESS, so each center a test creates connects to that bus. A
 * test registers Recorder observers, then posts names from the same center, from another center,
 * from other threads or from the dbus-send tool. It then spins the main run loop until the
 * expected deliveries arrive. SystemLog output is captured for each test, so tests can count the
 * lines the center logs, and most of them expect none. The last tests swap the bus environment
 * variables to cover a missing bus and a bus that restarts.
 */
#include "platform/notify/DBusNotifyCenter.h"
#include "tests/support/PrivateSessionBus.h"

#include "platform/foundation/SystemLog.h"
#include "platform/notify/InProcessNotifyCenter.h"
#include "tests/platform/notify/NotifyTestSupport.h"
#include "tests/support/LoopThread.h"
#include "tests/support/RunMainLoop.h"
#include "tests/support/ScopedEnvironmentVariable.h"
#include "tests/support/TemporaryFolder.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <systemd/sd-bus.h>
#include <thread>
#include <unistd.h>

namespace lmt {
namespace {
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A session bus of our own: a dbus-daemon listening in a private folder.
class DBusNotifyCenterTest : public ::testing::Test {
protected:
    // The daemon is created before the variable is set, because the variable takes its value from
    // the running daemon's address; from then on, every center built in any test of the suite
    // reaches this bus.
    static void SetUpTestSuite() {
        bus_ = new test::PrivateSessionBus(false);
        busAddress_ =
            new test::ScopedEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS", bus_->address());
    }
    // The variable is restored before the bus it names is deleted, the reverse of the order in
    // which they were built.
    static void TearDownTestSuite() {
        delete busAddress_;
        delete bus_;
    }
    // If the daemon failed to start, the failed ASSERT ends this test before its body runs. The
    // capture lambda appends under logMutex_ because logged() may read the vector while further
    // lines arrive.
    void SetUp() override {
        ASSERT_TRUE(bus_->running()) << "dbus-daemon did not start";
        SystemLog::setCapture([this](LogLevel, std::string_view line) {
            std::lock_guard lock(logMutex_);
            logged_.emplace_back(line);
        });
    }
    // Capture is cleared before the fixture is destroyed, because the lambda holds `this` and must
    // not be called once the fixture is gone.
    void TearDown() override { SystemLog::clearCapture(); }

    // Returns a copy taken under the lock, so the caller can inspect it while more lines are being
    // captured.
    std::vector<std::string> logged() {
        std::lock_guard lock(logMutex_);
        return logged_;
    }

    // Raw static pointers, because these objects must live for the whole suite rather than for one
    // test.
    static test::PrivateSessionBus* bus_;
    static test::ScopedEnvironmentVariable* busAddress_;
    std::mutex logMutex_;
    std::vector<std::string> logged_;
};

test::PrivateSessionBus* DBusNotifyCenterTest::bus_ = nullptr;
test::ScopedEnvironmentVariable* DBusNotifyCenterTest::busAddress_ = nullptr;

// The dbus-send command writes the wire format the center listens for: a broadcast signal on path
// /lumetra/Notify, interface lumetra.Notify, member Posted, with the name as its only string
// argument.
TEST_F(DBusNotifyCenterTest, ObserverHearsAPostFromTheShell) {
    DBusNotifyCenter center;
    Recorder recorder;
    ASSERT_TRUE(center.addObserver(&recorder, Recorder::callback, "lumetra.vidpont.ping"));
    ASSERT_EQ(system("dbus-send --session --type=signal /lumetra/Notify "
                     "lumetra.Notify.Posted string:lumetra.vidpont.ping"),
              0);
    // The observer was added from the main thread, so its delivery runs only while the main loop
    // is spun here; the call must then carry this thread's id, this center and no object or user
    // info.
    ASSERT_TRUE(test::runMainLoopUntil([&] { return recorder.count() == 1; }));
    auto call = recorder.calls()[0];
    EXPECT_EQ(call.name, "lumetra.vidpont.ping");
    EXPECT_EQ(call.thread, std::this_thread::get_id());
    EXPECT_EQ(call.center, &center);
    EXPECT_FALSE(call.objectOrUserInfo);
    EXPECT_TRUE(logged().empty());
}

// A raw sd-bus connection acts as an independent listener, so this test checks exactly what the
// center puts on the bus, not what another center makes of it.
TEST_F(DBusNotifyCenterTest, APostIsABroadcastSignalWithTheNameAsItsOneArgument) {
    sd_bus* raw = nullptr;
    ASSERT_GE(sd_bus_open_user(&raw), 0);
    std::unique_ptr<sd_bus, decltype(&sd_bus_close_unref)> listener(raw, &sd_bus_close_unref);
    // The match rule is installed before the post; a signal sent before the match exists would not
    // be delivered to this connection.
    ASSERT_GE(sd_bus_add_match(listener.get(), nullptr, "type='signal'", nullptr, nullptr), 0);

    DBusNotifyCenter center;
    center.post("lumetra.vidpont.webcamClientConnected");

    sd_bus_message* message = nullptr;
    auto end = std::chrono::steady_clock::now() + 5s;
    // For up to 5 s, each message is processed in turn; anything that is not a lumetra.Notify
    // signal is released and skipped, and sd_bus_wait sleeps for at most 100000 µs, that is 100
    // ms, between tries.
    while (std::chrono::steady_clock::now() < end) {
        ASSERT_GE(sd_bus_process(listener.get(), &message), 0);
        if (message && sd_bus_message_is_signal(message, "lumetra.Notify", nullptr))
            break;
        sd_bus_message_unref(message);
        message = nullptr;
        sd_bus_wait(listener.get(), 100000);
    }
    ASSERT_NE(message, nullptr) << "no signal seen";
    EXPECT_STREQ(sd_bus_message_get_path(message), "/lumetra/Notify");
    EXPECT_STREQ(sd_bus_message_get_member(message), "Posted");
    // A null destination means the signal was broadcast rather than sent to one peer.
    EXPECT_EQ(sd_bus_message_get_destination(message), nullptr);
    // The body signature "s" means exactly one string argument.
    EXPECT_STREQ(sd_bus_message_get_signature(message, 1), "s");
    const char* name = nullptr;
    ASSERT_GT(sd_bus_message_read(message, "s", &name), 0);
    EXPECT_STREQ(name, "lumetra.vidpont.webcamClientConnected");
    sd_bus_message_unref(message);
}

// The unobserved names are a prefix ("pin") and an extension ("ping.more") of an observed one, so
// the observer only passes if the center matches the whole argument rather than part of it.
TEST_F(DBusNotifyCenterTest, ObserverHearsAnotherCentersPostsOfItsNamesOnly) {
    DBusNotifyCenter listening, posting;
    Recorder recorder;
    ASSERT_TRUE(listening.addObserver(&recorder, Recorder::callback, "lumetra.vidpont.ping"));
    ASSERT_TRUE(listening.addObserver(&recorder, Recorder::callback,
                                      "lumetra.vidpont.enableAlwaysShowTestCard"));
    // One sender's signals arrive in order: when the last is heard, any
    // wrongly delivered one before it would have been heard too.
    for (const char* name : {"lumetra.vidpont.pin", "lumetra.vidpont.ping.more",
                             "lumetra.vidpont.enableAlwaysShowTestCard", "lumetra.vidpont.ping"})
        posting.post(name);
    // The loop waits for at least two calls, and the names are then compared exactly, so one extra
    // delivery would fail the comparison instead of being hidden by the wait.
    ASSERT_TRUE(test::runMainLoopUntil([&] { return recorder.count() >= 2; }));
    EXPECT_EQ(recorder.names(),
              (std::vector<std::string>{"lumetra.vidpont.enableAlwaysShowTestCard",
                                        "lumetra.vidpont.ping"}));
}

// The post comes from a third, plain std::thread, yet each observer must be called on the thread
// it registered from: the main thread for onMain and the worker's loop thread for onWorker.
TEST_F(DBusNotifyCenterTest, EachObserverIsCalledOnTheRunLoopItRegisteredFrom) {
    DBusNotifyCenter center;
    Recorder onMain, onWorker;
    test::LoopThread worker;
    ASSERT_TRUE(center.addObserver(&onMain, Recorder::callback, "lumetra.test.both"));
    ASSERT_TRUE(worker.perform(
        [&] { return center.addObserver(&onWorker, Recorder::callback, "lumetra.test.both"); }));

    std::thread([&] { center.post("lumetra.test.both"); }).join();

    ASSERT_TRUE(
        test::runMainLoopUntil([&] { return onMain.count() == 1 && onWorker.count() == 1; }));
    EXPECT_EQ(onMain.calls()[0].thread, std::this_thread::get_id());
    EXPECT_EQ(onWorker.calls()[0].thread, worker.id());
    // The worker's observer is removed on the worker's own thread before the end of the test, so
    // the center no longer holds the observer when it goes out of scope.
    worker.perform([&] { center.removeEveryObserver(&onWorker); });
}

// Four threads post 50 times each through one center, so 200 signals must reach the listening
// center, and the posting connection must still be up afterwards.
TEST_F(DBusNotifyCenterTest, PostsFromManyThreadsAtOnceAllArrive) {
    DBusNotifyCenter listening, posting;
    Recorder recorder;
    ASSERT_TRUE(listening.addObserver(&recorder, Recorder::callback, "lumetra.test.many"));
    constexpr int threads = 4, postsEach = 50;
    std::vector<std::thread> posters;
    for (int i = 0; i < threads; ++i)
        posters.emplace_back([&] {
            for (int k = 0; k < postsEach; ++k)
                posting.post("lumetra.test.many");
        });
    for (auto& poster : posters)
        poster.join();
    EXPECT_TRUE(test::runMainLoopUntil([&] { return recorder.count() == threads * postsEach; }))
        << recorder.count();
    EXPECT_TRUE(posting.isConnected());
}

// The removal runs on a thread other than the one that registered the observer, and it must drop
// all three of the observer's names. "onlyRemoved" is posted first, so once kept has heard "one"
// and "two", any wrong delivery of the earlier post would already have arrived.
TEST_F(DBusNotifyCenterTest, RemoveEveryObserverFromAnotherThreadSilencesOnlyThatObserver) {
    DBusNotifyCenter center;
    Recorder removed, kept;
    for (const char* name : {"lumetra.test.one", "lumetra.test.two"}) {
        ASSERT_TRUE(center.addObserver(&removed, Recorder::callback, name));
        ASSERT_TRUE(center.addObserver(&kept, Recorder::callback, name));
    }
    ASSERT_TRUE(center.addObserver(&removed, Recorder::callback, "lumetra.test.onlyRemoved"));
    std::thread([&] { center.removeEveryObserver(&removed); }).join();

    for (const char* name : {"lumetra.test.onlyRemoved", "lumetra.test.one", "lumetra.test.two"})
        center.post(name);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return kept.count() == 2; }));
    EXPECT_EQ(removed.count(), 0u);
}

// An observer that answers each name it hears with a post, as the extension
// answers a ping, and then stops observing.
struct Answerer {
    // Posts from inside a delivery and removes its own registration before returning; calls counts
    // how many deliveries reached it.
    static void callback(NotifyCenter* center, void* observer, const char*, const void*,
                         const void*) {
        auto* self = static_cast<Answerer*>(observer);
        center->post("lumetra.test.pong");
        center->removeEveryObserver(self);
        ++self->calls;
    }
    int calls = 0;
};

TEST_F(DBusNotifyCenterTest, ACallbackMayPostAndRemoveItself) {
    DBusNotifyCenter center;
    Answerer answerer;
    Recorder recorder;
    ASSERT_TRUE(center.addObserver(&answerer, Answerer::callback, "lumetra.test.ping"));
    ASSERT_TRUE(center.addObserver(&recorder, Recorder::callback, "lumetra.test.pong"));
    // Two pings are posted, but the first delivery removes the answerer, so the second must never
    // reach it. The test therefore expects exactly one pong.
    center.post("lumetra.test.ping");
    center.post("lumetra.test.ping");
    ASSERT_TRUE(test::runMainLoopUntil([&] { return recorder.count() == 1; }));
    // After the pong arrives, the loop runs for another 100 ms so that a second delivery, if one
    // happened, would be counted.
    test::runMainLoopFor(100ms);
    EXPECT_EQ(answerer.calls, 1);
    EXPECT_EQ(recorder.count(), 1u);
}

// Refused names make addObserver return false and post do nothing; neither case logs a line or
// drops the connection.
TEST_F(DBusNotifyCenterTest, RefusedNamesAreNeitherObservedNorPosted) {
    DBusNotifyCenter center;
    Recorder recorder;
    EXPECT_FALSE(center.addObserver(&recorder, Recorder::callback, "lumetra.test'),arg0='x"));
    EXPECT_FALSE(center.addObserver(&recorder, Recorder::callback, "back\\slash"));
    center.post("bad\xC3");
    EXPECT_TRUE(center.isConnected());
    EXPECT_TRUE(logged().empty());
}

// Four environments give no usable bus: no address with an empty runtime folder, neither variable
// set, an address naming a socket path that does not exist, and an address that cannot be parsed.
// In each one, the constructor, addObserver, both posts and the removal together must produce
// exactly one log line.
TEST_F(DBusNotifyCenterTest, WithoutASessionBusTheCenterLogsOnceAndDoesNothing) {
    test::TemporaryFolder runtimeFolder("lmt-no-bus");
    ASSERT_FALSE(runtimeFolder.path().empty());
    // An empty runtime folder gives a lookup through XDG_RUNTIME_DIR no bus socket to find.
    const std::string emptyRuntime = runtimeFolder.path();
    struct Case {
        std::optional<std::string> address, runtime;
    };
    const std::vector<Case> cases = {
        {std::nullopt, emptyRuntime},
        {std::nullopt, std::nullopt},
        {"unix:path=/nonexistent/lumetra/bus", emptyRuntime},
        {"not an address", emptyRuntime},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address.value_or("unset") + " " + c.runtime.value_or("unset"));
        // The capture accumulates across cases, so each case compares against a snapshot taken
        // before it starts.
        std::vector<std::string> before = logged();
        test::ScopedEnvironmentVariable address("DBUS_SESSION_BUS_ADDRESS", c.address);
        test::ScopedEnvironmentVariable runtime("XDG_RUNTIME_DIR", c.runtime);
        DBusNotifyCenter center;
        Recorder recorder;
        EXPECT_FALSE(center.isConnected());
        EXPECT_FALSE(center.addObserver(&recorder, Recorder::callback, "lumetra.test.x"));
        center.post("lumetra.test.x");
        center.post("lumetra.test.x");
        center.removeEveryObserver(&recorder);
        auto lines = logged();
        ASSERT_EQ(lines.size(), before.size() + 1);
        EXPECT_NE(lines.back().find("cannot reach the session bus"), std::string::npos)
            << lines.back();
    }
}

// This test uses its own bus, apart from the suite's, so stopping it does not affect the other
// tests.
TEST_F(DBusNotifyCenterTest, ABusThatRestartsIsLoggedOnceAndTheCenterComesBackWithIt) {
    test::PrivateSessionBus restarting(false);
    ASSERT_TRUE(restarting.running());
    test::ScopedEnvironmentVariable environment("DBUS_SESSION_BUS_ADDRESS", restarting.address());
    DBusNotifyCenter center;
    Recorder recorder;
    ASSERT_TRUE(center.addObserver(&recorder, Recorder::callback, "lumetra.test.x"));

    // Once the daemon stops, the center must notice the hang-up while the main loop runs and log
    // it once; a later post must add no second line.
    restarting.stop();
    ASSERT_TRUE(test::runMainLoopUntil([&] { return !logged().empty(); }));
    center.post("lumetra.test.x");
    EXPECT_FALSE(center.isConnected());
    ASSERT_EQ(logged().size(), 1u);
    EXPECT_NE(logged()[0].find("lost the session bus"), std::string::npos) << logged()[0];
    // The hung-up connection is no longer watched: a descriptor still polled
    // would spin the run loop.
    timespec before{}, after{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &before);
    test::runMainLoopFor(300ms);
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &after);
    // CPU time in milliseconds, e.g. 0 s and 20,000,000 ns difference gives 0 * 1000 + 20 = 20;
    // under 100 ms of CPU across a 300 ms run shows the loop mostly slept.
    EXPECT_LT((after.tv_sec - before.tv_sec) * 1000 + (after.tv_nsec - before.tv_nsec) / 1000000,
              100);

    // Back on the same address: both the observer and posts work again, from
    // this center and from another one.
    ASSERT_TRUE(restarting.restart());
    // The address is read again from the restarted daemon before a second center is built on it.
    test::ScopedEnvironmentVariable newAddress("DBUS_SESSION_BUS_ADDRESS", restarting.address());
    DBusNotifyCenter other;
    // The post is repeated on every check because the bus may not yet be reachable, or the old
    // center not yet reconnected, when the first posts go out; the wait allows 10 s.
    ASSERT_TRUE(test::runMainLoopUntil(
        [&] {
            other.post("lumetra.test.x");
            return recorder.count() > 0;
        },
        10s));
    Recorder otherRecorder;
    ASSERT_TRUE(other.addObserver(&otherRecorder, Recorder::callback, "lumetra.test.y"));
    center.post("lumetra.test.y");
    EXPECT_TRUE(test::runMainLoopUntil([&] { return otherRecorder.count() == 1; }));
    EXPECT_TRUE(center.isConnected());
    auto lines = logged();
    // Exactly two lines are expected, the loss and the return; the failed posts during the outage
    // added none.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[1].find("back on the session bus"), std::string::npos) << lines[1];
    other.removeEveryObserver(&otherRecorder);
    center.removeEveryObserver(&recorder);
}

// darwin() hands out one shared center, the same pointer on each call; setDarwin replaces it for
// later callers, and passing nullptr brings back the standard one.
TEST_F(DBusNotifyCenterTest, TheDarwinCenterIsOnTheSessionBusUnlessReplaced) {
    auto standard = NotifyCenter::darwin();
    auto* onBus = dynamic_cast<DBusNotifyCenter*>(standard.get());
    ASSERT_NE(onBus, nullptr);
    EXPECT_TRUE(onBus->isConnected());
    EXPECT_EQ(NotifyCenter::darwin(), standard);

    auto replacement = std::make_shared<InProcessNotifyCenter>();
    NotifyCenter::setDarwin(replacement);
    EXPECT_EQ(NotifyCenter::darwin(), replacement);
    NotifyCenter::setDarwin(nullptr);
    EXPECT_EQ(NotifyCenter::darwin(), standard);
}

} // namespace
} // namespace lmt

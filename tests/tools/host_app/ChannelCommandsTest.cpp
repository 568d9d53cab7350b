// The host application's end of the command channel on a real session bus of
// the test's own, with the test playing the camera extension.

#include "platform/notify/DBusNotifyCenter.h"
#include "platform/runloop/RunLoop.h"
#include "tests/support/PrivateSessionBus.h"
#include "tests/tools/ToolPrograms.h"

#include <csignal>
#include <gtest/gtest.h>
#include <memory>
#include <thread>
#include <vector>

namespace lmt {
namespace {
using namespace std::chrono_literals;
using test::ChildProcess;

// Every name on the bus carries this prefix. observe, onPosted and the tests use only the local
// part after it.
constexpr const char* prefix = "lumetra.vidpont.";

class ChannelCommandsTest : public ::testing::Test {
protected:
    // One private bus daemon for the whole suite: created before the first test and deleted after
    // the last.
    static void SetUpTestSuite() { bus_ = new test::PrivateSessionBus(); }
    static void TearDownTestSuite() {
        delete bus_;
        bus_ = nullptr;
    }

    void SetUp() override {
        // An empty address means the daemon could not be started, so each test fails right here.
        ASSERT_FALSE(bus_->address().empty()) << "no dbus-daemon";
        // A fresh notify center for each test, so observers registered by one test don't hear
        // another's posts.
        center_ = std::make_unique<DBusNotifyCenter>();
    }
    // Removes this fixture's observers before center_ is destroyed with the fixture.
    void TearDown() override { center_->removeEveryObserver(this); }

    // Records every name heard of those given; each answered with a post when
    // an answer is given for it.
    void observe(const std::vector<std::string>& localNames,
                 std::map<std::string, std::string> answers = {}) {
        // Set before the observers are registered, so a post that arrives at once already finds
        // its answer.
        answers_ = std::move(answers);
        for (const auto& name : localNames)
            ASSERT_TRUE(center_->addObserver(this, onPosted, prefix + name));
    }

    static void onPosted(NotifyCenter*, void* observer, const char* name, const void*,
                         const void*) {
        auto* self = static_cast<ChannelCommandsTest*>(observer);
        // Strips the prefix: "lumetra.vidpont.ping" gives "ping". observe registers only prefixed
        // names, so the substring always fits.
        std::string localName = std::string(name).substr(std::string(prefix).size());
        self->heard_.push_back(localName);
        // The answer is posted from inside the callback, under the same prefix.
        if (auto answer = self->answers_.find(localName); answer != self->answers_.end())
            self->center_->post(prefix + answer->second);
    }

    // Runs the test's run loop until the program ends.
    std::optional<int> serveUntilExit(ChildProcess& program, std::chrono::milliseconds limit) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            // Checks without blocking, then turns the run loop for up to 20 ms. That lets the
            // program's posts reach onPosted while it is still running.
            if (auto status = program.wait(0ms))
                return status;
            RunLoop::current().runInMode(RunLoop::defaultMode, 20ms);
        }
        // A last check catches an exit in the final slice. The result is nullopt if the program is
        // still running.
        return program.wait(0ms);
    }

    static test::PrivateSessionBus* bus_;
    std::unique_ptr<DBusNotifyCenter> center_;
    std::vector<std::string> heard_;
    std::map<std::string, std::string> answers_;
};

test::PrivateSessionBus* ChannelCommandsTest::bus_ = nullptr;

TEST_F(ChannelCommandsTest, TheTestCardRequestsGoOutUnderTheExtensionsPrefix) {
    // Each command is run and waited for in turn, so the first request is sent before the second.
    observe({"enableAlwaysShowTestCard", "disableAlwaysShowTestCard"});
    for (const char* command : {"enable-test-card", "disable-test-card"}) {
        ChildProcess program(test::vidpontProgram, {command});
        auto status = serveUntilExit(program, 5s);
        ASSERT_TRUE(status) << command;
        EXPECT_EQ(*status, 0) << program.standardError();
    }
    // Posts may still be queued after both programs exit. Up to ten more 20 ms turns (200 ms) let
    // them arrive.
    for (int i = 0; i < 10 && heard_.size() < 2; ++i)
        RunLoop::current().runInMode(RunLoop::defaultMode, 20ms);
    EXPECT_EQ(heard_,
              (std::vector<std::string>{"enableAlwaysShowTestCard", "disableAlwaysShowTestCard"}));
}

TEST_F(ChannelCommandsTest, PingPrintsTheAnnouncementThatAnswersIt) {
    // The fixture plays the extension here: it answers ping with webcamClientConnected.
    observe({"ping"}, {{"ping", "webcamClientConnected"}});
    ChildProcess program(test::vidpontProgram, {"ping", "--timeout", "5"});
    auto status = serveUntilExit(program, 8s);
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 0) << program.standardError();
    EXPECT_EQ(program.standardOutput(), "webcamClientConnected\n");
    EXPECT_EQ(heard_, std::vector<std::string>{"ping"});
}

TEST_F(ChannelCommandsTest, PingWithNoOneToAnswerFails) {
    // Nothing observes ping here, so the tool waits 0.3 s and gives up with status 1.
    auto run = test::runTool(test::vidpontProgram, {"ping", "--timeout", "0.3"});
    ASSERT_TRUE(run.status);
    EXPECT_EQ(*run.status, 1);
    EXPECT_EQ(run.error, "vidpont: no answer from the camera extension (is it running?)\n");
    EXPECT_EQ(run.output, "");
}

TEST_F(ChannelCommandsTest, WatchPrintsEachAnnouncementUntilStopped) {
    ChildProcess watch(test::vidpontProgram, {"watch"});
    // The posts go out only after the tool has printed its prompt.
    ASSERT_TRUE(watch.waitForOutput("Ctrl-C to stop", 5s)) << watch.standardError();
    center_->post(std::string(prefix) + "webcamClientConnected");
    center_->post(std::string(prefix) + "ping"); // not an announcement: not printed
    center_->post(std::string(prefix) + "webcamClientDisconnected");
    // Sent twice, to check that each post prints its own line.
    center_->post(std::string(prefix) + "webcamClientDisconnected");
    auto expected = "webcamClientConnected\nwebcamClientDisconnected\nwebcamClientDisconnected\n";
    // Polls up to 250 * 20 ms = 5 s for the full expected output.
    for (int i = 0; i < 250 && watch.standardOutput() != expected; ++i)
        std::this_thread::sleep_for(20ms);
    EXPECT_EQ(watch.standardOutput(), expected);
    // Stopped by SIGTERM, which must count as a clean exit with status 0.
    auto status = watch.stop(SIGTERM, 5s);
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 0);
}

TEST_F(ChannelCommandsTest, WatchForAGivenTimeEndsByItself) {
    // --seconds 0.3 ends the tool by itself. Nothing is posted, so nothing is printed. The 5 s
    // limit bounds the wait.
    auto run = test::runTool(test::vidpontProgram, {"watch", "--seconds", "0.3"}, {}, 5s);
    ASSERT_TRUE(run.status);
    EXPECT_EQ(*run.status, 0);
    EXPECT_EQ(run.output, "");
}

} // namespace
} // namespace lmt

// The camera services' book of clients and links: which source is asked what,
// in which order, and what the book remembers afterwards. Run on a queue of
// the test's own, as a service would.

#include "platform/cmio/ServedClients.h"
#include "platform/cmio/ExtensionDevice.h"
#include "platform/cmio/ExtensionProvider.h"
#include "platform/cmio/ExtensionProviderSource.h"
#include "platform/cmio/ExtensionStream.h"
#include "platform/cmio/ExtensionStreamSource.h"
#include "platform/dispatch/DispatchQueue.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace lmt {
namespace {

// Fixed identifiers for the device and its two streams; open and runs name the streams by them.
const Uuid deviceID = Uuid::literal("5E2B0C11-0000-4000-8000-00000000D001");
const Uuid videoID = Uuid::literal("5E2B0C11-0000-4000-8000-00000000A001");
const Uuid framesID = Uuid::literal("5E2B0C11-0000-4000-8000-00000000A002");

// Every source call, as "connect 7", "authorize video 7", "start video", ...
using Calls = std::vector<std::string>;

// A provider source that records each connect and disconnect with the client's process identifier,
// and refuses connections while refuse is set.
class RecordingProviderSource : public ExtensionProviderSource {
public:
    explicit RecordingProviderSource(Calls& calls) : calls_(calls) {}
    bool connectClient(const Client& client) override {
        calls_.push_back("connect " + std::to_string(client.processIdentifier));
        return !refuse;
    }
    void disconnectClient(const Client& client) override {
        calls_.push_back("disconnect " + std::to_string(client.processIdentifier));
    }
    PropertyKeys availableProperties() override { return {}; }
    ProviderProperties providerProperties(const PropertyKeys&) override { return {}; }
    bool setProviderProperties(const ProviderProperties&) override { return true; }
    bool refuse = false;

private:
    Calls& calls_;
};

// A stream source that records authorize, start and stop under its name. Each answer can be
// switched per case through the public flags.
class RecordingStreamSource : public ExtensionStreamSource {
public:
    RecordingStreamSource(Calls& calls, std::string name) : calls_(calls), name_(std::move(name)) {}
    std::vector<std::shared_ptr<const StreamFormat>> formats() override { return {}; }
    PropertyKeys availableProperties() override { return {}; }
    StreamProperties streamProperties(const PropertyKeys&) override { return {}; }
    bool setStreamProperties(const StreamProperties&) override { return true; }
    bool authorizedToStartStream(const Client& client) override {
        calls_.push_back("authorize " + name_ + " " + std::to_string(client.processIdentifier));
        return !refuseAuthorization;
    }
    bool startStream() override {
        calls_.push_back("start " + name_);
        return !refuseStart;
    }
    bool stopStream() override {
        calls_.push_back("stop " + name_);
        return stopAnswer;
    }
    bool refuseAuthorization = false;
    bool refuseStart = false;
    bool stopAnswer = true;

private:
    Calls& calls_;
    std::string name_;
};

class ServedClientsTest : public ::testing::Test {
protected:
    ServedClientsTest() {
        // The device carries both streams and the provider carries the device. Every add is
        // expected to return a false value.
        auto device = ExtensionDevice::make("Camera", deviceID, std::nullopt, {});
        for (const auto& stream : {video, frames})
            EXPECT_FALSE(device->addStream(stream));
        EXPECT_FALSE(provider->addDevice(device));
    }
    // The book is used on the service's queue only, as its header asks.
    void onQueue(const std::function<void()>& work) { queue->sync(work); }

    // All sources append to this one vector, so tests can assert the order of calls across the
    // provider and both streams.
    Calls calls;
    std::shared_ptr<RecordingProviderSource> providerSource =
        std::make_shared<RecordingProviderSource>(calls);
    std::shared_ptr<RecordingStreamSource> videoSource =
        std::make_shared<RecordingStreamSource>(calls, "video");
    std::shared_ptr<RecordingStreamSource> framesSource =
        std::make_shared<RecordingStreamSource>(calls, "frames");
    std::shared_ptr<ExtensionStream> video = ExtensionStream::make(
        "Video", videoID, StreamDirection::source, StreamClockType::hostTime, videoSource);
    std::shared_ptr<ExtensionStream> frames = ExtensionStream::make(
        "Frames", framesID, StreamDirection::sink, StreamClockType::hostTime, framesSource);
    std::shared_ptr<ExtensionProvider> provider = ExtensionProvider::make(providerSource);
    std::shared_ptr<DispatchQueue> queue = DispatchQueue::makeSerial("served clients");
    // The book is built on the fixture's own serial queue, and the tests reach it through onQueue.
    ServedClients served{queue};
    // Two clients with process identifiers 7 and 8, the numbers that appear in the recorded calls.
    const Client reader{Uuid::random(), 7, {}};
    const Client writer{Uuid::random(), 8, {}};
};

TEST_F(ServedClientsTest, AClientIsConnectedOnceAndARefusedOneIsAskedAgain) {
    onQueue([&] {
        // Before serve there is no provider, so connect fails without asking any source; that is
        // why only two connects are recorded.
        EXPECT_FALSE(served.connect(reader)) << "no provider served yet";
        served.serve(provider);
        providerSource->refuse = true;
        EXPECT_FALSE(served.connect(reader));
        EXPECT_FALSE(served.isConnected(reader.clientID));
        providerSource->refuse = false;
        EXPECT_TRUE(served.connect(reader));
        // Connecting an already connected client answers true without asking the provider source
        // again.
        EXPECT_TRUE(served.connect(reader));
        EXPECT_TRUE(served.isConnected(reader.clientID));
    });
    EXPECT_EQ(calls, (Calls{"connect 7", "connect 7"}));
}

TEST_F(ServedClientsTest, ALinkRunsOnlyWhenTheSourceAuthorizesAndStartsIt) {
    struct Case {
        const char* name;
        bool refuseAuthorization;
        bool refuseStart;
        bool runs;
        Calls calls;
    } cases[] = {
        {"accepted", false, false, true, {"authorize video 7", "start video"}},
        {"not authorized", true, false, false, {"authorize video 7"}},
        {"not started", false, true, false, {"authorize video 7", "start video"}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        videoSource->refuseAuthorization = test.refuseAuthorization;
        videoSource->refuseStart = test.refuseStart;
        // The same book serves every case. Each case ends by closing link 1, which frees the
        // identifier, and reconnecting the still connected reader asks nothing.
        onQueue([&] {
            served.serve(provider);
            ASSERT_TRUE(served.connect(reader));
            calls.clear();
            // open answers whether the link runs. A refused authorization skips start; a refused
            // start leaves the link open but stopped.
            EXPECT_EQ(served.open(1, videoID, reader.clientID), test.runs);
            // Open either way, until closed.
            ASSERT_TRUE(served.link(1));
            EXPECT_EQ(served.link(1)->started, test.runs);
            EXPECT_EQ(served.linkCount(reader.clientID), 1u);
            EXPECT_EQ(served.runs(videoID, reader.clientID), test.runs);
            EXPECT_EQ(calls, test.calls);

            calls.clear();
            EXPECT_EQ(served.close(1), test.runs);
            // Closing a link that never started does not call stopStream, and close then answers
            // false.
            EXPECT_EQ(calls, test.runs ? Calls{"stop video"} : Calls{})
                << "only a running link stops";
            EXPECT_FALSE(served.link(1));
            // A second close of an identifier that is already gone answers false.
            EXPECT_FALSE(served.close(1));
        });
    }
}

TEST_F(ServedClientsTest, NothingOpensForAClientNotConnectedOrUnderAnIdentifierInUse) {
    onQueue([&] {
        served.serve(provider);
        // A client that is not connected cannot open a link, and no link is recorded.
        EXPECT_FALSE(served.open(1, videoID, reader.clientID));
        EXPECT_TRUE(served.links().empty());
        ASSERT_TRUE(served.connect(reader));
        ASSERT_TRUE(served.connect(writer));
        ASSERT_TRUE(served.open(1, videoID, reader.clientID));
        calls.clear();
        // Identifier 1 already belongs to the reader's link, so the writer's open fails before any
        // source is asked, and the calls stay empty.
        EXPECT_FALSE(served.open(1, framesID, writer.clientID));
        EXPECT_EQ(served.link(1)->clientID, reader.clientID);
        EXPECT_EQ(served.linkCount(writer.clientID), 0u);
    });
    EXPECT_TRUE(calls.empty());
}

TEST_F(ServedClientsTest, TheStopAnswerIsTheSources) {
    videoSource->stopAnswer = false;
    onQueue([&] {
        served.serve(provider);
        ASSERT_TRUE(served.connect(reader));
        ASSERT_TRUE(served.open(1, videoID, reader.clientID));
        // close passes on stopStream's false, but the link is removed all the same.
        EXPECT_FALSE(served.close(1));
        EXPECT_FALSE(served.link(1)) << "closed all the same";
    });
    EXPECT_EQ(calls.back(), "stop video");
}

TEST_F(ServedClientsTest, TheNewestRunningLinkOfAClientToAStreamIsFound) {
    onQueue([&] {
        served.serve(provider);
        ASSERT_TRUE(served.connect(reader));
        ASSERT_TRUE(served.open(3, videoID, reader.clientID));
        ASSERT_TRUE(served.open(5, videoID, reader.clientID));
        videoSource->refuseStart = true;
        // Link 9 is opened but does not run, so runningLink passes over it.
        EXPECT_FALSE(served.open(9, videoID, reader.clientID));
        // Of the running links 3 and 5, the one opened later is found; once 5 is closed, the
        // search falls back to 3.
        EXPECT_EQ(served.runningLink(videoID, reader.clientID), 5u);
        EXPECT_FALSE(served.runningLink(framesID, reader.clientID));
        EXPECT_FALSE(served.runningLink(videoID, writer.clientID));
        served.close(5);
        EXPECT_EQ(served.runningLink(videoID, reader.clientID), 3u);
    });
}

TEST_F(ServedClientsTest, DisconnectingClosesTheClientsLinksNewestFirstAndLeavesOthers) {
    onQueue([&] {
        served.serve(provider);
        ASSERT_TRUE(served.connect(reader));
        ASSERT_TRUE(served.connect(writer));
        ASSERT_TRUE(served.open(1, videoID, reader.clientID));
        ASSERT_TRUE(served.open(2, framesID, writer.clientID));
        ASSERT_TRUE(served.open(3, framesID, reader.clientID));
        framesSource->refuseAuthorization = true;
        // Link 4 belongs to the reader but never starts, because its authorization is refused.
        ASSERT_FALSE(served.open(4, framesID, reader.clientID));
        calls.clear();

        // Disconnecting the reader closes its links 4, 3 and 1, newest first. Only running ones
        // are stopped, giving "stop frames" then "stop video", and then the provider's disconnect.
        // The writer's link 2 stays open.
        served.disconnect(reader.clientID);
        EXPECT_FALSE(served.isConnected(reader.clientID));
        EXPECT_EQ(served.linkCount(reader.clientID), 0u);
        EXPECT_TRUE(served.isConnected(writer.clientID));
        EXPECT_TRUE(served.runs(framesID, writer.clientID));
        EXPECT_EQ(served.links().size(), 1u);

        served.disconnect(reader.clientID); // no longer connected: nothing
    });
    EXPECT_EQ(calls, (Calls{"stop frames", "stop video", "disconnect 7"}));
}

// Only in a build with debug assertions, which the test script makes.
TEST_F(ServedClientsTest, UseOffTheQueueStopsTheProgram) {
    if (!LMT_DEBUG_ASSERTIONS_ACTIVE)
        GTEST_SKIP() << "built without debug assertions";
    // The threadsafe death-test style starts the child by re-executing the test binary, rather
    // than forking a process in which the queue's thread already runs.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Called from the test thread rather than the queue, so the book's isCurrent() contract fails.
    // The pattern escapes the parentheses for the regex.
    EXPECT_DEATH(served.connect(reader), "contract broken: isCurrent\\(\\)");
    EXPECT_DEATH(served.links(), "contract broken");
}

} // namespace
} // namespace lmt

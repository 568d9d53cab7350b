// What reaches the output stream: fallback frames at the output rate, live
// frames re-timed, the test card, and custom fallback images.

#include "ExtensionHarness.h"

#include "lumetra_vidpont_avextension/FrameHandlers.h"
#include "platform/media/SampleBuffer.h"

#include <gtest/gtest.h>
#include <thread>

namespace lmt::test {
namespace {

using namespace std::chrono_literals;

class FrameDeliveryTest : public ::testing::Test {
protected:
    // gtest builds a fresh fixture for each test, so every test body runs against a newly started
    // harness.
    void SetUp() override { harness.start(); }

    // Pushes live frames one by one, waiting until each was taken.
    void pushLiveFrames(int count, uint8_t firstValue) {
        // Each frame is pushed only after the sink's pending count has dropped back to zero.
        // Frames therefore arrive one at a time and the sends keep push order. Frame i carries
        // first byte firstValue + i, wrapping at 256 through the uint8_t cast.
        for (int i = 0; i < count; ++i) {
            harness.service->pushSinkBuffer(
                ExtensionHarness::sink,
                makeLiveFrame(ExtensionHarness::expectedSize, uint8_t(firstValue + i)));
            ASSERT_TRUE(test::runMainLoopUntil([&] {
                return harness.service->pendingSinkBufferCount(ExtensionHarness::sink) == 0;
            }));
        }
    }

    ExtensionHarness harness;
};

TEST_F(FrameDeliveryTest, OutputAloneSendsTheBuiltInFallbackThirtyTimesASecond) {
    // The argument is the client's pid. Sends are cleared next so that only what follows this
    // stream's start is counted.
    Client viewer = harness.connectClient(300);
    harness.clearSends();
    uint64_t before = HostClock::nowNanoseconds();
    ASSERT_TRUE(harness.startStream(ExtensionHarness::output, viewer));
    test::runMainLoopFor(1000ms);
    harness.stopStream(ExtensionHarness::output, viewer);
    uint64_t after = HostClock::nowNanoseconds();

    auto sends = harness.outputSends();
    // One second at 30 frames a second gives about 30 sends; the range 27 to 33 leaves room for
    // timer jitter on the main loop.
    EXPECT_GE(sends.size(), 27u);
    EXPECT_LE(sends.size(), 33u);
    auto builtIn = harness.provider->deviceSource()->nonCustomisedFallbackFrame();
    for (const auto& send : sends) {
        const auto& timing = send.sampleBuffer->timing();
        // 100/3000 of a second is one frame period at 30 frames a second, the same value
        // frameDuration(30) returns.
        EXPECT_EQ(timing.duration, MediaTime::make(100, 3000));
        EXPECT_FALSE(timing.decodeTimeStamp.valid);
        // Each presentation stamp is a host-clock time taken between the start and the stop, and
        // the send's host time must equal it.
        uint64_t presented = HostClock::nanoseconds(timing.presentationTimeStamp);
        EXPECT_GE(presented, before);
        EXPECT_LE(presented, after);
        EXPECT_EQ(send.hostTimeInNanoseconds, presented);
        // The same pixels every time: wrapped, never redrawn or copied.
        EXPECT_EQ(send.sampleBuffer->pixelBuffer(), builtIn);
    }
    // Nothing is sent once the last reader stopped.
    harness.clearSends();
    // Three frame periods pass after the stop, long enough to show that the timer no longer sends.
    test::runMainLoopFor(100ms);
    EXPECT_TRUE(harness.outputSends().empty());
}

TEST_F(FrameDeliveryTest, LiveFramesAreForwardedOnceEachAndRetimed) {
    Client viewer = harness.connectClient(300);
    Client host = harness.connectClient(400);
    ASSERT_TRUE(harness.startStream(ExtensionHarness::output, viewer));
    ASSERT_TRUE(harness.startStream(ExtensionHarness::sink, host));
    // Fallback frames go out from the output's start until the sink starts. This pause and the
    // clear drop them so that only live frames are counted.
    test::runMainLoopFor(50ms);
    harness.clearSends();

    uint64_t before = HostClock::nowNanoseconds();
    pushLiveFrames(5, 10);
    ASSERT_TRUE(harness.waitForOutputSends(5));
    // Keeps running after the five sends, so a repeated or fallback send would show up in the
    // count below.
    test::runMainLoopFor(100ms);

    auto sends = harness.outputSends();
    ASSERT_EQ(sends.size(), 5u) << "live frames only, each once, no fallback while the sink runs";
    for (size_t i = 0; i < sends.size(); ++i) {
        const auto& sample = *sends[i].sampleBuffer;
        // Frame i was pushed with first byte 10 + i, so this checks order as well as content.
        EXPECT_EQ(sample.pixelBuffer()->base()[0], uint8_t(10 + i));
        EXPECT_EQ(sample.timing().duration, MediaTime::make(100, 3000));
        // Re-timed on the host clock at forwarding, not the pushed time stamp.
        EXPECT_GE(HostClock::nanoseconds(sample.timing().presentationTimeStamp), before);
        EXPECT_NE(sample.timing().presentationTimeStamp, MediaTime::make(12345, 1000));
        EXPECT_GE(sends[i].hostTimeInNanoseconds, before);
    }
    // Sink buffers are numbered from 1 in the recorded notices, so the last of the five pushes
    // carries 5 and belongs to the sink stream.
    auto notices = harness.service->scheduledOutputs();
    ASSERT_GE(notices.size(), 5u);
    EXPECT_EQ(notices.back().streamID, ExtensionHarness::sink);
    EXPECT_EQ(notices.back().output.sequenceNumber, 5u);
}

// No output stream is started, so nothing reads the frames. pushLiveFrames still sees each one
// taken, and the notices number them 1, 2 and 3 while nothing is sent.
TEST_F(FrameDeliveryTest, LiveFramesWithoutReadersAreConsumedAndDropped) {
    Client host = harness.connectClient(400);
    ASSERT_TRUE(harness.startStream(ExtensionHarness::sink, host));
    harness.clearSends();
    pushLiveFrames(3, 1);
    ASSERT_TRUE(
        test::runMainLoopUntil([&] { return harness.service->scheduledOutputs().size() >= 3; }));
    EXPECT_TRUE(harness.outputSends().empty());
    auto notices = harness.service->scheduledOutputs();
    for (uint64_t i = 0; i < 3; ++i)
        EXPECT_EQ(notices[i].output.sequenceNumber, i + 1);
}

TEST_F(FrameDeliveryTest, TestCardReplacesLiveFramesUntilReleased) {
    Client viewer = harness.connectClient(300);
    Client host = harness.connectClient(400);
    ASSERT_TRUE(harness.startStream(ExtensionHarness::output, viewer));
    ASSERT_TRUE(harness.startStream(ExtensionHarness::sink, host));

    harness.notifyCenter->post("lumetra.vidpont.enableAlwaysShowTestCard");
    // The flag belongs to the device source and is read on the frame delivery queue. The wait
    // polls it there until the notification has taken effect.
    ASSERT_TRUE(test::runMainLoopUntil([&] {
        bool forced = false;
        harness.onFrameDeliveryQueue(
            [&] { forced = harness.provider->deviceSource()->alwaysShowFallbackFrames(); });
        return forced;
    }));
    harness.clearSends();
    pushLiveFrames(3, 50);
    // About nine frame periods pass. At least six sends are required, each the built-in image,
    // even though three live frames were pushed in the meantime.
    test::runMainLoopFor(300ms);
    auto sends = harness.outputSends();
    EXPECT_GE(sends.size(), 6u);
    auto builtIn = harness.provider->deviceSource()->nonCustomisedFallbackFrame();
    for (const auto& send : sends)
        EXPECT_EQ(send.sampleBuffer->pixelBuffer(), builtIn) << "live frames are dropped";

    harness.notifyCenter->post("lumetra.vidpont.disableAlwaysShowTestCard");
    ASSERT_TRUE(test::runMainLoopUntil([&] {
        bool forced = true;
        harness.onFrameDeliveryQueue(
            [&] { forced = harness.provider->deviceSource()->alwaysShowFallbackFrames(); });
        return !forced;
    }));
    // Lets fallback sends queued before the switch back go out, so the clear removes them and
    // leaves only the live frames 90 and 91.
    test::runMainLoopFor(50ms);
    harness.clearSends();
    pushLiveFrames(2, 90);
    ASSERT_TRUE(harness.waitForOutputSends(2));
    test::runMainLoopFor(100ms);
    sends = harness.outputSends();
    ASSERT_EQ(sends.size(), 2u);
    EXPECT_EQ(sends[0].sampleBuffer->pixelBuffer()->base()[0], 90);
    EXPECT_EQ(sends[1].sampleBuffer->pixelBuffer()->base()[0], 91);
}

TEST_F(FrameDeliveryTest, StoredCustomFallbackIsShownFromTheFirstFrame) {
    // The first restart gives a fresh instance to save into. The second makes a new instance load
    // the stored image at start, so the very first send already shows it.
    harness.restart();
    harness.provider->notificationCommunication().saveCustomisedFallbackFrameData(
        makeJpeg(1920, 1080, 0, 0, 255));
    harness.restart();

    Client viewer = harness.connectClient(300);
    harness.clearSends();
    ASSERT_TRUE(harness.startStream(ExtensionHarness::output, viewer));
    ASSERT_TRUE(harness.waitForOutputSends(1));
    auto first = harness.outputSends().front().sampleBuffer->pixelBuffer();
    EXPECT_NE(first, harness.provider->deviceSource()->nonCustomisedFallbackFrame());
    // Blue, in BGRA.
    EXPECT_GT(first->base()[0], 200);
    EXPECT_LT(first->base()[2], 60);
    EXPECT_EQ(first->base()[3], 255);
}

// One row holds the pushed length, whether the bytes must end up stored, and the log line expected
// for that length.
struct FallbackSinkCase {
    size_t length;
    bool setsCustomFrame;
    const char* line;
};

class FallbackSinkTest : public FrameDeliveryTest,
                         public ::testing::WithParamInterface<FallbackSinkCase> {};

// A custom image that is too short (or empty) clears the stored one; 101 bytes
// and more are stored, even when they turn out not to decode.
TEST_P(FallbackSinkTest, PushedImageIsStoredOrCleared) {
    const auto& param = GetParam();
    // A 500-byte image is stored first, so a row that must clear the image has something to
    // remove.
    harness.provider->notificationCommunication().saveCustomisedFallbackFrameData(
        std::vector<uint8_t>(500, 1));
    ASSERT_TRUE(harness.storedCustomFrame());

    Client host = harness.connectClient(400);
    ASSERT_TRUE(harness.startStream(ExtensionHarness::fallbackSink, host));
    std::vector<uint8_t> bytes(param.length, 0xAB);
    harness.service->pushSinkBuffer(ExtensionHarness::fallbackSink, makeEncodedFrame(bytes));
    // Waits until the stored bytes equal the pushed ones, or until nothing is stored, as the row
    // demands.
    ASSERT_TRUE(test::runMainLoopUntil([&] {
        auto stored = harness.storedCustomFrame();
        return param.setsCustomFrame ? stored == bytes : !stored;
    }));
    EXPECT_TRUE(harness.log.contains("LMT_Plug: Received fallback frame!"));
    EXPECT_TRUE(harness.log.contains(param.line));
    // The fallback sink's buffer is reported like the live sink's, as the last scheduled output
    // notice.
    EXPECT_EQ(harness.service->scheduledOutputs().back().streamID, ExtensionHarness::fallbackSink);
}

// The rows bracket the limit: 100 bytes still clear the stored image and 101 are kept. Zero length
// has its own log line.
INSTANTIATE_TEST_SUITE_P(
    Lengths, FallbackSinkTest,
    ::testing::Values(FallbackSinkCase{0, false, "LMT_Plug: Fallback frame had zero length."},
                      FallbackSinkCase{96, false, "LMT_Plug: Fallback frame has length of 96."},
                      FallbackSinkCase{100, false, "LMT_Plug: Fallback frame has length of 100."},
                      FallbackSinkCase{101, true, "LMT_Plug: Fallback frame has length of 101."},
                      FallbackSinkCase{104, true, "LMT_Plug: Fallback frame has length of 104."}));

TEST_F(FrameDeliveryTest, PushedJpegIsStoredShownAndKeptAcrossARestart) {
    Client viewer = harness.connectClient(300);
    Client host = harness.connectClient(400);
    ASSERT_TRUE(harness.startStream(ExtensionHarness::output, viewer));
    ASSERT_TRUE(harness.startStream(ExtensionHarness::fallbackSink, host));
    // An odd length: the whole image must be kept, to its last byte.
    auto jpeg = makeJpeg(1280, 720, 0, 255, 0);
    // Makes sure the length is not a multiple of 8, so the stored copy must include bytes past the
    // last whole 8-byte block.
    if (jpeg.size() % 8 == 0)
        jpeg.push_back(0);
    harness.service->pushSinkBuffer(ExtensionHarness::fallbackSink, makeEncodedFrame(jpeg));

    auto builtIn = harness.provider->deviceSource()->nonCustomisedFallbackFrame();
    // Waits until the frame to deliver is no longer the built-in one, then checks the stored bytes
    // and the log line.
    ASSERT_TRUE(
        test::runMainLoopUntil([&] { return harness.fallbackFrameToDeliver() != builtIn; }));
    EXPECT_EQ(harness.storedCustomFrame(), jpeg);
    EXPECT_TRUE(harness.log.contains("LMT_Plug: Fallback frame has length of " +
                                     std::to_string(jpeg.size()) + "."));
    harness.clearSends();
    // Clearing first means the awaited send is one made after the new image took over.
    ASSERT_TRUE(harness.waitForOutputSends(1));
    auto shown = harness.outputSends().back().sampleBuffer->pixelBuffer();
    EXPECT_GT(shown->base()[1], 200); // green

    // After a restart, the new instance still delivers the green image, read back from storage.
    harness.restart();
    EXPECT_NE(harness.fallbackFrameToDeliver(),
              harness.provider->deviceSource()->nonCustomisedFallbackFrame());
    EXPECT_GT(harness.fallbackFrameToDeliver()->base()[1], 200);
}

TEST(FrameDurationTest, OneFramePeriodInHundredths) {
    // The period is 100 over a hundred times the rate: 30 gives 100/3000 and 60 gives 100/6000 of
    // a second.
    EXPECT_EQ(frameDuration(30), MediaTime::make(100, 3000));
    EXPECT_EQ(frameDuration(60), MediaTime::make(100, 6000));
}

} // namespace
} // namespace lmt::test

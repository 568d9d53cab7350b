// Stream starts and stops: the counts, the timers, and what the provider is told.

#include "ExtensionHarness.h"

#include "lumetra_vidpont_avextension/StreamSource.h"
#include "platform/dispatch/DispatchQueue.h"

#include <future>
#include <gtest/gtest.h>

namespace lmt::test {
namespace {

// Each test gets a fresh harness, so counts, timers, posted names and log lines start from what
// start() alone produces; the harness constructor has already removed any stored custom fallback
// frame.
class DeviceSourceTest : public ::testing::Test {
protected:
    void SetUp() override { harness.start(); }

    // Valid only after SetUp has run start(), because the provider is built there.
    DeviceSource& device() { return *harness.provider->deviceSource(); }
    // Names posted on the in-process notify center that the harness installed.
    std::vector<std::string> posted() { return harness.notifyCenter->postedNames(); }
    // Runs on the service's queue, where starts and stops happen.
    void onServiceQueue(const std::function<void()>& work) { harness.service->queue()->sync(work); }

    ExtensionHarness harness;
};

// The output count goes 1 then 2, and one fallback delivery timer serves both. The connected
// notice is posted only on the first start, and the disconnected notice only once the count is
// back to 0. Each count line is logged exactly once, so every start and stop logs the new total.
TEST_F(DeviceSourceTest, TwoOutputClientsShareOneTimer) {
    Client first = harness.connectClient(10);
    Client second = harness.connectClient(11);
    ASSERT_TRUE(harness.startStream(ExtensionHarness::output, first));
    ASSERT_TRUE(harness.startStream(ExtensionHarness::output, second));
    onServiceQueue([&] {
        EXPECT_EQ(device().frameDeliveryStreamCount(), 2);
        EXPECT_TRUE(device().hasFallbackFrameDeliveryTimer());
    });
    EXPECT_EQ(harness.log.count("LMT_Plug: Serving virtual webcam to 1 stream(s)"), 1u);
    EXPECT_EQ(harness.log.count("LMT_Plug: Serving virtual webcam to 2 stream(s)"), 1u);
    EXPECT_EQ(posted(), std::vector<std::string>{"lumetra.vidpont.webcamClientConnected"});

    harness.stopStream(ExtensionHarness::output, first);
    onServiceQueue([&] {
        EXPECT_EQ(device().frameDeliveryStreamCount(), 1);
        EXPECT_TRUE(device().hasFallbackFrameDeliveryTimer());
    });
    // Stopping one of two clients posts nothing: the list still holds only the connected name.
    EXPECT_EQ(posted().size(), 1u);

    harness.stopStream(ExtensionHarness::output, second);
    onServiceQueue([&] {
        EXPECT_EQ(device().frameDeliveryStreamCount(), 0);
        // The shared timer lives only while at least one output stream runs.
        EXPECT_FALSE(device().hasFallbackFrameDeliveryTimer());
    });
    EXPECT_EQ(posted().back(), "lumetra.vidpont.webcamClientDisconnected");
    EXPECT_EQ(harness.log.count("LMT_Plug: Serving virtual webcam to 0 stream(s)"), 1u);
}

// Direct stops on all three stream roles with no stream started: each still logs its stop line and
// a count of 0, and the count does not go below 0.
TEST_F(DeviceSourceTest, StopsWithoutStartsReportTheStopAndACountOfZero) {
    onServiceQueue([&] {
        device().stopStreaming(device().sinkSource());
        device().stopStreaming(device().fallbackFrameSinkSource());
        device().stopStreaming(device().frameDeliverySource());
        EXPECT_EQ(device().sinkStreamCount(), 0);
    });
    for (const char* line :
         {"LMT_Plug: Stopping sink stream", "LMT_Plug: Running sink for 0 stream(s)",
          "LMT_Plug: Stopping fallback delivery sink stream",
          "LMT_Plug: Running fallback delivery sink for 0 stream(s)",
          "LMT_Plug: Serving virtual webcam to 0 stream(s)"})
        EXPECT_TRUE(harness.log.contains(line)) << line;
    // The output's stop is announced again, even when nothing was served.
    EXPECT_EQ(posted(), std::vector<std::string>{"lumetra.vidpont.webcamClientDisconnected"});
}

TEST_F(DeviceSourceTest, SinkStartsNeedAClient) {
    // Drops the lines start() wrote in SetUp, so the empty check below sees only these two starts.
    harness.log.clear();
    onServiceQueue([&] {
        // A start with no client, on the sink or the fallback sink, is ignored: nothing is
        // counted, no timer starts and no line is logged.
        device().startStreaming(device().sinkSource(), std::nullopt);
        device().startStreaming(device().fallbackFrameSinkSource(), std::nullopt);
        EXPECT_EQ(device().sinkStreamCount(), 0);
        EXPECT_EQ(device().fallbackSinkStreamCount(), 0);
        EXPECT_FALSE(device().hasSinkDeliveryTimer());
    });
    EXPECT_TRUE(harness.log.lines().empty());
}

// Two clients on the sink and one on the fallback sink: each role keeps its own count and timer.
// The start line appears once for two sink starts and the stop line once for two stops, while the
// running line reports each total.
TEST_F(DeviceSourceTest, SinkRolesCountAndLogStartsAndStops) {
    Client host = harness.connectClient(20);
    Client other = harness.connectClient(21);
    harness.startStream(ExtensionHarness::sink, host);
    harness.startStream(ExtensionHarness::sink, other);
    harness.startStream(ExtensionHarness::fallbackSink, host);
    onServiceQueue([&] {
        EXPECT_EQ(device().sinkStreamCount(), 2);
        EXPECT_TRUE(device().hasSinkDeliveryTimer());
        EXPECT_EQ(device().fallbackSinkStreamCount(), 1);
        EXPECT_TRUE(device().hasFallbackSinkDeliveryTimer());
    });
    EXPECT_EQ(harness.log.count("LMT_Plug: Starting sink stream"), 1u);
    EXPECT_TRUE(harness.log.contains("LMT_Plug: Running sink for 2 stream(s)"));
    EXPECT_TRUE(harness.log.contains("LMT_Plug: Starting fallback delivery sink stream"));
    EXPECT_TRUE(harness.log.contains("LMT_Plug: Running fallback delivery sink for 1 stream(s)"));

    harness.stopStream(ExtensionHarness::sink, host);
    harness.stopStream(ExtensionHarness::sink, other);
    harness.stopStream(ExtensionHarness::fallbackSink, host);
    onServiceQueue([&] {
        EXPECT_FALSE(device().hasSinkDeliveryTimer());
        EXPECT_FALSE(device().hasFallbackSinkDeliveryTimer());
    });
    EXPECT_EQ(harness.log.count("LMT_Plug: Stopping sink stream"), 1u);
    EXPECT_TRUE(harness.log.contains("LMT_Plug: Stopping fallback delivery sink stream"));
    // Sink streams say nothing on the notification channel.
    EXPECT_TRUE(posted().empty());
}

// The stream is not one of the device's own, though it shares the output's format and device. Its
// start and stop are logged as unknown, and no role's count changes.
TEST_F(DeviceSourceTest, UnknownStreamsAreLoggedAndCountNothing) {
    auto stranger = StreamSource::make("Stranger", Uuid::random(),
                                       device().frameDeliverySource()->streamFormat(),
                                       device().device(), StreamDirection::source, 30);
    onServiceQueue([&] {
        // A client is passed, so the refusal can only come from the stream being unknown.
        device().startStreaming(stranger, Client{});
        device().stopStreaming(stranger);
        EXPECT_EQ(device().frameDeliveryStreamCount(), 0);
        EXPECT_EQ(device().sinkStreamCount(), 0);
        EXPECT_EQ(device().fallbackSinkStreamCount(), 0);
    });
    EXPECT_TRUE(
        harness.log.contains("LMT_Plug: Asked to start streaming a stream we don't know about."));
    EXPECT_TRUE(
        harness.log.contains("LMT_Plug: Asked to stop streaming a stream we don't know about."));
}

TEST_F(DeviceSourceTest, FallbackChoiceFollowsTheCustomFrame) {
    // Read through the harness, which waits out the decoding queue before reading on the frame
    // delivery queue.
    auto builtIn = harness.fallbackFrameToDeliver();
    EXPECT_EQ(builtIn, device().nonCustomisedFallbackFrame());

    // A 640x480 picture is rendered at the harness's expected 1920x1080, as checked below.
    device().updateCustomisedFallbackFrame(makeJpeg(640, 480, 255, 0, 0));
    auto custom = harness.fallbackFrameToDeliver();
    EXPECT_NE(custom, builtIn);
    EXPECT_EQ(custom->dimensions(), (VideoDimensions{1920, 1080}));

    // Forcing the test card keeps the custom frame as the one to deliver.
    device().setAlwaysShowFallbackFrames(true);
    EXPECT_EQ(harness.fallbackFrameToDeliver(), custom);
    // The flag set from the test thread is read back on the frame delivery queue.
    harness.onFrameDeliveryQueue([&] { EXPECT_TRUE(device().alwaysShowFallbackFrames()); });

    // An image that cannot be decoded leaves the custom frame in place.
    device().updateCustomisedFallbackFrame(std::vector<uint8_t>(200, 7));
    EXPECT_EQ(harness.fallbackFrameToDeliver(), custom);
    EXPECT_TRUE(harness.log.contains("LMT_Plug: Couldn't load image."));

    // Clearing brings back the built-in frame, the same buffer as before the first update.
    device().clearCustomisedFallbackFrame();
    EXPECT_TRUE(harness.log.contains("LMT_Plug: Told to clear custom fallback frame."));
    EXPECT_EQ(harness.fallbackFrameToDeliver(), builtIn);
}

// However long a new picture takes to decode (here: until the test lets the
// decoding go on), the frame delivery queue goes on serving the current frame.
TEST_F(DeviceSourceTest, DecodingANewPictureNeverHoldsUpTheFrameDeliveryQueue) {
    auto builtIn = harness.fallbackFrameToDeliver();
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // Blocks the decoding queue until release is set; the future is captured by value, so the
    // queued block keeps its own handle.
    device().fallbackDecodingQueue()->async([released] { released.wait(); });
    device().updateCustomisedFallbackFrame(makeJpeg(640, 480, 255, 0, 0));
    std::shared_ptr<PixelBuffer> served;
    // Read with onFrameDeliveryQueue rather than the harness's fallbackFrameToDeliver, since that
    // syncs the decoding queue first and would wait for the release.
    harness.onFrameDeliveryQueue([&] { served = device().fallbackFrameToDeliver(); });
    EXPECT_EQ(served, builtIn);
    release.set_value();
    // Once released, the queued decode finishes and its frame replaces the built-in one.
    EXPECT_NE(harness.fallbackFrameToDeliver(), builtIn);
}

// New pictures are decoded away from the frame delivery queue; the changes still
// reach it in the order they were asked for, whatever each costs to decode.
TEST_F(DeviceSourceTest, FallbackChangesApplyInTheOrderAsked) {
    auto builtIn = harness.fallbackFrameToDeliver();
    // The first pixel's first three bytes: blue, green, red in BGRA order.
    auto firstPixel = [&] {
        auto frame = harness.fallbackFrameToDeliver();
        return std::vector<uint8_t>(frame->base(), frame->base() + 3);
    };
    // A large decode followed by a clear: the clear, asked for last, still wins.
    device().updateCustomisedFallbackFrame(makeJpeg(3840, 2160, 255, 0, 0));
    device().clearCustomisedFallbackFrame();
    EXPECT_EQ(harness.fallbackFrameToDeliver(), builtIn);

    device().updateCustomisedFallbackFrame(makeJpeg(3840, 2160, 255, 0, 0));
    device().updateCustomisedFallbackFrame(makeJpeg(64, 48, 0, 0, 255));
    // Blue, in BGRA: the later, smaller picture is the one shown.
    EXPECT_GT(firstPixel()[0], 200);
    EXPECT_LT(firstPixel()[2], 60);

    device().clearCustomisedFallbackFrame();
    // A clear and then red: a red byte above 200 shows that the update after the clear is applied
    // last.
    device().updateCustomisedFallbackFrame(makeJpeg(64, 48, 255, 0, 0));
    EXPECT_GT(firstPixel()[2], 200);
}

} // namespace
} // namespace lmt::test

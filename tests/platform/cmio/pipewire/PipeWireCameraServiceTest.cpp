// The PipeWire camera service with a provider of the test's own, against a
// private PipeWire session: the nodes it publishes, clients and streams driven
// by links, frames out in every offered format, what a frame costs in copies,
// consumption from the sinks, and the loss of PipeWire.

#include "platform/cmio/pipewire/PipeWireCameraService.h"
#include "platform/cmio/ExtensionDevice.h"
#include "platform/cmio/ExtensionDeviceSource.h"
#include "platform/cmio/ExtensionProvider.h"
#include "platform/cmio/ExtensionProviderSource.h"
#include "platform/cmio/ExtensionStream.h"
#include "platform/cmio/ExtensionStreamSource.h"
#include "platform/cmio/StreamFormat.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/SystemLog.h"
#include "platform/media/FrameCopyCounter.h"
#include "platform/media/MediaTime.h"
#include "tests/support/NodeProperties.h"
#include "tests/support/PrivateMediaSession.h"
#include "tests/support/TemporaryFolder.h"
#include "tools/pipewire_client/FrameReader.h"
#include "tools/pipewire_client/FrameWriter.h"

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace lmt {
namespace {
using namespace std::chrono_literals;
using tools::FrameReader;
using tools::FrameWriter;

// Small frame size used by every format, reader and writer unless a test gives another.
constexpr VideoDimensions frameSize{64, 48};
// The service names its nodes by these UUID strings; tests find the nodes, and aim readers and
// writers at them, through those strings.
const Uuid deviceID = Uuid::literal("0C8B2A5E-0000-4000-8000-00000000D001");
const Uuid outputID = Uuid::literal("0C8B2A5E-0000-4000-8000-00000000A001");
const Uuid frameSinkID = Uuid::literal("0C8B2A5E-0000-4000-8000-00000000A002");
const Uuid imageSinkID = Uuid::literal("0C8B2A5E-0000-4000-8000-00000000A003");

// What the service asked of the sources, in order.
struct Call {
    std::string what; // "connect", "disconnect", "authorize", "start", "stop"
    std::string stream;
    // Empty for start and stop, which the sources log without a client.
    Client client;
};

// Thread-safe log of source calls: the service's threads add to it while the test reads it or
// waits on it.
class CallLog {
public:
    void add(Call call) {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
        // Wakes every waitFor so that it recounts.
        changed_.notify_all();
    }
    std::vector<Call> calls() const {
        std::lock_guard lock(mutex_);
        // Returns a copy, so callers can scan it without holding the lock.
        return calls_;
    }
    // An empty stream name matches the action on any stream; for example, count("stop") counts
    // stops of all three streams.
    size_t count(const std::string& what, const std::string& stream = {}) const {
        std::lock_guard lock(mutex_);
        return countLocked(what, stream);
    }
    // Waits until at least count matching calls exist, and answers false once the timeout (5 s by
    // default) passes. A count already reached returns at once.
    bool waitFor(const std::string& what, size_t count, const std::string& stream = {},
                 std::chrono::milliseconds timeout = 5s) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return countLocked(what, stream) >= count; });
    }

private:
    size_t countLocked(const std::string& what, const std::string& stream) const {
        size_t n = 0;
        for (const Call& call : calls_)
            n += call.what == what && (stream.empty() || call.stream == stream);
        return n;
    }
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<Call> calls_;
};

// Logs connects and disconnects and answers the manufacturer "Test Maker", which appears as
// device.vendor.name on each node.
class TestProviderSource : public ExtensionProviderSource {
public:
    explicit TestProviderSource(CallLog& log) : log_(log) {}
    bool connectClient(const Client& client) override {
        log_.add({"connect", {}, client});
        return !refuseConnections;
    }
    void disconnectClient(const Client& client) override { log_.add({"disconnect", {}, client}); }
    PropertyKeys availableProperties() override { return {PropertyKey::providerManufacturer}; }
    ProviderProperties providerProperties(const PropertyKeys&) override { return {"Test Maker"}; }
    bool setProviderProperties(const ProviderProperties&) override { return true; }
    // Atomic because the service reads it on its own threads while tests set it.
    std::atomic<bool> refuseConnections{false};

private:
    CallLog& log_;
};

class TestDeviceSource : public ExtensionDeviceSource {
public:
    PropertyKeys availableProperties() override {
        return {PropertyKey::deviceTransportType, PropertyKey::deviceModel};
    }
    DeviceProperties deviceProperties(const PropertyKeys&) override {
        return {transportTypeVirtual, "Test Model"};
    }
    bool setDeviceProperties(const DeviceProperties&) override { return true; }
};

// Offers one format, logs authorize, start and stop, and refuses authorization while refuse is
// set. Start and stop succeed in every case.
class TestStreamSource : public ExtensionStreamSource {
public:
    TestStreamSource(CallLog& log, std::string name, std::shared_ptr<const StreamFormat> format)
        : log_(log), name_(std::move(name)), format_(std::move(format)) {}
    std::vector<std::shared_ptr<const StreamFormat>> formats() override { return {format_}; }
    PropertyKeys availableProperties() override { return {}; }
    StreamProperties streamProperties(const PropertyKeys&) override { return {}; }
    bool setStreamProperties(const StreamProperties&) override { return true; }
    bool authorizedToStartStream(const Client& client) override {
        log_.add({"authorize", name_, client});
        return !refuse;
    }
    bool startStream() override {
        log_.add({"start", name_, {}});
        return true;
    }
    bool stopStream() override {
        log_.add({"stop", name_, {}});
        return true;
    }
    std::atomic<bool> refuse{false};

private:
    CallLog& log_;
    std::string name_;
    std::shared_ptr<const StreamFormat> format_;
};

// A provider with one device and three streams (output, frame sink, image
// sink) at a small size, served by a PipeWire service of its own.
struct TestCamera {
    // Declared first, so it exists before the sources that keep a reference to it.
    CallLog log;
    std::shared_ptr<TestProviderSource> providerSource = std::make_shared<TestProviderSource>(log);
    std::shared_ptr<TestDeviceSource> deviceSource = std::make_shared<TestDeviceSource>();
    std::shared_ptr<TestStreamSource> outputSource, frameSinkSource, imageSinkSource;
    std::shared_ptr<ExtensionProvider> provider;
    std::shared_ptr<ExtensionStream> output, frameSink, imageSink;
    std::shared_ptr<PipeWireCameraService> service;
    std::string error;

    TestCamera() {
        // The same 1/30 s period is passed twice to each format.
        MediaTime period = MediaTime::make(1, 30);
        auto bgra = StreamFormat::make(VideoFormatDescription::make(pixelFormatBGRA, frameSize),
                                       period, period);
        // The output and the frame sink take BGRA; the image sink takes JPEG at the same size.
        auto jpeg =
            StreamFormat::make(VideoFormatDescription::make(codecJPEG, frameSize), period, period);
        outputSource = std::make_shared<TestStreamSource>(log, "output", bgra);
        frameSinkSource = std::make_shared<TestStreamSource>(log, "frames", bgra);
        imageSinkSource = std::make_shared<TestStreamSource>(log, "images", jpeg);
        output = ExtensionStream::make("Test Video", outputID, StreamDirection::source,
                                       StreamClockType::hostTime, outputSource);
        frameSink = ExtensionStream::make("Test Frames In", frameSinkID, StreamDirection::sink,
                                          StreamClockType::hostTime, frameSinkSource);
        imageSink = ExtensionStream::make("Test Images In", imageSinkID, StreamDirection::sink,
                                          StreamClockType::hostTime, imageSinkSource);
        auto device = ExtensionDevice::make("Test Camera", deviceID, std::nullopt, deviceSource);
        for (const auto& stream : {output, frameSink, imageSink})
            EXPECT_FALSE(device->addStream(stream));
        provider = ExtensionProvider::make(providerSource);
        EXPECT_FALSE(provider->addDevice(device));
        // A failed connection leaves service null and error filled in; SetUp reports the error.
        service = PipeWireCameraService::connect(error);
        if (!service)
            return;
        // The service is made current only around startService and cleared right after, so no
        // current service is left set for other code.
        CameraService::setCurrent(service);
        ExtensionProvider::startService(provider);
        CameraService::setCurrent(nullptr);
    }
};

// Fills a BGRA buffer row by row, stepping by bytesPerRow rather than width × 4, so any padding at
// row ends is skipped; the fourth byte is written as 0.
std::shared_ptr<PixelBuffer> solidFrame(uint8_t blue, uint8_t green, uint8_t red) {
    auto pixels = PixelBuffer::make(frameSize);
    for (int32_t y = 0; y < frameSize.height; ++y) {
        uint8_t* row = pixels->base() + size_t(y) * pixels->bytesPerRow();
        for (int32_t x = 0; x < frameSize.width; ++x) {
            row[4 * x] = blue;
            row[4 * x + 1] = green;
            row[4 * x + 2] = red;
            row[4 * x + 3] = 0;
        }
    }
    return pixels;
}

// Wraps the pixels as a BGRA sample, with timing built from 1/30 s, the current host time and an
// invalid time.
std::shared_ptr<const SampleBuffer> sampleOf(std::shared_ptr<PixelBuffer> pixels) {
    return SampleBuffer::make(std::move(pixels),
                              VideoFormatDescription::make(pixelFormatBGRA, frameSize),
                              {MediaTime::make(1, 30), HostClock::now(), MediaTime::invalid()});
}

// Sends frames (each from make()) every 10 ms until the reader has count
// frames in all; false when it does not get them in time.
template <typename Make>
bool sendUntilRead(ExtensionStream& output, FrameReader& reader, size_t count, Make make,
                   std::chrono::milliseconds timeout = 5s) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (reader.receivedCount() < count) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        // make() is called again for each send, so a test can repeat one buffer or supply a new
        // one per frame.
        output.send(sampleOf(make()), DiscontinuityFlags::none, HostClock::nowNanoseconds());
        // At 10 ms per send, the 5 s default timeout allows about 500 sends.
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// What one consumption delivered, including whether its completion ran on the service's queue.
struct Consumed {
    std::shared_ptr<const SampleBuffer> sample;
    uint64_t sequence = 0;
    DiscontinuityFlags discontinuity = DiscontinuityFlags::none;
    std::optional<ExtensionError> error;
    bool onServiceQueue = false;
};

// Asks for the next buffer; the answer comes on the service's queue.
std::future<Consumed> consumeLater(TestCamera& camera, ExtensionStream& stream,
                                   const Client& client) {
    // The promise is held through a shared pointer, so the completion, which runs later on the
    // service's queue, keeps it alive.
    auto done = std::make_shared<std::promise<Consumed>>();
    stream.consumeSampleBuffer(client, [done, queue = camera.service->queue()](
                                           std::shared_ptr<const SampleBuffer> sample,
                                           uint64_t sequence, DiscontinuityFlags discontinuity,
                                           bool, std::optional<ExtensionError> error) {
        // isCurrent is evaluated inside the completion, so it records the queue the answer
        // actually came on.
        done->set_value(
            {std::move(sample), sequence, discontinuity, std::move(error), queue->isCurrent()});
    });
    return done->get_future();
}

// A consumption that is answered at once.
Consumed consume(TestCamera& camera, ExtensionStream& stream, const Client& client) {
    auto future = consumeLater(camera, stream, client);
    EXPECT_EQ(future.wait_for(5s), std::future_status::ready);
    // If nothing arrives within 5 s, the expectation fails and an empty Consumed is returned
    // instead of blocking.
    return future.valid() && future.wait_for(0s) == std::future_status::ready ? future.get()
                                                                              : Consumed{};
}

// Pushes the frame and consumes it (the frame takes a graph cycle to arrive).
// The frame is pushed again now and then: the first frames a writer pushes as
// it starts may be lost, as in any PipeWire graph.
Consumed pushAndConsume(TestCamera& camera, ExtensionStream& stream, const Client& client,
                        FrameWriter& writer, const std::vector<uint8_t>& bytes, uint64_t sequence,
                        int64_t pts = 0) {
    // The consumption is requested first; the frame is then pushed up to 100 times, 50 ms apart
    // (about 5 s), until it is answered. An empty Consumed means it never came.
    auto answer = consumeLater(camera, stream, client);
    for (int attempt = 0; attempt < 100; ++attempt) {
        writer.push(bytes, pts, sequence);
        if (answer.wait_for(50ms) == std::future_status::ready)
            return answer.get();
    }
    return {};
}

// A BGRx frame in which every byte equals value, 64 × 4 × 48 = 12288 bytes, so tests can check the
// value at byte 0.
std::vector<uint8_t> bgrxFrame(uint8_t value) {
    return std::vector<uint8_t>(size_t(frameSize.width) * 4 * size_t(frameSize.height), value);
}

class PipeWireCameraServiceTest : public ::testing::Test {
protected:
    // One private media session for the whole suite, started once; each test gets a fresh
    // TestCamera with its own service.
    static void SetUpTestSuite() { session = new test::PrivateMediaSession(); }
    static void TearDownTestSuite() {
        delete session;
        session = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(session->started()) << session->error();
        camera = std::make_unique<TestCamera>();
        ASSERT_TRUE(camera->service) << camera->error;
    }
    // Destroying the camera ends its service before the next test builds another.
    void TearDown() override { camera.reset(); }

    // A writer on a sink, and the client the service made for it.
    Client startWriter(FrameWriter& writer, const std::string& stream) {
        EXPECT_TRUE(writer.waitUntilStreaming(5s));
        EXPECT_TRUE(camera->log.waitFor("start", 1, stream));
        // The client is taken from the first authorize call for the stream; if none was logged, an
        // empty Client is returned.
        for (const Call& call : camera->log.calls())
            if (call.what == "authorize" && call.stream == stream)
                return call.client;
        return {};
    }

    static test::PrivateMediaSession* session;
    std::unique_ptr<TestCamera> camera;
};

test::PrivateMediaSession* PipeWireCameraServiceTest::session = nullptr;

TEST_F(PipeWireCameraServiceTest, PublishesEachStreamAsANodeWithTheDeviceProperties) {
    // The source node is described by the device name, the sinks by their own stream names; the
    // vendor, product and bus come from the provider and device sources.
    struct Case {
        Uuid stream;
        const char* mediaClass;
        const char* description;
    } cases[] = {{outputID, "Video/Source", "Test Camera"},
                 {frameSinkID, "Video/Sink", "Test Frames In"},
                 {imageSinkID, "Video/Sink", "Test Images In"}};
    for (const auto& c : cases) {
        auto properties = test::findNodeProperties(c.stream.uuidString(), 5s);
        ASSERT_TRUE(properties) << c.stream.uuidString();
        EXPECT_EQ((*properties)["media.class"], c.mediaClass);
        EXPECT_EQ((*properties)["node.description"], c.description);
        EXPECT_EQ((*properties)["media.type"], "Video");
        EXPECT_EQ((*properties)["device.vendor.name"], "Test Maker");
        EXPECT_EQ((*properties)["device.product.name"], "Test Model");
        EXPECT_EQ((*properties)["device.bus"], "virtual");
    }
    // Only the output carries the camera role and the capture category.
    auto output = *test::findNodeProperties(outputID.uuidString(), 5s);
    EXPECT_EQ(output["media.role"], "Camera");
    EXPECT_EQ(output["media.category"], "Capture");
}

TEST_F(PipeWireCameraServiceTest, AReaderIsConnectedAuthorizedStartedThenStoppedWithItsLink) {
    {
        // Opening a reader on the output makes a link, and the service connects the reader's
        // process, asks for authorization and starts the stream, in that order and nothing more.
        FrameReader reader({.target = outputID.uuidString(), .size = frameSize});
        ASSERT_TRUE(camera->log.waitFor("start", 1, "output"));
        auto calls = camera->log.calls();
        ASSERT_EQ(calls.size(), 3u);
        EXPECT_EQ(calls[0].what, "connect");
        EXPECT_EQ(calls[1].what, "authorize");
        // The reader runs in this process, so the client's process identifier is the test's own,
        // and it has no signing identifier.
        EXPECT_EQ(calls[0].client.processIdentifier, getpid());
        EXPECT_EQ(calls[1].client.clientID, calls[0].client.clientID);
        EXPECT_FALSE(calls[1].client.signingIdentifier);

        // Frames flow while it runs.
        auto pixels = solidFrame(1, 2, 3);
        // Two frames read show that frames flow while the link runs.
        EXPECT_TRUE(sendUntilRead(*camera->output, reader, 2, [&] { return pixels; }));
    }
    // Leaving the scope destroys the reader and its link. The service stops the stream and then
    // disconnects the client whose last link went, as the fourth and fifth calls.
    ASSERT_TRUE(camera->log.waitFor("disconnect", 1));
    auto calls = camera->log.calls();
    ASSERT_EQ(calls.size(), 5u);
    EXPECT_EQ(calls[3].what, "stop");
    EXPECT_EQ(calls[4].what, "disconnect");
    EXPECT_EQ(calls[4].client.clientID, calls[0].client.clientID);
}

TEST_F(PipeWireCameraServiceTest, TwoReadersRunTheStreamTwiceAndEachStopsItsOwn) {
    auto first = std::make_unique<FrameReader>(
        FrameReader::Settings{.target = outputID.uuidString(), .size = frameSize});
    FrameReader second({.target = outputID.uuidString(), .size = frameSize});
    // Each reader is a client with its own link, so the output is started twice and two connects
    // are logged.
    ASSERT_TRUE(camera->log.waitFor("start", 2, "output"));
    EXPECT_EQ(camera->log.count("connect"), 2u);
    auto pixels = solidFrame(9, 9, 9);
    EXPECT_TRUE(sendUntilRead(*camera->output, second, 2, [&] { return pixels; }));
    EXPECT_GE(first->receivedCount(), 1u);

    // Destroying the first reader stops one run only; the second keeps receiving frames.
    first.reset();
    ASSERT_TRUE(camera->log.waitFor("disconnect", 1));
    EXPECT_EQ(camera->log.count("stop", "output"), 1u);
    size_t before = second.receivedCount();
    EXPECT_TRUE(sendUntilRead(*camera->output, second, before + 2, [&] { return pixels; }));
}

TEST_F(PipeWireCameraServiceTest, ARefusedClientGetsNoFramesAndLosesItsLink) {
    // The output refuses authorization, so the link is dropped, and the client, left with no
    // links, is disconnected without ever being started.
    camera->outputSource->refuse = true;
    {
        FrameReader reader({.target = outputID.uuidString(), .size = frameSize});
        ASSERT_TRUE(camera->log.waitFor("authorize", 1, "output"));
        // The link is destroyed: the client's last link is gone.
        ASSERT_TRUE(camera->log.waitFor("disconnect", 1));
        auto pixels = solidFrame(1, 1, 1);
        // 500 ms of sending must deliver nothing.
        EXPECT_FALSE(sendUntilRead(
            *camera->output, reader, 1, [&] { return pixels; }, 500ms));
    }
    EXPECT_EQ(camera->log.count("start"), 0u);
    EXPECT_EQ(camera->log.count("stop"), 0u);
}

TEST_F(PipeWireCameraServiceTest, AClientTheProviderRefusesIsNotAskedToStartNorDisconnected) {
    // The provider refuses the client, so no stream is asked to authorize. The refusal shows only
    // in the system log, which is captured so the test can wait for it.
    camera->providerSource->refuseConnections = true;
    std::mutex mutex;
    std::condition_variable logged;
    bool refused = false;
    SystemLog::setCapture([&](LogLevel, std::string_view line) {
        std::lock_guard lock(mutex);
        // Matched against the start of the log line that names this process.
        refused |= line.starts_with("Camera service: refused process " + std::to_string(getpid()) +
                                    " on stream");
        logged.notify_all();
    });
    {
        FrameReader reader({.target = outputID.uuidString(), .size = frameSize});
        {
            std::unique_lock lock(mutex);
            ASSERT_TRUE(logged.wait_for(lock, 5s, [&] { return refused; }));
        }
        // Its link is gone (give the server a moment to tear it down).
        std::this_thread::sleep_for(100ms);

        auto pixels = solidFrame(1, 1, 1);
        EXPECT_FALSE(sendUntilRead(
            *camera->output, reader, 1, [&] { return pixels; }, 500ms));
    }
    // Cleared while mutex, logged and refused, which the capture refers to, still exist.
    SystemLog::clearCapture();
    EXPECT_EQ(camera->log.count("connect"), 1u);
    EXPECT_EQ(camera->log.count("authorize"), 0u);
    EXPECT_EQ(camera->log.count("start"), 0u);
    // A client that was never connected is not disconnected either.
    EXPECT_EQ(camera->log.count("disconnect"), 0u);
}

struct FormatCase {
    RawFormat format;
    const char* name;
};

class OutputFormatTest : public PipeWireCameraServiceTest,
                         public ::testing::WithParamInterface<FormatCase> {};

TEST_P(OutputFormatTest, FramesComeOutInTheFormatAReaderAsksForStampedWithTheHostTime) {
    // The reader accepts only the one format, so the service has to deliver it in that format.
    FrameReader reader(
        {.target = outputID.uuidString(), .formats = {GetParam().format}, .size = frameSize});
    ASSERT_TRUE(camera->log.waitFor("start", 1, "output"));
    auto pixels = solidFrame(32, 128, 224);
    uint64_t sentAt = 0;
    auto deadline = std::chrono::steady_clock::now() + 5s;
    while (reader.receivedCount() < 3 && std::chrono::steady_clock::now() < deadline) {
        // sentAt keeps the host time of the latest send; the last frame read must carry a positive
        // time no later than that.
        sentAt = HostClock::nowNanoseconds();
        camera->output->send(sampleOf(pixels), DiscontinuityFlags::none, sentAt);
        std::this_thread::sleep_for(10ms);
    }
    auto frames = reader.frames();
    ASSERT_GE(frames.size(), 3u);
    const auto& frame = frames.back();
    EXPECT_EQ(frame.format, GetParam().format);
    ASSERT_TRUE(frame.hasHeader);
    EXPECT_GT(frame.pts, 0);
    EXPECT_LE(uint64_t(frame.pts), sentAt);
    // Sequence numbers rise from one frame to the next.
    EXPECT_GT(frame.sequence, frames[frames.size() - 2].sequence);
    // Conversion to YUV may round, so those bytes are accepted within 2 of the expected value.
    auto near = [](int value, int expected) { return std::abs(value - expected) <= 2; };
    switch (GetParam().format) {
    case RawFormat::bgra:
    case RawFormat::bgrx:
        // Four bytes per pixel, 64 × 4 × 48 = 12288 bytes, in the B, G, R order solidFrame(32,
        // 128, 224) wrote.
        ASSERT_EQ(frame.bytes.size(), size_t(frameSize.width * 4 * frameSize.height));
        EXPECT_EQ(frame.bytes[0], 32);
        EXPECT_EQ(frame.bytes[1], 128);
        EXPECT_EQ(frame.bytes[2], 224);
        EXPECT_EQ(frame.bytes[3], 255); // the ignored byte, opaque
        EXPECT_EQ(frame.bytes[frame.bytes.size() - 1], 255);
        break;
    // I420 is a full-size Y plane followed by quarter-size U and V planes, 64 × 48 × 3/2 = 4608
    // bytes: byte 0 is a Y value, byte 3072 the first U, and the last byte a V.
    case RawFormat::i420:
        ASSERT_EQ(frame.bytes.size(), size_t(frameSize.width * frameSize.height * 3 / 2));
        EXPECT_TRUE(near(frame.bytes[0], 141)) << int(frame.bytes[0]);
        EXPECT_TRUE(near(frame.bytes[frameSize.width * frameSize.height], 72));
        EXPECT_TRUE(near(frame.bytes.back(), 177)) << int(frame.bytes.back());
        break;
    // YUY2 packs Y0 U Y1 V for each pair of pixels, 2 bytes per pixel and 6144 bytes in all, so
    // bytes 0, 1 and 3 are Y, U and V.
    case RawFormat::yuy2:
        ASSERT_EQ(frame.bytes.size(), size_t(frameSize.width * 2 * frameSize.height));
        EXPECT_TRUE(near(frame.bytes[0], 141)) << int(frame.bytes[0]);
        EXPECT_TRUE(near(frame.bytes[1], 72)) << int(frame.bytes[1]);
        EXPECT_TRUE(near(frame.bytes[3], 177)) << int(frame.bytes[3]);
        break;
    }
}

// The naming lambda gives each instance its format as a suffix, for example
// Formats/OutputFormatTest.….../BGRA.
INSTANTIATE_TEST_SUITE_P(Formats, OutputFormatTest,
                         ::testing::Values(FormatCase{RawFormat::bgra, "BGRA"},
                                           FormatCase{RawFormat::bgrx, "BGRx"},
                                           FormatCase{RawFormat::i420, "I420"},
                                           FormatCase{RawFormat::yuy2, "YUY2"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PipeWireCameraServiceTest, TheSamePixelBufferIsCopiedOncePerOutputBufferNewOnesOnceEach) {
    FrameReader reader({.target = outputID.uuidString(), .size = frameSize});
    ASSERT_TRUE(camera->log.waitFor("start", 1, "output"));
    auto fallback = solidFrame(5, 6, 7);

    // Counting starts once the reader runs, so only copies made for these sends are counted.
    FrameCopyCounter::reset();
    uint64_t sentBefore = camera->service->statistics().framesSent;
    // The same PixelBuffer object is returned for every send.
    ASSERT_TRUE(sendUntilRead(*camera->output, reader, 30, [&] { return fallback; }));
    uint64_t sent = camera->service->statistics().framesSent - sentBefore;
    // Each of the output's buffers receives the picture once, then only new
    // time stamps.
    EXPECT_GE(sent, 30u);
    EXPECT_GE(FrameCopyCounter::count(), 1u);
    // The bound holds however many frames were sent.
    EXPECT_LE(FrameCopyCounter::count(), 8u) << "copies for " << sent << " frames";

    FrameCopyCounter::reset();
    sentBefore = camera->service->statistics().framesSent;
    size_t readBefore = reader.receivedCount();
    ASSERT_TRUE(sendUntilRead(*camera->output, reader, readBefore + 10,
                              [&] { return solidFrame(1, 2, 3); }));
    // A new PixelBuffer per send is copied once per frame sent, so the copies equal the frames
    // sent.
    EXPECT_EQ(FrameCopyCounter::count(), camera->service->statistics().framesSent - sentBefore);
    // And the picture the buffers held last time is not shown again.
    EXPECT_EQ(reader.frames().back().bytes[0], 1);
}

// Readers in two formats at once, two of them in one: each reads its own
// format, and a new frame is converted once per format, not once per reader.
TEST_F(PipeWireCameraServiceTest, ReadersInTwoFormatsAtOnceCostOneCopyPerFormat) {
    // Two readers take I420 and one takes BGRA, so two formats are produced for three readers.
    struct Reader {
        RawFormat format;
        std::unique_ptr<FrameReader> reader;
    } readers[] = {
        {RawFormat::i420, nullptr}, {RawFormat::bgra, nullptr}, {RawFormat::i420, nullptr}};
    for (Reader& r : readers)
        r.reader = std::make_unique<FrameReader>(FrameReader::Settings{
            .target = outputID.uuidString(), .formats = {r.format}, .size = frameSize});
    ASSERT_TRUE(camera->log.waitFor("start", 3, "output"));
    // Every reader first gets one frame, so the counted phase starts with all three flowing.
    for (Reader& r : readers)
        ASSERT_TRUE(
            sendUntilRead(*camera->output, *r.reader, 1, [&] { return solidFrame(1, 2, 3); }));

    FrameCopyCounter::reset();
    auto before = camera->service->statistics();
    for (Reader& r : readers)
        ASSERT_TRUE(sendUntilRead(*camera->output, *r.reader, r.reader->receivedCount() + 10,
                                  [&] { return solidFrame(4, 5, 6); }));
    auto after = camera->service->statistics();
    uint64_t sent = after.framesSent - before.framesSent;
    uint64_t dropped = after.framesDropped - before.framesDropped;
    // Two copies for each frame sent, less one for a frame a format's node
    // had no free buffer for.
    EXPECT_LE(FrameCopyCounter::count(), 2 * sent);
    EXPECT_GE(FrameCopyCounter::count() + dropped, 2 * sent);
    for (Reader& r : readers)
        for (const auto& frame : r.reader->frames())
            EXPECT_EQ(frame.format, r.format);
    // The BGRA reader's last frame begins with the blue byte 4 of solidFrame(4, 5, 6).
    EXPECT_EQ(readers[1].reader->frames().back().bytes[0], 4);
}

// (Here: the camera's format at another size.)
TEST_F(PipeWireCameraServiceTest, AReaderOfNoneOfTheFormatsIsLoggedAndNotStarted) {
    std::mutex mutex;
    std::condition_variable logged;
    bool told = false;
    SystemLog::setCapture([&](LogLevel, std::string_view line) {
        std::lock_guard lock(mutex);
        told |= line.starts_with("Camera service: a reader of stream " + outputID.uuidString() +
                                 " takes none of its formats");
        logged.notify_all();
    });
    {
        // Half the size, 32 × 24, matches none of the output's formats, so the link never starts.
        FrameReader reader({.target = outputID.uuidString(),
                            .formats = {RawFormat::bgrx},
                            .size = {frameSize.width / 2, frameSize.height / 2}});
        std::unique_lock lock(mutex);
        EXPECT_TRUE(logged.wait_for(lock, 5s, [&] { return told; }));
    }
    SystemLog::clearCapture();
    EXPECT_EQ(camera->log.count("start"), 0u);
}

TEST_F(PipeWireCameraServiceTest, ConsumptionTakesTheNewestFrameInPlaceAndGivesItBackOnNotice) {
    FrameWriter writer({.target = frameSinkID.uuidString(), .size = frameSize});
    Client client = startWriter(writer, "frames");
    EXPECT_EQ(client.processIdentifier, getpid());

    // Once frames flow, three written before a consumption: only the newest counts.
    Consumed first = pushAndConsume(*camera, *camera->frameSink, client, writer, bgrxFrame(1), 1);
    ASSERT_TRUE(first.sample);
    // Frame 1 is given back, so the following consumption looks only at frames pushed after it.
    camera->frameSink->notifyScheduledOutputChanged({1, 0});
    for (uint64_t sequence = 10; sequence <= 12; ++sequence) {
        // Frames 10 to 12 carry the presentation times 1010 to 1012 and are pushed 30 ms apart, so
        // each arrives before the consumption.
        ASSERT_TRUE(writer.push(bgrxFrame(uint8_t(sequence)), 1000 + int64_t(sequence), sequence));
        std::this_thread::sleep_for(30ms);
    }
    FrameCopyCounter::reset();
    Consumed consumed = consume(*camera, *camera->frameSink, client);
    ASSERT_TRUE(consumed.sample) << (consumed.error ? consumed.error->localizedDescription : "");
    EXPECT_TRUE(consumed.onServiceQueue);
    EXPECT_EQ(consumed.sequence, 12u);
    // Frames 10 and 11 were passed over, hence sampleDropped.
    EXPECT_EQ(consumed.discontinuity, DiscontinuityFlags::sampleDropped);
    const auto& pixels = consumed.sample->pixelBuffer();
    ASSERT_TRUE(pixels);
    EXPECT_EQ(pixels->dimensions(), frameSize);
    EXPECT_EQ(pixels->base()[0], 12);
    EXPECT_EQ(pixels->descriptor(), -1) << "the writer's memory, not a copy";
    // The presentation time 1012, in nanoseconds, becomes a MediaTime of 1012 over 1 000 000 000.
    EXPECT_EQ(consumed.sample->timing().presentationTimeStamp,
              MediaTime::make(1012, 1'000'000'000));
    // Taken in place, so nothing was copied.
    EXPECT_EQ(FrameCopyCounter::count(), 0u);

    // The older frames went back unread: the next consumption waits for the
    // next frame and is answered as soon as it is written.
    auto next = consumeLater(*camera, *camera->frameSink, client);
    // With no newer frame, the consumption waits rather than being answered with an old one.
    EXPECT_EQ(next.wait_for(100ms), std::future_status::timeout);
    ASSERT_TRUE(writer.push(bgrxFrame(13), 0, 13));
    ASSERT_EQ(next.wait_for(2s), std::future_status::ready);
    Consumed thirteen = next.get();
    ASSERT_TRUE(thirteen.sample);
    EXPECT_EQ(thirteen.sequence, 13u);
    // Frame 13 directly follows frame 12, so there is no discontinuity.
    EXPECT_EQ(thirteen.discontinuity, DiscontinuityFlags::none);
    EXPECT_TRUE(thirteen.onServiceQueue);

    // Given back on notice, the writer keeps its buffers flowing round after round.
    camera->frameSink->notifyScheduledOutputChanged({12, HostClock::nowNanoseconds()});
    camera->frameSink->notifyScheduledOutputChanged({13, HostClock::nowNanoseconds()});
    for (uint64_t sequence = 20; sequence < 40; ++sequence) {
        Consumed next = pushAndConsume(*camera, *camera->frameSink, client, writer,
                                       bgrxFrame(uint8_t(sequence)), sequence);
        ASSERT_TRUE(next.sample) << sequence;
        EXPECT_EQ(next.sequence, sequence);
        camera->frameSink->notifyScheduledOutputChanged({sequence, 0});
    }
}

TEST_F(PipeWireCameraServiceTest, AWaitingConsumptionEndsEmptyWhenANewerOneComesOrTheStreamStops) {
    auto writer = std::make_unique<FrameWriter>(
        FrameWriter::Settings{.target = frameSinkID.uuidString(), .size = frameSize});
    Client client = startWriter(*writer, "frames");
    Consumed warmUp = pushAndConsume(*camera, *camera->frameSink, client, *writer, bgrxFrame(1), 1);
    ASSERT_TRUE(warmUp.sample);
    // The warm-up frame is given back, so the next consumptions find nothing and have to wait.
    camera->frameSink->notifyScheduledOutputChanged({1, 0});

    auto first = consumeLater(*camera, *camera->frameSink, client);
    EXPECT_EQ(first.wait_for(100ms), std::future_status::timeout);
    // A second request supersedes the first: the first completes empty and without an error, on
    // the service's queue.
    auto second = consumeLater(*camera, *camera->frameSink, client);
    ASSERT_EQ(first.wait_for(2s), std::future_status::ready);
    Consumed superseded = first.get();
    EXPECT_FALSE(superseded.sample);
    EXPECT_FALSE(superseded.error);
    EXPECT_TRUE(superseded.onServiceQueue);
    // The second request is still waiting.
    EXPECT_EQ(second.wait_for(100ms), std::future_status::timeout);

    writer.reset(); // the link goes, the stream stops
    // The stream stopping answers the waiting consumption, also empty and without an error.
    ASSERT_EQ(second.wait_for(5s), std::future_status::ready);
    Consumed stopped = second.get();
    EXPECT_FALSE(stopped.sample);
    EXPECT_FALSE(stopped.error);
}

TEST_F(PipeWireCameraServiceTest, ALiveFrameGoesOutWithOneCopy) {
    FrameReader reader({.target = outputID.uuidString(), .size = frameSize});
    ASSERT_TRUE(camera->log.waitFor("start", 1, "output"));
    FrameWriter writer({.target = frameSinkID.uuidString(), .size = frameSize});
    Client client = startWriter(writer, "frames");

    for (uint64_t sequence = 1; sequence <= 5; ++sequence) {
        Consumed consumed = pushAndConsume(*camera, *camera->frameSink, client, writer,
                                           bgrxFrame(uint8_t(100 + sequence)), sequence);
        ASSERT_TRUE(consumed.sample);
        FrameCopyCounter::reset();
        size_t read = reader.receivedCount();
        // The consumed sample still lies in the writer's memory, and sending it to the output
        // makes exactly one copy.
        camera->output->send(consumed.sample, DiscontinuityFlags::none,
                             HostClock::nowNanoseconds());
        EXPECT_EQ(FrameCopyCounter::count(), 1u);
        // The frame is given back only after it has been sent.
        camera->frameSink->notifyScheduledOutputChanged({consumed.sequence, 0});
        ASSERT_TRUE(reader.waitForFrames(read + 1, 5s));
        // Byte 0 is 100 + sequence, for example 103 for the third frame.
        EXPECT_EQ(reader.frames().back().bytes[0], 100 + sequence);
    }
}

TEST_F(PipeWireCameraServiceTest, AFrameWhoseWriterLeftIsNotSent) {
    FrameReader reader({.target = outputID.uuidString(), .size = frameSize});
    ASSERT_TRUE(camera->log.waitFor("start", 1, "output"));
    auto writer = std::make_unique<FrameWriter>(
        FrameWriter::Settings{.target = frameSinkID.uuidString(), .size = frameSize});
    Client client = startWriter(*writer, "frames");
    Consumed consumed =
        pushAndConsume(*camera, *camera->frameSink, client, *writer, bgrxFrame(77), 1);
    ASSERT_TRUE(consumed.sample);
    // While the writer is alive, the sample's pixels are still mapped.
    EXPECT_FALSE(consumed.sample->pixelBuffer()->isUnmapped());

    writer.reset(); // its buffers, and the memory the frame lies in, go away
    ASSERT_TRUE(camera->log.waitFor("stop", 1, "frames"));
    // The sink marked the frame it lent as its buffer went.
    EXPECT_TRUE(consumed.sample->pixelBuffer()->isUnmapped());
    uint64_t sent = camera->service->statistics().framesSent;
    camera->output->send(consumed.sample, DiscontinuityFlags::none, HostClock::nowNanoseconds());
    // A frame whose memory was unmapped is not sent, so framesSent stays the same.
    EXPECT_EQ(camera->service->statistics().framesSent, sent);
}

// A writer that pushes once and leaves before anyone consumed: its stream
// keeps running until that buffer is taken, and the buffer is whole though
// the writer's memory is gone (a frame is copied as its buffer goes).
TEST_F(PipeWireCameraServiceTest, TheLastBufferOfAWriterThatLeftIsStillTaken) {
    // A 200 000-byte pattern that is compared byte for byte after consumption.
    std::vector<uint8_t> image(200'000);
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = uint8_t(i * 13);
    struct Case {
        const char* stream;
        bool jpeg;
        std::vector<uint8_t> bytes;
    } cases[] = {{"frames", false, bgrxFrame(42)}, {"images", true, image}};
    // The same check runs for the BGRx frame sink and the JPEG image sink.
    for (const Case& test : cases) {
        SCOPED_TRACE(test.stream);
        ExtensionStream& sink = test.jpeg ? *camera->imageSink : *camera->frameSink;
        auto writer = std::make_unique<FrameWriter>(FrameWriter::Settings{
            .target = sink.streamID().uuidString(), .jpeg = test.jpeg, .size = frameSize});
        Client client = startWriter(*writer, test.stream);
        // Pushed once, with sequence 7.
        ASSERT_TRUE(writer->push(test.bytes, 0, 7));
        // The writer drives: its cycles deliver it (again, should the sink's
        // node not have run yet in the first).
        for (int cycle = 0; cycle < 15; ++cycle) {
            std::this_thread::sleep_for(20ms);
            writer->offerAgain();
        }
        writer.reset();
        std::this_thread::sleep_for(300ms); // its link, buffers and memory are gone
        // The writer is gone, yet its stream has not been stopped while its buffer waits to be
        // taken.
        EXPECT_EQ(camera->log.count("stop", test.stream), 0u) << "stopped before it was taken";

        Consumed consumed = consume(*camera, sink, client);
        ASSERT_TRUE(consumed.sample)
            << (consumed.error ? consumed.error->localizedDescription : "nothing");
        EXPECT_EQ(consumed.sequence, 7u);
        if (test.jpeg) {
            EXPECT_EQ(consumed.sample->dataBuffer()->contents(), test.bytes);
        } else {
            const auto& pixels = *consumed.sample->pixelBuffer();
            EXPECT_EQ(pixels.base()[0], 42);
            // First and last bytes both hold 42, so the copy is whole.
            EXPECT_EQ(pixels.base()[pixels.dataSize() - 1], 42);
            // Its own memory: it can still go out.
            EXPECT_FALSE(pixels.isUnmapped());
            uint64_t sent = camera->service->statistics().framesSent;
            // A new reader on the output shows that the taken frame can still be sent.
            FrameReader reader({.target = outputID.uuidString(), .size = frameSize});
            EXPECT_TRUE(sendUntilRead(*camera->output, reader, 1,
                                      [&] { return consumed.sample->pixelBuffer(); }));
            EXPECT_GT(camera->service->statistics().framesSent, sent);
        }
        // Taking the last buffer lets the stream stop.
        EXPECT_TRUE(camera->log.waitFor("stop", 1, test.stream)) << "the stream stops once taken";
    }
}

TEST_F(PipeWireCameraServiceTest, TheImageSinkHandsOverEachJpegWhole) {
    // This writer uses 640 × 480, and the sample's description must report those dimensions.
    FrameWriter writer({.target = imageSinkID.uuidString(), .jpeg = true, .size = {640, 480}});
    Client client = startWriter(writer, "images");
    std::vector<uint8_t> image(300'000);
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = uint8_t(i * 7);
    Consumed consumed = pushAndConsume(*camera, *camera->imageSink, client, writer, image, 5);
    ASSERT_TRUE(consumed.sample);
    ASSERT_TRUE(consumed.sample->dataBuffer());
    EXPECT_EQ(consumed.sample->dataBuffer()->contents(), image);
    EXPECT_EQ(consumed.sample->formatDescription()->codec(), codecJPEG);
    EXPECT_EQ(consumed.sample->formatDescription()->dimensions(), (VideoDimensions{640, 480}));
    // Given back before the next push.
    camera->imageSink->notifyScheduledOutputChanged({consumed.sequence, 0});

    // An empty buffer arrives as an empty image.
    Consumed empty = pushAndConsume(*camera, *camera->imageSink, client, writer, {}, 6);
    ASSERT_TRUE(empty.sample);
    EXPECT_EQ(empty.sample->dataBuffer()->length(), 0u);
}

TEST_F(PipeWireCameraServiceTest, ConsumptionFailsLaterForStreamsTheClientDoesNotRun) {
    // A client that never connected, with process 1234 and a random identifier.
    Client stranger{Uuid::random(), 1234, {}};
    // The error for a sink the client does not run says "has not started", and it still arrives
    // through the completion on the service's queue.
    Consumed fromSink = consume(*camera, *camera->frameSink, stranger);
    EXPECT_TRUE(fromSink.onServiceQueue) << "the completion must run on the service's queue";
    EXPECT_FALSE(fromSink.sample);
    ASSERT_TRUE(fromSink.error);
    EXPECT_NE(fromSink.error->localizedDescription.find("has not started"), std::string::npos);

    // The output is a source, so consuming from it fails as "not a sink".
    Consumed fromOutput = consume(*camera, *camera->output, stranger);
    ASSERT_TRUE(fromOutput.error);
    EXPECT_NE(fromOutput.error->localizedDescription.find("not a sink"), std::string::npos);
}

TEST_F(PipeWireCameraServiceTest,
       AWriterThatDoesNotDriveStillGetsItsFramesAcrossWhileSomeoneReads) {
    FrameReader reader({.target = outputID.uuidString(), .size = frameSize});
    ASSERT_TRUE(camera->log.waitFor("start", 1, "output"));
    // With driver false, the writer does not drive graph cycles of its own.
    FrameWriter writer({.target = frameSinkID.uuidString(), .size = frameSize, .driver = false});
    Client client = startWriter(writer, "frames");
    // The writer waits for a driver's cycle; the output node, which PipeWire
    // may give it as driver, runs one whenever a consumption finds nothing.
    // Consumptions come every 1/60 s, as the extension's sink timer asks.
    std::optional<Consumed> consumed;
    // Up to 300 attempts 17 ms apart (about 5 s), pushing the same frame every tenth attempt;
    // empty answers are skipped until a sample arrives.
    for (int attempt = 0; attempt < 300 && !consumed; ++attempt) {
        auto answer = consumeLater(*camera, *camera->frameSink, client);
        if (attempt % 10 == 0)
            writer.push(bgrxFrame(55), 0, 1);
        if (answer.wait_for(17ms) == std::future_status::ready) {
            Consumed got = answer.get();
            if (got.sample)
                consumed = got;
        }
    }
    ASSERT_TRUE(consumed);
    EXPECT_EQ(consumed->sample->pixelBuffer()->base()[0], 55);
}

TEST(PipeWireCameraServiceConnectionTest, WithoutPipeWireThereIsNoServiceAndAReason) {
    test::TemporaryFolder folder("lmt-no-pipewire");
    ASSERT_FALSE(folder.path().empty());
    const std::string empty = folder.path().string();
    // The old XDG_RUNTIME_DIR is restored at the end; PIPEWIRE_RUNTIME_DIR is simply removed.
    std::string previousRuntime = getenv("XDG_RUNTIME_DIR") ? getenv("XDG_RUNTIME_DIR") : "";
    // Both runtime directories point at an empty folder, so connect finds no PipeWire server
    // there.
    setenv("XDG_RUNTIME_DIR", empty.c_str(), 1);
    setenv("PIPEWIRE_RUNTIME_DIR", empty.c_str(), 1);
    std::string error;
    auto service = PipeWireCameraService::connect(error);
    EXPECT_FALSE(service);
    EXPECT_NE(error.find("cannot connect to PipeWire"), std::string::npos) << error;
    unsetenv("PIPEWIRE_RUNTIME_DIR");
    if (previousRuntime.empty())
        unsetenv("XDG_RUNTIME_DIR");
    else
        setenv("XDG_RUNTIME_DIR", previousRuntime.c_str(), 1);
}

TEST(PipeWireCameraServiceConnectionTest, LosingPipeWireStopsEveryClientAndTheNodesComeBack) {
    // This test is outside the fixture, so it starts a session and a camera of its own.
    auto session = std::make_unique<test::PrivateMediaSession>();
    ASSERT_TRUE(session->started()) << session->error();
    TestCamera camera;
    ASSERT_TRUE(camera.service) << camera.error;
    {
        FrameReader reader({.target = outputID.uuidString(), .size = frameSize});
        ASSERT_TRUE(camera.log.waitFor("start", 1, "output"));
        // Restarting PipeWire drops the reader's link along with the server.
        ASSERT_TRUE(session->restartPipeWire());
        // The reader's stream stops and its client goes, as if it had left.
        EXPECT_TRUE(camera.log.waitFor("stop", 1, "output"));
        EXPECT_TRUE(camera.log.waitFor("disconnect", 1));
    }
    // The service publishes all three nodes again, each looked up with up to 10 s to appear.
    for (const Uuid& node : {outputID, frameSinkID, imageSinkID})
        EXPECT_TRUE(test::findNodeProperties(node.uuidString(), 10s)) << node.uuidString();
    FrameReader reader({.target = outputID.uuidString(), .size = frameSize});
    // A second start of the output, this time for a reader on the restarted server.
    ASSERT_TRUE(camera.log.waitFor("start", 2, "output"));
    auto pixels = solidFrame(9, 8, 7);
    EXPECT_TRUE(sendUntilRead(*camera.output, reader, 3, [&] { return pixels; }));
}

} // namespace
} // namespace lmt

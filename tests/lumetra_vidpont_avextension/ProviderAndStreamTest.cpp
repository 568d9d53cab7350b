// The provider's, device's and streams' answers to the camera service:
// properties, formats, client logging and authorization.

#include "ExtensionHarness.h"

#include "lumetra_vidpont_avextension/StreamSource.h"
#include "platform/cmio/ExtensionDevice.h"
#include "platform/cmio/ExtensionProvider.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/OperatingSystemVersion.h"

#include <gtest/gtest.h>

namespace lmt::test {
namespace {

class ProviderAndStreamTest : public ::testing::Test {
protected:
    // A fresh harness for each test, started before each body.
    void SetUp() override { harness.start(); }
    ExtensionHarness harness;
};

TEST_F(ProviderAndStreamTest, ProviderAnswersItsManufacturer) {
    // The manufacturer is fixed. An empty key set leaves it out, and a set call reports success,
    // yet the answer does not change.
    auto& service = *harness.service;
    EXPECT_EQ(service.availableProviderProperties(),
              PropertyKeys{PropertyKey::providerManufacturer});
    EXPECT_EQ(service.providerProperties({PropertyKey::providerManufacturer})->manufacturer,
              "Lumetra AB");
    EXPECT_FALSE(service.providerProperties({})->manufacturer);
    EXPECT_TRUE(service.setProviderProperties({"Someone else"}));
    EXPECT_EQ(service.providerProperties({PropertyKey::providerManufacturer})->manufacturer,
              "Lumetra AB");
}

TEST_F(ProviderAndStreamTest, ClientsAreLoggedWithTheirPid) {
    // The pid given here appears in both log lines beside the client's UUID.
    Client client = harness.connectClient(512);
    std::string uuid = client.clientID.uuidString();
    EXPECT_TRUE(harness.log.contains("LMT_Plug: Connecting to client " + uuid + " with pid 512"));
    harness.service->disconnectClient(client);
    EXPECT_TRUE(
        harness.log.contains("LMT_Plug: Disconnecting from client " + uuid + " with pid 512"));
}

TEST_F(ProviderAndStreamTest, DeviceIsAVirtualCameraNamedAfterTheProduct) {
    auto& service = *harness.service;
    Uuid device = ExtensionCommunicationHelpers::deviceIdentifier;
    // Only these two device properties exist; an empty key set fills none of them.
    EXPECT_EQ(service.availableDeviceProperties(device),
              (PropertyKeys{PropertyKey::deviceTransportType, PropertyKey::deviceModel}));
    auto properties = service.deviceProperties(
        device, {PropertyKey::deviceTransportType, PropertyKey::deviceModel});
    EXPECT_EQ(properties->transportType, 0x76697274u);
    EXPECT_EQ(properties->model, "Lumetra Skellar");
    EXPECT_FALSE(service.deviceProperties(device, {})->model);
    // The one device has three streams, named in this order.
    auto streams = harness.service->provider()->devices().at(0)->streams();
    ASSERT_EQ(streams.size(), 3u);
    EXPECT_EQ(streams[0]->localizedName(), "Lumetra Skellar Video");
    EXPECT_EQ(streams[1]->localizedName(), "Lumetra Skellar Ingestion");
    EXPECT_EQ(streams[2]->localizedName(), "Lumetra Skellar Fallback Ingestion");
}

TEST_F(ProviderAndStreamTest, OutputAndSinkShareOneBgraFormatAndTheFallbackSinkTakesJpeg) {
    auto output = harness.service->streamFormats(ExtensionHarness::output);
    auto sink = harness.service->streamFormats(ExtensionHarness::sink);
    auto fallback = harness.service->streamFormats(ExtensionHarness::fallbackSink);
    ASSERT_EQ(output.size(), 1u);
    ASSERT_EQ(sink.size(), 1u);
    ASSERT_EQ(fallback.size(), 1u);
    // Output and live sink report the same format. The fallback sink's format differs in codec and
    // is 1920 by 1080.
    EXPECT_EQ(output[0], sink[0]);
    EXPECT_EQ(output[0]->formatDescription()->codec(), 0x42475241u);
    EXPECT_EQ(fallback[0]->formatDescription()->codec(), 0x6A706567u);
    EXPECT_EQ(fallback[0]->formatDescription()->dimensions(), (VideoDimensions{1920, 1080}));
    // Equal minimum and maximum durations of 1/30 s fix the rate at 30 frames a second.
    EXPECT_EQ(output[0]->minFrameDuration(), MediaTime::make(1, 30));
    EXPECT_EQ(output[0]->maxFrameDuration(), MediaTime::make(1, 30));
}

TEST_F(ProviderAndStreamTest, StreamPropertiesByDirection) {
    auto& service = *harness.service;
    EXPECT_EQ(service.availableStreamProperties(ExtensionHarness::output).size(), 2u);
    EXPECT_EQ(service.availableStreamProperties(ExtensionHarness::sink).size(), 4u);
    PropertyKeys all{PropertyKey::streamActiveFormatIndex, PropertyKey::streamFrameDuration,
                     PropertyKey::streamSinkBufferQueueSize,
                     PropertyKey::streamSinkBuffersRequiredForStartup};
    // A source stream answers the sink keys too when asked.
    auto properties = service.streamProperties(ExtensionHarness::output, all);
    // The output answers with its only format, index 0, and the 1/30 s duration.
    EXPECT_EQ(properties->activeFormatIndex, 0);
    EXPECT_EQ(properties->frameDuration, MediaTime::make(1, 30));
    EXPECT_EQ(properties->sinkBufferQueueSize, 1u);
    EXPECT_EQ(properties->sinkBuffersRequiredForStartup, 1u);
}

TEST_F(ProviderAndStreamTest, AnActiveFormatIndexBeyondTheOneFormatIsLoggedButIgnored) {
    auto& service = *harness.service;
    // Index 2 is beyond the only format. The call still succeeds and logs, and the delivery source
    // stores 2, while the stream keeps answering 0.
    EXPECT_TRUE(service.setStreamProperties(ExtensionHarness::output, {.activeFormatIndex = 2}));
    EXPECT_TRUE(harness.log.contains("Invalid index"));
    EXPECT_EQ(harness.provider->deviceSource()->frameDeliverySource()->activeFormatIndex(), 2);
    EXPECT_EQ(
        service.streamProperties(ExtensionHarness::output, {PropertyKey::streamActiveFormatIndex})
            ->activeFormatIndex,
        0);
    // The log is cleared so that index 0 can be shown to log nothing.
    harness.log.clear();
    EXPECT_TRUE(service.setStreamProperties(ExtensionHarness::output, {.activeFormatIndex = 0}));
    EXPECT_FALSE(harness.log.contains("Invalid index"));
}

TEST_F(ProviderAndStreamTest, AuthorizationLineDependsOnTheSystemVersion) {
    // Each row holds a system version, the client's signing identity if any, and the expected log
    // line.
    struct Case {
        OperatingSystemVersion version;
        std::optional<std::string> signing;
        std::string line;
    };
    // Version 13 and later name the signing identity, with none for a client that has no identity.
    // Version 12.6 leaves it out.
    const Case cases[] = {
        {{13, 0, 0},
         std::nullopt,
         "LMT_Plug: Asked if authed to start stream to pid 4242, signing Id: none"},
        {{14, 0, 0},
         "org.example.viewer",
         "LMT_Plug: Asked if authed to start stream to pid 4242, signing Id: org.example.viewer"},
        {{12, 6, 0}, "org.example.viewer", "LMT_Plug: Asked if authed to start stream to pid 4242"},
    };
    for (const auto& c : cases) {
        // The system version is set before the client connects and the stream starts, so the
        // authorization line is written under it.
        OperatingSystemVersion::setCurrent(c.version);
        harness.log.clear();
        Client client = harness.connectClient(4242, c.signing);
        ASSERT_TRUE(harness.startStream(ExtensionHarness::sink, client));
        EXPECT_TRUE(harness.log.contains(c.line)) << c.line;
        harness.stopStream(ExtensionHarness::sink, client);
    }
    // Restores the real version so that later tests do not see the last row's.
    OperatingSystemVersion::resetCurrent();
}

TEST_F(ProviderAndStreamTest, TheLastQueriedClientIsTheOneStarted) {
    // The live sink's stream source, driven directly rather than through the service.
    auto stream = harness.provider->deviceSource()->sinkSource();
    Client first{Uuid::random(), 100, std::nullopt};
    Client second{Uuid::random(), 200, std::nullopt};
    // Runs the stream calls synchronously on the service's queue.
    harness.service->queue()->sync([&] {
        // A start before any authorization query does nothing, yet succeeds.
        EXPECT_TRUE(stream->startStream());
        EXPECT_EQ(harness.provider->deviceSource()->sinkStreamCount(), 0);
        // Two queries in a row; only the later one, pid 200, is used by the start.
        stream->authorizedToStartStream(first);
        stream->authorizedToStartStream(second);
        EXPECT_TRUE(stream->startStream());
        EXPECT_EQ(stream->lastQueriedClient()->processIdentifier, 200);
        EXPECT_EQ(harness.provider->deviceSource()->sinkStreamCount(), 1);
        EXPECT_TRUE(stream->stopStream());
        // A stop keeps the last queried client.
        EXPECT_EQ(stream->lastQueriedClient()->processIdentifier, 200);
    });
}

} // namespace
} // namespace lmt::test

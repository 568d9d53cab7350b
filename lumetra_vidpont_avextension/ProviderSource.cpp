/*
 * Builds and runs the extension's root object. make() creates the notification channel, loads the
 * bundled fallback image, and creates the platform provider and the one device with its three
 * streams, making itself delegate of each. Calls from the camera service arrive on its service
 * queue and are asserted there. Channel calls are asserted on the main queue and forwarded to the
 * device, and notes from the device are logged or passed on to the channel.
 */
#include "lumetra_vidpont_avextension/ProviderSource.h"

#include "lumetra_vidpont_avextension/DeviceSource.h"
#include "lumetra_vidpont_avextension/FallbackFrameRenderer.h"
#include "lumetra_vidpont_avextension/ModernPluginCommunication.h"
#include "platform/cmio/ExtensionProvider.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/SystemLog.h"

namespace lmt {

std::shared_ptr<ProviderSource> ProviderSource::make(VideoDimensions expectedStreamSize) {
    // The object must be owned by a shared_ptr before finishCreation runs, since weak_from_this is
    // empty inside the constructor.
    std::shared_ptr<ProviderSource> source(new ProviderSource(expectedStreamSize));
    source->finishCreation();
    return source;
}

ProviderSource::ProviderSource(VideoDimensions expectedStreamSize)
    : expectedStreamSize_(expectedStreamSize),
      notificationCommunication_(
          std::make_unique<DarwinNotificationCommunicationHandler>(expectedStreamSize)) {}

void ProviderSource::finishCreation() {
    notificationCommunication_->setDelegate(weak_from_this());

    // A missing resource and an unreadable file both leave fallbackImage empty and end the
    // process.
    auto fallbackPath = Bundle::main().resourceNamed(builtInFallbackImageName(expectedStreamSize_));
    auto fallbackImage = fallbackPath ? FileManager::contents(*fallbackPath) : std::nullopt;
    if (!fallbackImage)
        fatalError("Failed to load fallback frame");

    // Created before the device, which is handed to it at the end of finishCreation.
    provider_ = ExtensionProvider::make(weak_from_this());

    // Three streams: video delivered at 30 fps, plus two sinks taking frames and fallback frames
    // in; the built-in image is moved in, and the custom image is whatever the channel has stored.
    DeviceSource::Configuration configuration{
        .localizedName = "Lumetra Skellar",
        .deviceIdentifier = ExtensionCommunicationHelpers::deviceIdentifier,
        .frameDelivery = {"Lumetra Skellar Video",
                          ExtensionCommunicationHelpers::frameDeliveryStreamIdentifier},
        .sink = {"Lumetra Skellar Ingestion", ExtensionCommunicationHelpers::sinkStreamIdentifier},
        .fallbackFrameSink = {"Lumetra Skellar Fallback Ingestion",
                              ExtensionCommunicationHelpers::fallbackFrameSinkStreamIdentifier},
        .videoStreamSize = expectedStreamSize_,
        .videoStreamFPS = 30,
        .fallbackFrameImageData = std::move(*fallbackImage),
        .customisedFallbackFrameImageData =
            notificationCommunication_->customisedFallbackFrameData(),
    };
    deviceSource_ = DeviceSource::make(std::move(configuration));
    deviceSource_->setDelegate(weak_from_this());

    // Any error returned here ends the process with its description.
    if (auto error = provider_->addDevice(deviceSource_->device()))
        fatalError("Failed to add device: " + error->localizedDescription);
}

// Every client is accepted; the connection is only logged.
bool ProviderSource::connectClient(const Client& client) {
    provider_->assertOnServiceQueue();
    SystemLog::write("LMT_Plug: Connecting to client " + client.clientID.uuidString() +
                     " with pid " + std::to_string(client.processIdentifier));
    return true;
}

void ProviderSource::disconnectClient(const Client& client) {
    provider_->assertOnServiceQueue();
    SystemLog::write("LMT_Plug: Disconnecting from client " + client.clientID.uuidString() +
                     " with pid " + std::to_string(client.processIdentifier));
}

PropertyKeys ProviderSource::availableProperties() {
    provider_->assertOnServiceQueue();
    // The manufacturer is the only provider property offered.
    return {PropertyKey::providerManufacturer};
}

ProviderProperties ProviderSource::providerProperties(const PropertyKeys& keys) {
    provider_->assertOnServiceQueue();
    ProviderProperties properties;
    // Filled only when asked for; other keys leave properties empty.
    if (keys.contains(PropertyKey::providerManufacturer))
        properties.manufacturer = "Lumetra AB";
    return properties;
}

bool ProviderSource::setProviderProperties(const ProviderProperties&) {
    provider_->assertOnServiceQueue();
    // Nothing is settable; the request is accepted and ignored.
    return true;
}

void ProviderSource::noteUpdatedFallbackImage(const std::vector<uint8_t>& imageData) {
    // Channel calls arrive on the main queue; the device itself takes the new image.
    DispatchQueue::main()->assertCurrent();
    deviceSource_->updateCustomisedFallbackFrame(imageData);
}

void ProviderSource::noteUpdatedAlwaysShowTestCardSetting(bool alwaysShowTestCard) {
    DispatchQueue::main()->assertCurrent();
    deviceSource_->setAlwaysShowFallbackFrames(alwaysShowTestCard);
}

void ProviderSource::resetFallbackImage() {
    DispatchQueue::main()->assertCurrent();
    deviceSource_->clearCustomisedFallbackFrame();
}

// The three stream counts are only logged.
void ProviderSource::noteFrameDeliveryStreamCount(int32_t count) {
    SystemLog::write("LMT_Plug: Serving virtual webcam to " + std::to_string(count) + " stream(s)");
}

void ProviderSource::noteSinkStreamCount(int32_t count) {
    SystemLog::write("LMT_Plug: Running sink for " + std::to_string(count) + " stream(s)");
}

void ProviderSource::noteFallbackSinkStreamCount(int32_t count) {
    SystemLog::write("LMT_Plug: Running fallback delivery sink for " + std::to_string(count) +
                     " stream(s)");
}

void ProviderSource::noteStartedDeliveringFrames() {
    // Mirrors the device's delivering state into the channel; noteStoppedDeliveringFrames clears
    // it again.
    notificationCommunication_->setExtensionIsDeliveringFramesToClient(true);
}

void ProviderSource::noteStoppedDeliveringFrames() {
    notificationCommunication_->setExtensionIsDeliveringFramesToClient(false);
}

void ProviderSource::noteSinkStreamStarted() {
    SystemLog::write("LMT_Plug: Starting sink stream");
}

void ProviderSource::noteSinkStreamStopped() {
    SystemLog::write("LMT_Plug: Stopping sink stream");
}

void ProviderSource::noteFallbackSinkStreamStarted() {
    SystemLog::write("LMT_Plug: Starting fallback delivery sink stream");
}

void ProviderSource::noteFallbackSinkStreamStopped() {
    SystemLog::write("LMT_Plug: Stopping fallback delivery sink stream");
}

void ProviderSource::noteReceivedCustomFallbackFrame(
    const std::optional<std::vector<uint8_t>>& data) {
    DispatchQueue::main()->assertCurrent();
    // data may be empty, and it is handed to the channel as is.
    notificationCommunication_->saveCustomisedFallbackFrameData(data);
}

void ProviderSource::noteWillSendSampleBuffer(const std::shared_ptr<const SampleBuffer>& buffer) {
    // The debug delegate is held weakly; without one, or once it is gone, buffers go out
    // unobserved.
    if (auto observer = debugDelegate_.lock())
        observer->providerSourceWillSendSampleBuffer(*this, buffer);
}

} // namespace lmt

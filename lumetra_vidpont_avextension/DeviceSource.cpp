/*
 * Builds the virtual camera in two steps and drives its streams with timers. make() constructs the
 * object, which draws the fallback frames and creates the two serial queues, then finishCreation()
 * builds the device, the two format descriptions and the three streams. startStreaming and
 * stopStreaming route each stream by identifier to its role; the role's count decides when its
 * repeating timer on frameDeliveryTimerQueue is created or cancelled. Fallback-picture changes
 * pass from the caller's thread to the decoding queue and then to the timer queue, where the frame
 * to deliver is chosen.
 */
#include "lumetra_vidpont_avextension/DeviceSource.h"

#include "lumetra_vidpont_avextension/FallbackFrameRenderer.h"
#include "lumetra_vidpont_avextension/FrameHandlers.h"
#include "lumetra_vidpont_avextension/ModernPluginCommunication.h"
#include "lumetra_vidpont_avextension/StreamSource.h"
#include "platform/cmio/ExtensionDevice.h"
#include "platform/cmio/StreamFormat.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/DispatchTimer.h"
#include "platform/foundation/SystemLog.h"

#include <chrono>
#include <limits>

namespace lmt {
namespace {

// The lateness allowed for each firing, given to every role's timer.
constexpr auto timerLeeway = std::chrono::milliseconds(10);

} // namespace

std::shared_ptr<DeviceSource> DeviceSource::make(Configuration configuration) {
    // Setup is split from the constructor because weak_from_this and shared_from_this do not work
    // inside a constructor; finishCreation needs them once the shared_ptr owns the object.
    std::shared_ptr<DeviceSource> source(new DeviceSource(configuration));
    source->finishCreation(std::move(configuration));
    return source;
}

DeviceSource::DeviceSource(const Configuration& configuration)
    : videoStreamFPS_(configuration.videoStreamFPS),
      videoStreamSize_(configuration.videoStreamSize) {
    frameDeliveryTimerQueue_ = DispatchQueue::makeSerial("Lumetra Skellar Frame Delivery",
                                                         QualityOfService::userInteractive);
    // Below the timers' priority: a new picture may show a little later on a busy
    // machine, the output's pace must not change.
    fallbackDecodingQueue_ = DispatchQueue::makeSerial("Lumetra Skellar Fallback Decoding",
                                                       QualityOfService::background);
    nonCustomisedFallbackFrame_ = makePixelBuffer(configuration.fallbackFrameImageData,
                                                  videoStreamSize_, videoStreamPixelFormat_);
    // Without the built-in picture there is nothing to deliver, so the process stops.
    if (!nonCustomisedFallbackFrame_)
        fatalError("LMT_Plug: Couldn't make the built-in fallback frame.");
    // A stored custom picture is in place before the camera is published, so a
    // reader's very first frame shows it.
    if (configuration.customisedFallbackFrameImageData)
        customisedFallbackFrame_ = makePixelBuffer(*configuration.customisedFallbackFrameImageData,
                                                   videoStreamSize_, videoStreamPixelFormat_);
    // customisedFallbackFrame_ is empty here when no picture was given or it failed to decode, so
    // the built-in picture is chosen.
    chooseFallbackFrame();
}

DeviceSource::~DeviceSource() = default;

void DeviceSource::finishCreation(Configuration configuration) {
    // The device receives this object as a weak source, so it does not keep the DeviceSource
    // alive.
    device_ = ExtensionDevice::make(configuration.localizedName, configuration.deviceIdentifier,
                                    std::nullopt, weak_from_this());

    videoDescription_ = VideoFormatDescription::make(videoStreamPixelFormat_, videoStreamSize_);
    if (!videoDescription_)
        fatalError("LMT_Plug: Couldn't create the video format description.");
    // The rate must be positive and at most INT32_MAX / 100 (21,474,836) before the narrowing cast
    // below; the default 30 passes.
    if (videoStreamFPS_ <= 0 || videoStreamFPS_ > std::numeric_limits<int32_t>::max() / 100)
        fatalError("LMT_Plug: Frame rate out of range.");
    // One frame lasts 1/fps of a second, for example 1/30 at the default rate.
    MediaTime frameDuration = MediaTime::make(1, static_cast<int32_t>(videoStreamFPS_));
    auto videoFormat = StreamFormat::make(videoDescription_, frameDuration, frameDuration);

    frameDeliverySource_ = StreamSource::make(configuration.frameDelivery.localizedName,
                                              configuration.frameDelivery.identifier, videoFormat,
                                              device_, StreamDirection::source, videoStreamFPS_);
    sinkSource_ =
        StreamSource::make(configuration.sink.localizedName, configuration.sink.identifier,
                           videoFormat, device_, StreamDirection::sink, videoStreamFPS_);

    // The fallback sink takes JPEG pictures at the stream size, while the output and the frame
    // sink share the BGRA format.
    fallbackDescription_ = VideoFormatDescription::make(codecJPEG, videoStreamSize_);
    if (!fallbackDescription_)
        fatalError("LMT_Plug: Couldn't create the fallback format description.");
    auto fallbackFormat = StreamFormat::make(fallbackDescription_, frameDuration, frameDuration);
    fallbackFrameSinkSource_ = StreamSource::make(
        configuration.fallbackFrameSink.localizedName, configuration.fallbackFrameSink.identifier,
        fallbackFormat, device_, StreamDirection::sink, videoStreamFPS_);

    // The device must accept each of the three streams, or the process stops with the device's
    // message.
    for (const auto& source : {frameDeliverySource_, sinkSource_, fallbackFrameSinkSource_}) {
        if (auto error = device_->addStream(source->stream()))
            fatalError("Failed to add stream: " + error->localizedDescription);
    }
}

PropertyKeys DeviceSource::availableProperties() {
    device_->assertOnServiceQueue();
    return {PropertyKey::deviceTransportType, PropertyKey::deviceModel};
}

DeviceProperties DeviceSource::deviceProperties(const PropertyKeys& keys) {
    device_->assertOnServiceQueue();
    DeviceProperties properties;
    // Only the requested keys are filled; the model reported is the device's localized name.
    if (keys.contains(PropertyKey::deviceTransportType))
        properties.transportType = transportTypeVirtual;
    if (keys.contains(PropertyKey::deviceModel))
        properties.model = device_->localizedName();
    return properties;
}

bool DeviceSource::setDeviceProperties(const DeviceProperties&) {
    device_->assertOnServiceQueue();
    // Every property change is accepted without being stored.
    return true;
}

void DeviceSource::chooseFallbackFrame() {
    // The custom picture wins whenever one is loaded; otherwise the built-in one is delivered.
    fallbackFrameToDeliver_ =
        customisedFallbackFrame_ ? customisedFallbackFrame_ : nonCustomisedFallbackFrame_;
}

// A new picture is decoded on fallbackDecodingQueue, so the output timer keeps
// its pace however long that takes, and only the finished buffer is swapped in
// on frameDeliveryTimerQueue. Changes pass through the decoding queue in the
// order they were asked for; a picture that a later change has overtaken
// before its turn is not decoded at all.
void DeviceSource::updateCustomisedFallbackFrame(std::vector<uint8_t> imageData) {
    // Each request takes a new number: two quick updates get 1 and 2, and when the first reaches
    // the decoding queue the counter is already 2, so it returns without decoding.
    uint64_t change = ++latestFallbackChange_;
    fallbackDecodingQueue_->async(
        [self = shared_from_this(), imageData = std::move(imageData), change] {
            if (change != self->latestFallbackChange_)
                return;
            auto frame =
                makePixelBuffer(imageData, self->videoStreamSize_, self->videoStreamPixelFormat_);
            // A picture that cannot be decoded is dropped and the current frame stays.
            if (!frame)
                return;
            // The finished buffer is swapped in on the timer queue, so no firing sees it half set.
            self->frameDeliveryTimerQueue_->async([self, frame = std::move(frame)] {
                self->customisedFallbackFrame_ = frame;
                self->chooseFallbackFrame();
            });
        });
}

void DeviceSource::clearCustomisedFallbackFrame() {
    SystemLog::write("LMT_Plug: Told to clear custom fallback frame.");
    // Bumping the counter makes any update still waiting to decode skip itself.
    ++latestFallbackChange_;
    // Passing through the decoding queue first keeps this clear behind any update already queued
    // there, so an earlier picture cannot land after it.
    fallbackDecodingQueue_->async([self = shared_from_this()] {
        self->frameDeliveryTimerQueue_->async([self] {
            self->customisedFallbackFrame_.reset();
            self->chooseFallbackFrame();
        });
    });
}

void DeviceSource::setAlwaysShowFallbackFrames(bool alwaysShow) {
    // Both the choice and the flag change on the timer queue, as one step from a firing's view.
    frameDeliveryTimerQueue_->async([self = shared_from_this(), alwaysShow] {
        self->chooseFallbackFrame();
        self->alwaysShowFallbackFrames_ = alwaysShow;
    });
}

void DeviceSource::startStreaming(const std::shared_ptr<StreamSource>& stream,
                                  const std::optional<Client>& client) {
    device_->assertOnServiceQueue();
    const Uuid& identifier = stream->stream()->streamID();
    // The output stream starts without a client; the two sinks start only when one is given, and
    // otherwise nothing is counted.
    if (identifier == ExtensionCommunicationHelpers::frameDeliveryStreamIdentifier) {
        startFrameDelivery();
    } else if (identifier == ExtensionCommunicationHelpers::sinkStreamIdentifier) {
        if (client)
            startSinkStream(*client);
    } else if (identifier == ExtensionCommunicationHelpers::fallbackFrameSinkStreamIdentifier) {
        if (client)
            startFallbackSinkStream(*client);
    } else {
        SystemLog::write("LMT_Plug: Asked to start streaming a stream we don't know about.");
    }
}

void DeviceSource::stopStreaming(const std::shared_ptr<StreamSource>& stream) {
    device_->assertOnServiceQueue();
    const Uuid& identifier = stream->stream()->streamID();
    // Stops need no client: each one reaches its role's count.
    if (identifier == ExtensionCommunicationHelpers::frameDeliveryStreamIdentifier)
        stopFrameDelivery();
    else if (identifier == ExtensionCommunicationHelpers::sinkStreamIdentifier)
        stopSinkStream();
    else if (identifier == ExtensionCommunicationHelpers::fallbackFrameSinkStreamIdentifier)
        stopFallbackSinkStream();
    else
        SystemLog::write("LMT_Plug: Asked to stop streaming a stream we don't know about.");
}

// Every role follows one pattern: a start counts up and reports the count; the
// first start also reports itself and creates the role's timer, which then serves
// every client. A stop at a count of 0 or 1 cancels the timer and reports the
// stop; a later stop only counts down. Either way the new count is reported.

bool DeviceSource::hasTimer(const StreamRole& role) const {
    device_->assertOnServiceQueue();
    return role.timer != nullptr;
}

void DeviceSource::startRole(StreamRole& role, void (DeviceSourceDelegate::*noteCount)(int32_t),
                             void (DeviceSourceDelegate::*noteStarted)(), int64_t firingsPerSecond,
                             std::function<void()> eventHandler) {
    // The count rises before the timer check, so another client of a running role only adds to the
    // count and shares the timer.
    int32_t count = ++role.count;
    if (auto target = delegate())
        (*target.*noteCount)(count);
    if (role.timer)
        return;
    if (auto target = delegate())
        (*target.*noteStarted)();
    role.timer = DispatchTimer::make(frameDeliveryTimerQueue_, DispatchTimer::Flags::strict);
    // The first firing is now and the interval is 1e9 / firingsPerSecond ns: 33,333,333 ns at 30
    // fps, 16,666,666 ns for the sink at twice that.
    role.timer->setTimer(std::chrono::steady_clock::now(),
                         std::chrono::nanoseconds(1'000'000'000 / firingsPerSecond), timerLeeway);
    role.timer->setCancelHandler([] {});
    role.timer->setEventHandler(std::move(eventHandler));
    role.timer->resume();
}

void DeviceSource::stopRole(StreamRole& role, void (DeviceSourceDelegate::*noteCount)(int32_t),
                            void (DeviceSourceDelegate::*noteStopped)()) {
    // A count of 1 stops normally; at 0, a stop with no start, the count stays 0 and a stop is
    // reported again, so it never goes negative. At 3 a stop only leaves 2.
    if (role.count < 2) {
        role.count = 0;
        if (role.timer)
            role.timer->cancel();
        // Clearing the field lets the next start create a fresh timer.
        role.timer.reset();
        if (auto target = delegate())
            (*target.*noteStopped)();
    } else {
        --role.count;
    }
    if (auto target = delegate())
        (*target.*noteCount)(role.count);
}

void DeviceSource::startFrameDelivery() {
    startRole(frameDelivery_, &DeviceSourceDelegate::noteFrameDeliveryStreamCount,
              &DeviceSourceDelegate::noteStartedDeliveringFrames, videoStreamFPS_,
              [self = shared_from_this()] { deliverFallbackFrame(self); });
}

void DeviceSource::stopFrameDelivery() {
    stopRole(frameDelivery_, &DeviceSourceDelegate::noteFrameDeliveryStreamCount,
             &DeviceSourceDelegate::noteStoppedDeliveringFrames);
}

void DeviceSource::startSinkStream(const Client& client) {
    startRole(sink_, &DeviceSourceDelegate::noteSinkStreamCount,
              &DeviceSourceDelegate::noteSinkStreamStarted, 2 * videoStreamFPS_,
              [sink = sinkSource_, client, self = shared_from_this(),
               output = frameDeliverySource_] { consumeSinkBuffer(sink, client, self, output); });
}

void DeviceSource::stopSinkStream() {
    stopRole(sink_, &DeviceSourceDelegate::noteSinkStreamCount,
             &DeviceSourceDelegate::noteSinkStreamStopped);
}

void DeviceSource::startFallbackSinkStream(const Client& client) {
    startRole(fallbackSink_, &DeviceSourceDelegate::noteFallbackSinkStreamCount,
              &DeviceSourceDelegate::noteFallbackSinkStreamStarted, videoStreamFPS_,
              [sink = fallbackFrameSinkSource_, client, self = shared_from_this()] {
                  consumeFallbackSinkBuffer(sink, client, self);
              });
}

void DeviceSource::stopFallbackSinkStream() {
    stopRole(fallbackSink_, &DeviceSourceDelegate::noteFallbackSinkStreamCount,
             &DeviceSourceDelegate::noteFallbackSinkStreamStopped);
}

} // namespace lmt

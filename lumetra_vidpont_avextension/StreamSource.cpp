/*
 * Implements one platform stream's source. make() builds the object and then the platform stream
 * around it, and property calls describe a single format and the frame rate. Start and stop calls
 * are passed, with this stream, to the device's DeviceSource. authorizedToStartStream admits every
 * client and remembers it, and startStream uses that remembered client.
 */
#include "lumetra_vidpont_avextension/StreamSource.h"

#include "lumetra_vidpont_avextension/DeviceSource.h"
#include "platform/cmio/ExtensionDevice.h"
#include "platform/foundation/OperatingSystemVersion.h"
#include "platform/foundation/SystemLog.h"

namespace lmt {

std::shared_ptr<StreamSource> StreamSource::make(std::string localizedName, Uuid streamID,
                                                 std::shared_ptr<const StreamFormat> streamFormat,
                                                 std::shared_ptr<ExtensionDevice> device,
                                                 StreamDirection direction, int64_t frameRate) {
    // The stream is made only after the object is owned by a shared_ptr, since it is given the
    // source itself.
    std::shared_ptr<StreamSource> source(
        new StreamSource(std::move(streamFormat), std::move(device), direction, frameRate));
    source->stream_ = ExtensionStream::make(std::move(localizedName), streamID, direction,
                                            StreamClockType::hostTime, source);
    return source;
}

StreamSource::StreamSource(std::shared_ptr<const StreamFormat> streamFormat,
                           std::shared_ptr<ExtensionDevice> device, StreamDirection direction,
                           int64_t frameRate)
    : device_(std::move(device)), streamFormat_(std::move(streamFormat)), frameRate_(frameRate),
      direction_(direction) {}

std::vector<std::shared_ptr<const StreamFormat>> StreamSource::formats() {
    stream_->assertOnServiceQueue();
    return {streamFormat_};
}

PropertyKeys StreamSource::availableProperties() {
    stream_->assertOnServiceQueue();
    // Sinks also report queue size and buffers needed to start; a direction outside the two gets
    // no keys.
    switch (direction_) {
    case StreamDirection::source:
        return {PropertyKey::streamActiveFormatIndex, PropertyKey::streamFrameDuration};
    case StreamDirection::sink:
        return {PropertyKey::streamActiveFormatIndex, PropertyKey::streamFrameDuration,
                PropertyKey::streamSinkBufferQueueSize,
                PropertyKey::streamSinkBuffersRequiredForStartup};
    }
    return {};
}

StreamProperties StreamSource::streamProperties(const PropertyKeys& keys) {
    stream_->assertOnServiceQueue();
    StreamProperties properties;
    if (keys.contains(PropertyKey::streamActiveFormatIndex))
        properties.activeFormatIndex = 0;
    if (keys.contains(PropertyKey::streamFrameDuration))
        properties.frameDuration = MediaTime::make(1, static_cast<int32_t>(frameRate_));
    if (keys.contains(PropertyKey::streamSinkBufferQueueSize))
        properties.sinkBufferQueueSize = 1;
    if (keys.contains(PropertyKey::streamSinkBuffersRequiredForStartup))
        properties.sinkBuffersRequiredForStartup = 1;
    return properties;
}

bool StreamSource::setStreamProperties(const StreamProperties& properties) {
    stream_->assertOnServiceQueue();
    if (properties.activeFormatIndex) {
        activeFormatIndex_ = *properties.activeFormatIndex;
        // formats() offers one format, so 0 is the only index it names; any other value is still
        // stored and logged, and the call succeeds.
        if (activeFormatIndex_ >= 1)
            SystemLog::writeError("Invalid index");
    }
    return true;
}

bool StreamSource::authorizedToStartStream(const Client& client) {
    stream_->assertOnServiceQueue();
    std::string line = "LMT_Plug: Asked if authed to start stream to pid " +
                       std::to_string(client.processIdentifier);
    // The signing identifier is logged only on OS version 13 or later.
    if (OperatingSystemVersion::isAtLeast(13))
        line += ", signing Id: " + client.signingIdentifier.value_or("none");
    SystemLog::write(line);
    lastQueriedClient_ = client;
    return true;
}

bool StreamSource::startStream() {
    stream_->assertOnServiceQueue();
    auto deviceSource = std::dynamic_pointer_cast<DeviceSource>(device_->source());
    // Nothing starts unless the device's source is a DeviceSource and some client was authorized
    // first; true is returned either way.
    if (deviceSource && lastQueriedClient_)
        deviceSource->startStreaming(shared_from_this(), *lastQueriedClient_);
    return true;
}

bool StreamSource::stopStream() {
    stream_->assertOnServiceQueue();
    // Stopping needs no client.
    if (auto deviceSource = std::dynamic_pointer_cast<DeviceSource>(device_->source()))
        deviceSource->stopStreaming(shared_from_this());
    return true;
}

} // namespace lmt

// What the device reports to its owner (the provider). Held weakly by the
// device. Calls arrive on the thread the device is on at the time: the camera
// service's queue for stream starts and stops, the main thread for a received
// custom fallback image, the frame delivery queue or the service's completion
// thread just before a send.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace lmt {

class SampleBuffer;

class DeviceSourceDelegate {
public:
    virtual ~DeviceSourceDelegate() = default;

    virtual void noteFrameDeliveryStreamCount(int32_t count) = 0;
    virtual void noteSinkStreamCount(int32_t count) = 0;
    virtual void noteFallbackSinkStreamCount(int32_t count) = 0;
    virtual void noteStartedDeliveringFrames() = 0;
    virtual void noteStoppedDeliveringFrames() = 0;
    virtual void noteSinkStreamStarted() = 0;
    virtual void noteSinkStreamStopped() = 0;
    virtual void noteFallbackSinkStreamStarted() = 0;
    virtual void noteFallbackSinkStreamStopped() = 0;
    virtual void
    noteReceivedCustomFallbackFrame(const std::optional<std::vector<uint8_t>>& data) = 0;
    virtual void noteWillSendSampleBuffer(const std::shared_ptr<const SampleBuffer>& buffer) = 0;
};

} // namespace lmt

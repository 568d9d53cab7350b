/*
 * Moves frames from the device's two sink streams and its fallback picture to the output stream.
 * Timer firings on the frame delivery queue either send the stored fallback frame or ask a sink
 * for its next buffer. The sink completions forward live frames, or pass a received custom image
 * to the delegate on the main queue, and both report the buffer's sequence number back to its
 * sink. The device's stream counts and test-card flag decide which path sends, and every send
 * first tells the delegate.
 */
#include "lumetra_vidpont_avextension/FrameHandlers.h"

#include "lumetra_vidpont_avextension/DeviceSource.h"
#include "lumetra_vidpont_avextension/StreamSource.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/SystemLog.h"
#include "platform/media/SampleBuffer.h"

#include <optional>
#include <vector>

namespace lmt {
namespace {

// The smallest image accepted as a custom fallback frame; anything shorter
// clears it.
constexpr size_t minimumCustomFrameLength = 101;

void sendToDelegateOnMainQueue(const std::shared_ptr<DeviceSource>& device,
                               std::optional<std::vector<uint8_t>> data) {
    // Only a weak reference crosses into the main-queue block, so a queued image never keeps a
    // destroyed device alive; it is dropped if the device is gone by then.
    DispatchQueue::main()->async([weakDevice = std::weak_ptr(device), data = std::move(data)] {
        auto device = weakDevice.lock();
        if (!device)
            return;
        if (auto delegate = device->delegate())
            delegate->noteReceivedCustomFallbackFrame(data);
    });
}

void sendOnOutput(const std::shared_ptr<DeviceSource>& device,
                  const std::shared_ptr<StreamSource>& output,
                  const std::shared_ptr<const SampleBuffer>& buffer, uint64_t hostTime) {
    // The delegate hears of each buffer before the output stream gets it.
    if (auto delegate = device->delegate())
        delegate->noteWillSendSampleBuffer(buffer);
    output->stream()->send(buffer, DiscontinuityFlags::none, hostTime);
}

} // namespace

MediaTime frameDuration(int64_t framesPerSecond) {
    auto fps = static_cast<int32_t>(framesPerSecond);
    // The value works out to 100 for any nonzero rate, so at 30 fps this is 100/3000, one
    // thirtieth of a second.
    return MediaTime::make(100 * fps / fps, 100 * fps);
}

void deliverFallbackFrame(const std::shared_ptr<DeviceSource>& device) {
    device->frameDeliveryTimerQueue()->assertCurrent();
    // Fallback frames are sent while no sink stream runs or the test card is forced; in the forced
    // case handleSinkBuffer holds live frames back, so only the card reaches the output.
    if (device->sinkStreamCount() != 0 && !device->alwaysShowFallbackFrames())
        return;
    SampleTimingInfo timing{frameDuration(device->videoStreamFPS()), HostClock::now(),
                            MediaTime::invalid()};
    auto buffer =
        SampleBuffer::make(device->fallbackFrameToDeliver(), device->videoDescription(), timing);
    // A failed buffer skips only this firing; the timer's next firing tries again.
    if (!buffer)
        return;
    sendOnOutput(device, device->frameDeliverySource(), buffer,
                 HostClock::nanoseconds(timing.presentationTimeStamp));
}

void consumeSinkBuffer(const std::shared_ptr<StreamSource>& sink, const Client& client,
                       const std::shared_ptr<DeviceSource>& device,
                       const std::shared_ptr<StreamSource>& output) {
    device->frameDeliveryTimerQueue()->assertCurrent();
    sink->stream()->consumeSampleBuffer(
        client,
        [sink, device, output](std::shared_ptr<const SampleBuffer> buffer, uint64_t sequenceNumber,
                               DiscontinuityFlags, bool, std::optional<ExtensionError>) {
            handleSinkBuffer(buffer, sequenceNumber, sink, device, output);
        });
}

void handleSinkBuffer(const std::shared_ptr<const SampleBuffer>& sampleBuffer,
                      uint64_t sequenceNumber, const std::shared_ptr<StreamSource>& sink,
                      const std::shared_ptr<DeviceSource>& device,
                      const std::shared_ptr<StreamSource>& output) {
    if (!sampleBuffer)
        return;
    // One host time stamps both the forwarded send and the scheduled-output report, so the sink is
    // told the same moment the output was fed.
    uint64_t hostTime = HostClock::nowNanoseconds();
    if (device->frameDeliveryStreamCount() >= 1 && !device->alwaysShowFallbackFrames()) {
        SampleTimingInfo timing{frameDuration(device->videoStreamFPS()), HostClock::now(),
                                MediaTime::invalid()};
        auto retimed = sampleBuffer->copyWithTiming(timing);
        // If re-timing fails, the frame still goes out with its own timing.
        sendOnOutput(device, output, retimed ? retimed : sampleBuffer, hostTime);
    }
    sink->stream()->notifyScheduledOutputChanged({sequenceNumber, hostTime});
}

void consumeFallbackSinkBuffer(const std::shared_ptr<StreamSource>& fallbackSink,
                               const Client& client, const std::shared_ptr<DeviceSource>& device) {
    device->frameDeliveryTimerQueue()->assertCurrent();
    fallbackSink->stream()->consumeSampleBuffer(
        client,
        [fallbackSink, device](std::shared_ptr<const SampleBuffer> buffer, uint64_t sequenceNumber,
                               DiscontinuityFlags, bool, std::optional<ExtensionError>) {
            handleFallbackSinkBuffer(buffer, sequenceNumber, fallbackSink, device);
        });
}

void handleFallbackSinkBuffer(const std::shared_ptr<const SampleBuffer>& sampleBuffer,
                              uint64_t sequenceNumber,
                              const std::shared_ptr<StreamSource>& fallbackSink,
                              const std::shared_ptr<DeviceSource>& device) {
    if (!sampleBuffer)
        return;
    // The scheduled-output time is taken on arrival, before the copy and the main-queue handoff.
    ScheduledOutput scheduledOutput{sequenceNumber, HostClock::nowNanoseconds()};
    SystemLog::write("LMT_Plug: Received fallback frame!");

    // A buffer with no data block reaches no delegate, but its sequence number is still reported
    // below.
    if (const auto& dataBuffer = sampleBuffer->dataBuffer()) {
        if (dataBuffer->length() < 1) {
            SystemLog::write("LMT_Plug: Fallback frame had zero length.");
            sendToDelegateOnMainQueue(device, std::nullopt);
        } else {
            // The whole length is copied: a JPEG cut short at a multiple of 8
            // bytes loses its end-of-image marker.
            std::vector<uint8_t> data = dataBuffer->contents();
            SystemLog::write("LMT_Plug: Fallback frame has length of " +
                             std::to_string(data.size()) + ".");
            // A 100-byte payload clears the custom image just as an empty one does; 101 bytes or
            // more is passed on.
            if (data.size() >= minimumCustomFrameLength)
                sendToDelegateOnMainQueue(device, std::move(data));
            else
                sendToDelegateOnMainQueue(device, std::nullopt);
        }
    }
    fallbackSink->stream()->notifyScheduledOutputChanged(scheduledOutput);
}

} // namespace lmt

// What the device's three timers do at each firing, and the completions of the
// sink consumptions they request.
//
// The timer handlers run on the device's frameDeliveryTimerQueue, one at a
// time. The completions run wherever the camera service calls them; they read
// the device's counts and test-card flag, which are atomics. A received custom
// fallback image goes to the main queue, where the notification channel keeps
// its state.
#pragma once

#include "platform/cmio/Client.h"
#include "platform/cmio/ExtensionStream.h"
#include "platform/media/MediaTime.h"

#include <cstdint>
#include <memory>

namespace lmt {

class DeviceSource;
class SampleBuffer;
class StreamSource;

// The duration of one output frame: value 100, timescale 100 x fps.
MediaTime frameDuration(int64_t framesPerSecond);

// Output timer: sends the current fallback frame, unless live frames are due.
void deliverFallbackFrame(const std::shared_ptr<DeviceSource>& device);

// Frame sink timer: asks for the next live frame; handleSinkBuffer completes it.
void consumeSinkBuffer(const std::shared_ptr<StreamSource>& sink, const Client& client,
                       const std::shared_ptr<DeviceSource>& device,
                       const std::shared_ptr<StreamSource>& output);
// Forwards a live frame, re-timed on the host clock, while someone reads the
// output and the test card is not forced; gives the sink buffer back either way.
void handleSinkBuffer(const std::shared_ptr<const SampleBuffer>& sampleBuffer,
                      uint64_t sequenceNumber, const std::shared_ptr<StreamSource>& sink,
                      const std::shared_ptr<DeviceSource>& device,
                      const std::shared_ptr<StreamSource>& output);

// Fallback sink timer: asks for the next custom image.
void consumeFallbackSinkBuffer(const std::shared_ptr<StreamSource>& fallbackSink,
                               const Client& client, const std::shared_ptr<DeviceSource>& device);
// Hands a received image (101 bytes or more) or its absence to the device's
// delegate on the main queue; gives the sink buffer back.
void handleFallbackSinkBuffer(const std::shared_ptr<const SampleBuffer>& sampleBuffer,
                              uint64_t sequenceNumber,
                              const std::shared_ptr<StreamSource>& fallbackSink,
                              const std::shared_ptr<DeviceSource>& device);

} // namespace lmt

// A stream of a camera device, as the camera service publishes it.
//
// The extension creates it with its ExtensionStreamSource (held weakly: the
// source owns the stream, never the other way round) and adds it to one
// ExtensionDevice, which then keeps it. Once the device's provider has started
// in a camera service, the stream's operations reach that service:
//   - send() puts a sample buffer out on an output (source-direction) stream;
//   - consumeSampleBuffer() takes the next buffer a client wrote to a sink stream;
//   - notifyScheduledOutputChanged() tells the service that a sink buffer has
//     been taken, so the writer can reuse it.
// The provider hands each stream its service once, when it starts (a weak
// reference), so a frame reaches the service without climbing the object tree.
// Every member may be called from any thread; none blocks on the service.
#pragma once

#include "platform/cmio/Client.h"
#include "platform/cmio/ExtensionError.h"
#include "platform/foundation/Uuid.h"
#include "platform/media/SampleBuffer.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace lmt {

class CameraService;
class ExtensionDevice;
class ExtensionStreamSource;

// Source streams are read by clients; sink streams are written by them.
enum class StreamDirection : int32_t { source = 0, sink = 1 };

// The clock the stream's time stamps are on: the host clock (HostClock).
enum class StreamClockType { hostTime };

// How a buffer follows the one before it on a stream.
enum class DiscontinuityFlags : uint32_t {
    none = 0,
    unknown = 1u << 0,
    // Buffers were skipped since the one before.
    sampleDropped = 1u << 6,
};

// A sink buffer, by its sequence number, has been taken at a host time.
struct ScheduledOutput {
    uint64_t sequenceNumber = 0;
    uint64_t hostTimeInNanoseconds = 0;
    bool operator==(const ScheduledOutput&) const = default;
};

// The outcome of one consumption: the buffer (none when there is nothing to
// take or on error), its sequence number, how it follows the previous one,
// whether more are waiting, and the error if the consumption failed.
using ConsumeCompletion =
    std::function<void(std::shared_ptr<const SampleBuffer> sampleBuffer, uint64_t sequenceNumber,
                       DiscontinuityFlags discontinuity, bool hasMoreSampleBuffers,
                       std::optional<ExtensionError> error)>;

class ExtensionStream {
public:
    static std::shared_ptr<ExtensionStream> make(std::string localizedName, Uuid streamID,
                                                 StreamDirection direction,
                                                 StreamClockType clockType,
                                                 std::weak_ptr<ExtensionStreamSource> source);
    ExtensionStream(const ExtensionStream&) = delete;
    ExtensionStream& operator=(const ExtensionStream&) = delete;

    const std::string& localizedName() const { return localizedName_; }
    const Uuid& streamID() const { return streamID_; }
    StreamDirection direction() const { return direction_; }
    StreamClockType clockType() const { return clockType_; }
    // The source, while it lives.
    std::shared_ptr<ExtensionStreamSource> source() const { return source_.lock(); }
    // The device the stream was added to, while it lives; none before.
    std::shared_ptr<ExtensionDevice> device() const;

    // Sends a buffer to the clients reading this output stream, stamped with
    // the host time it stands for. Dropped while the provider is not started.
    void send(std::shared_ptr<const SampleBuffer> sampleBuffer, DiscontinuityFlags discontinuity,
              uint64_t hostTimeInNanoseconds);
    // Takes the next buffer that the client wrote to this sink stream. The
    // completion runs exactly once, later, on the service's queue; while the
    // provider is not started it runs at once, here, with an error.
    void consumeSampleBuffer(const Client& client, ConsumeCompletion completion);
    // Dropped while the provider is not started.
    void notifyScheduledOutputChanged(const ScheduledOutput& output);

    // Debug builds: stops the program unless the caller runs on the queue of
    // the service serving the stream (no check before the provider starts).
    void assertOnServiceQueue() const;

private:
    friend class ExtensionDevice;
    friend class ExtensionProvider;
    ExtensionStream(std::string localizedName, Uuid streamID, StreamDirection direction,
                    StreamClockType clockType, std::weak_ptr<ExtensionStreamSource> source);
    // The service of the started provider this stream belongs to, if any.
    std::shared_ptr<CameraService> service() const { return service_.load().lock(); }

    const std::string localizedName_;
    const Uuid streamID_;
    const StreamDirection direction_;
    const StreamClockType clockType_;
    const std::weak_ptr<ExtensionStreamSource> source_;
    // Set once, by ExtensionDevice::addStream, under the object-tree lock.
    std::weak_ptr<ExtensionDevice> device_;
    // Set once, by ExtensionProvider::startService; read on every frame.
    std::atomic<std::weak_ptr<CameraService>> service_;
};

} // namespace lmt

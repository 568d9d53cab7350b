// A camera service inside the process, driven by the caller: it plays the
// operating system for tests and tools.
//
// It calls the provider, device and stream sources on its own serial queue
// (queue()), exactly as a real service would: the caller connects clients,
// starts and stops streams for them (an authorization query, then the start),
// and asks for properties; those calls wait until the queue has run them and
// return the sources' answers. The caller must not make them from inside a
// source call.
//
// The caller also plays the clients' side of the streams: it pushes sample
// buffers into sink streams, for the extension to consume, and reads what the
// extension sent on its output streams and which sink buffers it reported as
// taken (scheduled outputs), with waits for either.
//
// Every member may be called from any thread. The service serves one provider.
#pragma once

#include "platform/cmio/CameraService.h"
#include "platform/cmio/ExtensionProperties.h"
#include "platform/cmio/StreamFormat.h"
#include "platform/foundation/Uuid.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace lmt {

class DispatchQueue;

class InProcessCameraService final : public CameraService {
public:
    // One send on an output stream, as the service received it.
    struct CapturedSend {
        Uuid streamID;
        std::shared_ptr<const SampleBuffer> sampleBuffer;
        DiscontinuityFlags discontinuity = DiscontinuityFlags::none;
        // The host time the sender stamped on it.
        uint64_t hostTimeInNanoseconds = 0;
        // The host time the service received it.
        uint64_t receivedAtNanoseconds = 0;
    };
    // One scheduled-output notice on a sink stream.
    struct RecordedScheduledOutput {
        Uuid streamID;
        ScheduledOutput output;
    };

    static std::shared_ptr<InProcessCameraService> make();
    ~InProcessCameraService() override;

    // The queue on which the sources are called and consumptions complete.
    const std::shared_ptr<DispatchQueue>& queue() const override;
    // The provider being served; none before start.
    std::shared_ptr<ExtensionProvider> provider() const;

    // CameraService. Starting a second provider is a defect of the caller and
    // ends the process.
    void start(const std::shared_ptr<ExtensionProvider>& provider) override;
    void send(const ExtensionStream& stream, std::shared_ptr<const SampleBuffer> sampleBuffer,
              DiscontinuityFlags discontinuity, uint64_t hostTimeInNanoseconds) override;
    // Completes, on the queue, with the stream's oldest pushed buffer, or with
    // no buffer and no error when none is waiting. Fails unless the stream is a
    // sink stream that this client has started.
    void consumeSampleBuffer(const ExtensionStream& stream, const Client& client,
                             ConsumeCompletion completion) override;
    void notifyScheduledOutputChanged(const ExtensionStream& stream,
                                      const ScheduledOutput& output) override;

    // Clients. A client connects once (further calls answer true and ask
    // nothing); false when there is no provider or its source refuses.
    bool connectClient(const Client& client);
    // Stops every stream the client runs, newest first, then disconnects it.
    void disconnectClient(const Client& client);
    // For a connected client that does not run the stream yet: asks the
    // stream source for authorization, then starts the stream. True when the
    // client now runs the stream.
    bool startStream(const Uuid& streamID, const Client& client);
    // For a client that runs the stream: stops it. The client no longer runs
    // the stream afterwards; the answer is the stream source's.
    bool stopStream(const Uuid& streamID, const Client& client);

    // Properties, asked of the sources on the queue. Unknown objects (or
    // sources that are gone) answer the empty set, none or false.
    PropertyKeys availableProviderProperties();
    std::optional<ProviderProperties> providerProperties(const PropertyKeys& keys);
    bool setProviderProperties(const ProviderProperties& properties);
    PropertyKeys availableDeviceProperties(const Uuid& deviceID);
    std::optional<DeviceProperties> deviceProperties(const Uuid& deviceID,
                                                     const PropertyKeys& keys);
    bool setDeviceProperties(const Uuid& deviceID, const DeviceProperties& properties);
    std::vector<std::shared_ptr<const StreamFormat>> streamFormats(const Uuid& streamID);
    PropertyKeys availableStreamProperties(const Uuid& streamID);
    std::optional<StreamProperties> streamProperties(const Uuid& streamID,
                                                     const PropertyKeys& keys);
    bool setStreamProperties(const Uuid& streamID, const StreamProperties& properties);

    // Queues a buffer on a sink stream of the provider, as a writing client
    // would. Returns its sequence number (1, 2, ... per stream); none when the
    // identifier names no sink stream of the provider.
    std::optional<uint64_t> pushSinkBuffer(const Uuid& streamID,
                                           std::shared_ptr<const SampleBuffer> sampleBuffer);
    // Buffers pushed on the stream and not consumed yet.
    size_t pendingSinkBufferCount(const Uuid& streamID) const;

    // Everything sent on any stream so far, in the order received.
    std::vector<CapturedSend> sends() const;
    // True once at least count sends were received; false when the time is up.
    bool waitForSends(size_t count, std::chrono::milliseconds timeout) const;
    // Every scheduled-output notice so far, in the order received.
    std::vector<RecordedScheduledOutput> scheduledOutputs() const;
    bool waitForScheduledOutputs(size_t count, std::chrono::milliseconds timeout) const;

private:
    InProcessCameraService();
    template <typename Result, typename Work> Result onQueue(Work work);

    struct State;
    std::shared_ptr<State> state_;
    std::shared_ptr<DispatchQueue> queue_;
};

} // namespace lmt

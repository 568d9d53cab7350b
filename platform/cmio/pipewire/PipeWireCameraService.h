// The camera service on PipeWire: publishes a provider's streams as PipeWire
// nodes and serves the clients that link to them.
//
// - Each output stream becomes a Video/Source node (OutputNode), each sink
//   stream a Video/Sink node (SinkNode): node.name is the stream identifier,
//   the device's manufacturer, model and transport become node properties.
// - A client is the PipeWire client behind the other end of a link to one of
//   our nodes. When its first link becomes active the provider source is asked
//   to connect it; for every active link the stream source is asked whether the
//   client may start, then to start; when the link goes (the reader stops,
//   exits or is killed) the stream is stopped, and when the client's last link
//   goes it is disconnected. A refused link is destroyed.
// - A sink stream takes one writer at a time: a second writer's link is
//   destroyed as soon as it appears (logged once per writer), and the first
//   writer keeps the sink. PipeWire's client code (0.3.65) keeps stale
//   buffers of such a link, so a sink a second writer touched is made anew
//   (same node.name, new node id) as soon as no writer is linked to it.
// - When a writer goes, its stream is stopped only after the last buffer it
//   wrote has been taken, so a writer that pushes once and leaves at once is
//   still heard.
//
// Threads:
// - PipeWire runs on the connection's loop thread (PipeWireConnection); every
//   PipeWire object is touched with its lock held. That thread never calls the
//   extension: it hands link events to the service's queue.
// - The service's queue (queue()) calls the provider, device and stream
//   sources, one call at a time, and runs every consumption's completion.
// - send, consumeSampleBuffer and notifyScheduledOutputChanged may be called
//   from any thread; they take the loop lock briefly and never wait for the
//   queue or for a reader.
//
// Buffers: see OutputNode (one copy per live frame, none for a re-sent
// fallback frame) and SinkNode (sink frames are read where they lie, held
// until the scheduled-output notice gives them back).
//
// When the PipeWire server goes away, every stream its clients ran is stopped
// and every client disconnected, as if each had left, and the service connects
// again by itself: at once, then after waits that grow to 2 s while PipeWire is
// away (logged once), and publishes the same nodes again. Meanwhile sends are
// dropped and consumptions fail. One provider per service.
#pragma once

#include "platform/cmio/CameraService.h"

#include <cstdint>
#include <memory>
#include <string>

namespace lmt {

class DispatchQueue;

class PipeWireCameraService final : public CameraService {
public:
    // Connects to the user's PipeWire (PIPEWIRE_REMOTE, PIPEWIRE_RUNTIME_DIR or
    // XDG_RUNTIME_DIR, as for any PipeWire client). None, with the reason in
    // error, when it cannot be reached.
    static std::shared_ptr<PipeWireCameraService> connect(std::string& error);
    // Withdraws the nodes and disconnects. Not from the service's queue.
    ~PipeWireCameraService() override;

    // The queue on which the sources are called and consumptions complete.
    const std::shared_ptr<DispatchQueue>& queue() const override;

    // Frames put out on the output streams so far, and frames dropped because
    // no output buffer was free.
    struct Statistics {
        uint64_t framesSent = 0;
        uint64_t framesDropped = 0;
    };
    Statistics statistics() const;

    // CameraService. Starting a second provider is a defect of the caller and
    // ends the process.
    void start(const std::shared_ptr<ExtensionProvider>& provider) override;
    void send(const ExtensionStream& stream, std::shared_ptr<const SampleBuffer> sampleBuffer,
              DiscontinuityFlags discontinuity, uint64_t hostTimeInNanoseconds) override;
    // Completes, on the queue, with the newest buffer the client wrote since the
    // last consumption (older ones go back to the writer unread, and the
    // discontinuity then says sampleDropped). When none is there yet, the
    // consumption waits and completes as soon as one is written; it completes
    // with no buffer and no error when a newer consumption of the stream comes
    // first or the client stops the stream. Fails unless the stream is a
    // sink stream that this client runs.
    void consumeSampleBuffer(const ExtensionStream& stream, const Client& client,
                             ConsumeCompletion completion) override;
    // Gives the sink buffer with that sequence number back to its writer.
    void notifyScheduledOutputChanged(const ExtensionStream& stream,
                                      const ScheduledOutput& output) override;

    struct State;

private:
    PipeWireCameraService(std::shared_ptr<State> state, std::shared_ptr<DispatchQueue> queue);
    // Shared with the work queued on the service's queue.
    std::shared_ptr<State> state_;
    std::shared_ptr<DispatchQueue> queue_;
};

} // namespace lmt

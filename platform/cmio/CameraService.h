// The operating system's side of the camera-extension framework: the service
// that publishes a provider's devices and streams to client processes and
// moves their buffers.
//
// One service is installed per process (setCurrent; by default an
// InProcessCameraService made on first use). ExtensionProvider::startService
// hands the provider to it; from then on the service owns the provider and
// calls the provider, device and stream sources on its own queue, one call at
// a time: clients connecting and disconnecting, property queries, a stream's
// authorization then start for each client, and its stop.
//
// The streams reach the service through send, consumeSampleBuffer and
// notifyScheduledOutputChanged, from any thread (the extension's timer queue,
// or the service's own queue inside a consumption completion). They must not
// block: a consumption's completion runs exactly once, later, on the service's
// queue, never inside the call.
#pragma once

#include "platform/cmio/Client.h"
#include "platform/cmio/ExtensionStream.h"
#include "platform/media/SampleBuffer.h"

#include <cstdint>
#include <memory>

namespace lmt {

class DispatchQueue;
class ExtensionProvider;

class CameraService {
public:
    // The installed service; an InProcessCameraService, made on first use,
    // while none has been installed.
    static std::shared_ptr<CameraService> current();
    // Installs the service that providers started from now on go to; none
    // returns to the default. Providers already started stay where they are.
    static void setCurrent(std::shared_ptr<CameraService> service);

    virtual ~CameraService() = default;

    // The queue on which the service calls the sources and completes
    // consumptions; the same for the service's whole life.
    virtual const std::shared_ptr<DispatchQueue>& queue() const = 0;

    // Called once per provider by ExtensionProvider::startService, on the
    // caller's thread. The provider's devices and streams are complete by then.
    virtual void start(const std::shared_ptr<ExtensionProvider>& provider) = 0;

    // The stream operations of ExtensionStream, for streams of a provider
    // started in this service.
    virtual void send(const ExtensionStream& stream,
                      std::shared_ptr<const SampleBuffer> sampleBuffer,
                      DiscontinuityFlags discontinuity, uint64_t hostTimeInNanoseconds) = 0;
    virtual void consumeSampleBuffer(const ExtensionStream& stream, const Client& client,
                                     ConsumeCompletion completion) = 0;
    virtual void notifyScheduledOutputChanged(const ExtensionStream& stream,
                                              const ScheduledOutput& output) = 0;
};

} // namespace lmt

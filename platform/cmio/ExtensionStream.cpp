/*
 * Forwards a stream's frame operations to the camera service the provider handed it at start. The
 * service is read through an atomic weak pointer, so the per-frame path takes no tree lock. Before
 * start, or once the service is gone, sends and notifications are dropped, and a consumption
 * completes at once with an error. The device back-link is read under the object-tree lock because
 * addStream writes it there.
 */
#include "platform/cmio/ExtensionStream.h"

#include "platform/cmio/CameraService.h"
#include "platform/cmio/ExtensionDevice.h"
#include "platform/cmio/ObjectTreeLock.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/DebugAssert.h"

namespace lmt {

std::shared_ptr<ExtensionStream>
ExtensionStream::make(std::string localizedName, Uuid streamID, StreamDirection direction,
                      StreamClockType clockType, std::weak_ptr<ExtensionStreamSource> source) {
    return std::shared_ptr<ExtensionStream>(new ExtensionStream(
        std::move(localizedName), streamID, direction, clockType, std::move(source)));
}

ExtensionStream::ExtensionStream(std::string localizedName, Uuid streamID,
                                 StreamDirection direction, StreamClockType clockType,
                                 std::weak_ptr<ExtensionStreamSource> source)
    : localizedName_(std::move(localizedName)), streamID_(streamID), direction_(direction),
      clockType_(clockType), source_(std::move(source)) {}

std::shared_ptr<ExtensionDevice> ExtensionStream::device() const {
    std::lock_guard lock(objectTreeMutex());
    // Locked because addStream writes device_ under the same lock.
    return device_.lock();
}

void ExtensionStream::assertOnServiceQueue() const {
    if (!LMT_DEBUG_ASSERTIONS_ACTIVE)
        return;
    // Uses the stream's own service link, so it needs no tree lock; before start the check passes.
    if (std::shared_ptr<CameraService> service = this->service())
        service->queue()->assertCurrent();
}

void ExtensionStream::send(std::shared_ptr<const SampleBuffer> sampleBuffer,
                           DiscontinuityFlags discontinuity, uint64_t hostTimeInNanoseconds) {
    // Without a service, the buffer reference is simply dropped here and no client sees it.
    if (std::shared_ptr<CameraService> service = this->service())
        service->send(*this, std::move(sampleBuffer), discontinuity, hostTimeInNanoseconds);
}

void ExtensionStream::consumeSampleBuffer(const Client& client, ConsumeCompletion completion) {
    // An empty completion has nothing to report to, so the call does nothing at all.
    if (!completion)
        return;
    if (std::shared_ptr<CameraService> service = this->service()) {
        service->consumeSampleBuffer(*this, client, std::move(completion));
        return;
    }
    // Without a service there is no queue to complete on; the caller still
    // gets its one completion.
    completion(
        nullptr, 0, DiscontinuityFlags::none, false,
        ExtensionError{"The stream \"" + localizedName_ + "\" is not served by a camera service."});
}

void ExtensionStream::notifyScheduledOutputChanged(const ScheduledOutput& output) {
    // Dropped without a service, as send is.
    if (std::shared_ptr<CameraService> service = this->service())
        service->notifyScheduledOutputChanged(*this, output);
}

} // namespace lmt

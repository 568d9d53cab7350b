#include "platform/cmio/ExtensionStream.h"

#include "platform/cmio/CameraService.h"
#include "platform/cmio/ExtensionDevice.h"
#include "platform/cmio/ExtensionProvider.h"
#include "platform/cmio/ObjectTreeLock.h"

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
    return device_.lock();
}

std::shared_ptr<CameraService> ExtensionStream::service() const {
    std::lock_guard lock(objectTreeMutex());
    std::shared_ptr<ExtensionDevice> device = device_.lock();
    if (!device)
        return nullptr;
    std::shared_ptr<ExtensionProvider> provider = device->provider_.lock();
    if (!provider)
        return nullptr;
    return provider->service_.lock();
}

void ExtensionStream::send(std::shared_ptr<const SampleBuffer> sampleBuffer,
                           DiscontinuityFlags discontinuity, uint64_t hostTimeInNanoseconds) {
    if (std::shared_ptr<CameraService> service = this->service())
        service->send(*this, std::move(sampleBuffer), discontinuity, hostTimeInNanoseconds);
}

void ExtensionStream::consumeSampleBuffer(const Client& client, ConsumeCompletion completion) {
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
    if (std::shared_ptr<CameraService> service = this->service())
        service->notifyScheduledOutputChanged(*this, output);
}

} // namespace lmt

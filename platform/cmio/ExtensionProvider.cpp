/*
 * Builds the root of the provider–device–stream tree and starts it once in the installed camera
 * service. Devices are added, checked for duplicates and refused after start, all under the shared
 * object-tree lock. startService flips started_ and pushes the service into every stream under
 * that lock, then calls the service outside it. The provider holds the service only weakly, so it
 * reports none once the service is gone.
 */
#include "platform/cmio/ExtensionProvider.h"

#include "platform/cmio/CameraService.h"
#include "platform/cmio/ExtensionDevice.h"
#include "platform/cmio/ExtensionStream.h"
#include "platform/cmio/ObjectTreeLock.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/DebugAssert.h"

namespace lmt {

std::shared_ptr<ExtensionProvider>
ExtensionProvider::make(std::weak_ptr<ExtensionProviderSource> source) {
    return std::shared_ptr<ExtensionProvider>(new ExtensionProvider(std::move(source)));
}

ExtensionProvider::ExtensionProvider(std::weak_ptr<ExtensionProviderSource> source)
    : source_(std::move(source)) {}

void ExtensionProvider::startService(const std::shared_ptr<ExtensionProvider>& provider) {
    // A null provider is ignored, not reported.
    if (!provider)
        return;
    // The service is fetched before the tree lock is taken, so the service mutex is never acquired
    // while that lock is held.
    std::shared_ptr<CameraService> service = CameraService::current();
    {
        std::lock_guard lock(objectTreeMutex());
        // Checking and setting started_ under the lock makes any second or concurrent call return
        // here, so start runs once per provider.
        if (provider->started_)
            return;
        provider->started_ = true;
        provider->service_ = service;
        // Each stream gets the service directly, so its frame operations later load it atomically
        // without this lock; streams added after this point are refused by addStream.
        for (const std::shared_ptr<ExtensionDevice>& device : provider->devices_)
            for (const std::shared_ptr<ExtensionStream>& stream : device->streams_)
                stream->service_.store(service);
    }
    // Called after the lock is released, so start can call devices(), device() or stream(), which
    // take the same lock.
    service->start(provider);
}

std::shared_ptr<CameraService> ExtensionProvider::service() const {
    std::lock_guard lock(objectTreeMutex());
    // Null before start, and after the service has been destroyed, since only a weak link is kept.
    return service_.lock();
}

void ExtensionProvider::assertOnServiceQueue() const {
    if (!LMT_DEBUG_ASSERTIONS_ACTIVE)
        return;
    // Before start there is no service, so the check passes on any thread.
    if (std::shared_ptr<CameraService> service = this->service())
        service->queue()->assertCurrent();
}

std::optional<ExtensionError>
ExtensionProvider::addDevice(const std::shared_ptr<ExtensionDevice>& device) {
    if (!device)
        return ExtensionError{"No device was given to add to the provider."};
    std::lock_guard lock(objectTreeMutex());
    if (started_)
        return ExtensionError{"The provider takes no new devices once it has started."};
    // A device whose former provider has been destroyed is free to join another.
    if (!device->provider_.expired())
        return ExtensionError{"The device \"" + device->localizedName() +
                              "\" already belongs to a provider."};
    // For example, adding a second device with an existing deviceID fails here and leaves devices_
    // unchanged.
    for (const std::shared_ptr<ExtensionDevice>& existing : devices_) {
        if (existing->deviceID() == device->deviceID())
            return ExtensionError{"The provider already has a device with the identifier " +
                                  device->deviceID().uuidString() + "."};
    }
    device->provider_ = weak_from_this();
    devices_.push_back(device);
    return std::nullopt;
}

std::vector<std::shared_ptr<ExtensionDevice>> ExtensionProvider::devices() const {
    std::lock_guard lock(objectTreeMutex());
    // Returns a copy, so callers can walk the list without holding the lock.
    return devices_;
}

std::shared_ptr<ExtensionDevice> ExtensionProvider::device(const Uuid& deviceID) const {
    std::lock_guard lock(objectTreeMutex());
    for (const std::shared_ptr<ExtensionDevice>& device : devices_) {
        if (device->deviceID() == deviceID)
            return device;
    }
    return nullptr;
}

std::shared_ptr<ExtensionStream> ExtensionProvider::stream(const Uuid& streamID) const {
    std::lock_guard lock(objectTreeMutex());
    // Devices are searched in the order added, then their streams. Stream identifiers are unique
    // only per device, so if two devices share one, the stream on the earlier-added device is
    // returned.
    for (const std::shared_ptr<ExtensionDevice>& device : devices_) {
        for (const std::shared_ptr<ExtensionStream>& stream : device->streams_) {
            if (stream->streamID() == streamID)
                return stream;
        }
    }
    return nullptr;
}

} // namespace lmt

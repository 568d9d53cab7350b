/*
 * Builds the device level of the provider–device–stream tree. A device holds its streams strongly
 * and its provider weakly, and each link is read or written under the shared object-tree lock. New
 * streams are checked against the provider's started flag under that same lock, so the device's
 * streams stop changing once startService has handed out the service. Queue assertions climb to
 * the provider, which holds the service.
 */
#include "platform/cmio/ExtensionDevice.h"

#include "platform/cmio/ExtensionProvider.h"
#include "platform/cmio/ExtensionStream.h"
#include "platform/cmio/ObjectTreeLock.h"
#include "platform/foundation/DebugAssert.h"

namespace lmt {

std::shared_ptr<ExtensionDevice>
ExtensionDevice::make(std::string localizedName, Uuid deviceID,
                      std::optional<std::string> legacyDeviceID,
                      std::weak_ptr<ExtensionDeviceSource> source) {
    // make wraps new because the constructor is private and out of reach of std::make_shared.
    return std::shared_ptr<ExtensionDevice>(new ExtensionDevice(
        std::move(localizedName), deviceID, std::move(legacyDeviceID), std::move(source)));
}

ExtensionDevice::ExtensionDevice(std::string localizedName, Uuid deviceID,
                                 std::optional<std::string> legacyDeviceID,
                                 std::weak_ptr<ExtensionDeviceSource> source)
    : localizedName_(std::move(localizedName)), deviceID_(deviceID),
      legacyDeviceID_(std::move(legacyDeviceID)), source_(std::move(source)) {}

std::shared_ptr<ExtensionProvider> ExtensionDevice::provider() const {
    std::lock_guard lock(objectTreeMutex());
    return provider_.lock();
}

std::optional<ExtensionError>
ExtensionDevice::addStream(const std::shared_ptr<ExtensionStream>& stream) {
    // This check needs no lock; it reads only the device's constant name.
    if (!stream)
        return ExtensionError{"No stream was given to add to the device \"" + localizedName_ +
                              "\"."};
    std::lock_guard lock(objectTreeMutex());
    // startService sets started_ and gives each stream its service under this same lock. A stream
    // added concurrently is therefore either refused here or reached by that loop; it never ends
    // up without a service.
    if (std::shared_ptr<ExtensionProvider> provider = provider_.lock();
        provider && provider->started_)
        return ExtensionError{"The device \"" + localizedName_ +
                              "\" takes no new streams once its provider has started."};
    // A stream whose earlier device has been destroyed counts as free again, since its weak link
    // has expired.
    if (!stream->device_.expired())
        return ExtensionError{"The stream \"" + stream->localizedName() +
                              "\" already belongs to a device."};
    // Identifiers are checked only among this device's streams, so two devices may each hold a
    // stream with the same identifier.
    for (const std::shared_ptr<ExtensionStream>& existing : streams_) {
        if (existing->streamID() == stream->streamID())
            return ExtensionError{"The device \"" + localizedName_ +
                                  "\" already has a stream with the identifier " +
                                  stream->streamID().uuidString() + "."};
    }
    // The back-link is weak because the device already keeps the stream; strong links both ways
    // would keep both alive.
    stream->device_ = weak_from_this();
    streams_.push_back(stream);
    return std::nullopt;
}

std::vector<std::shared_ptr<ExtensionStream>> ExtensionDevice::streams() const {
    std::lock_guard lock(objectTreeMutex());
    // Returns a copy, so callers can walk the list without holding the lock.
    return streams_;
}

std::shared_ptr<ExtensionStream> ExtensionDevice::stream(const Uuid& streamID) const {
    std::lock_guard lock(objectTreeMutex());
    for (const std::shared_ptr<ExtensionStream>& stream : streams_) {
        if (stream->streamID() == streamID)
            return stream;
    }
    return nullptr;
}

void ExtensionDevice::assertOnServiceQueue() const {
    // Release builds return here without locking or climbing the tree.
    if (!LMT_DEBUG_ASSERTIONS_ACTIVE)
        return;
    // provider() takes and releases the lock before the provider's own check takes it again, so
    // the lock is never held twice.
    if (std::shared_ptr<ExtensionProvider> provider = this->provider())
        provider->assertOnServiceQueue();
}

} // namespace lmt

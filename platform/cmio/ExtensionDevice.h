// A camera device, as the camera service publishes it.
//
// The extension creates it with its ExtensionDeviceSource (held weakly), adds
// its streams, then adds it to the provider, which keeps it. The device keeps
// its streams. Streams can be added only until the provider starts. Every
// member may be called from any thread.
#pragma once

#include "platform/cmio/ExtensionError.h"
#include "platform/foundation/Uuid.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lmt {

class ExtensionDeviceSource;
class ExtensionProvider;
class ExtensionStream;

class ExtensionDevice : public std::enable_shared_from_this<ExtensionDevice> {
public:
    static std::shared_ptr<ExtensionDevice> make(std::string localizedName, Uuid deviceID,
                                                 std::optional<std::string> legacyDeviceID,
                                                 std::weak_ptr<ExtensionDeviceSource> source);
    ExtensionDevice(const ExtensionDevice&) = delete;
    ExtensionDevice& operator=(const ExtensionDevice&) = delete;

    const std::string& localizedName() const { return localizedName_; }
    const Uuid& deviceID() const { return deviceID_; }
    const std::optional<std::string>& legacyDeviceID() const { return legacyDeviceID_; }
    // The source, while it lives (callers may cast it to their own type).
    std::shared_ptr<ExtensionDeviceSource> source() const { return source_.lock(); }
    // The provider the device was added to, while it lives; none before.
    std::shared_ptr<ExtensionProvider> provider() const;

    // Fails when the stream is missing, already belongs to a device, has the
    // identifier of a stream of this device, or the provider has started.
    [[nodiscard]] std::optional<ExtensionError>
    addStream(const std::shared_ptr<ExtensionStream>& stream);
    // In the order added.
    std::vector<std::shared_ptr<ExtensionStream>> streams() const;
    // The stream with that identifier, if it belongs to this device.
    std::shared_ptr<ExtensionStream> stream(const Uuid& streamID) const;

    // Debug builds: stops the program unless the caller runs on the queue of
    // the service serving the device (no check before the provider starts).
    void assertOnServiceQueue() const;

private:
    friend class ExtensionProvider;
    friend class ExtensionStream;
    ExtensionDevice(std::string localizedName, Uuid deviceID,
                    std::optional<std::string> legacyDeviceID,
                    std::weak_ptr<ExtensionDeviceSource> source);

    const std::string localizedName_;
    const Uuid deviceID_;
    const std::optional<std::string> legacyDeviceID_;
    const std::weak_ptr<ExtensionDeviceSource> source_;
    // Guarded by the object-tree lock.
    std::weak_ptr<ExtensionProvider> provider_;
    std::vector<std::shared_ptr<ExtensionStream>> streams_;
};

} // namespace lmt

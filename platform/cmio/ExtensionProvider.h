// The root of what a camera extension publishes: its devices, served by the
// camera service once started.
//
// The extension creates the provider with its ExtensionProviderSource (held
// weakly) and no queue of its own: the service calls the provider, device and
// stream sources on a queue it chooses. The extension adds its devices, then
// hands the provider to the installed camera service with startService(); the
// service keeps it from then on. Every member may be called from any thread.
#pragma once

#include "platform/cmio/ExtensionError.h"
#include "platform/foundation/Uuid.h"

#include <memory>
#include <optional>
#include <vector>

namespace lmt {

class CameraService;
class ExtensionDevice;
class ExtensionProviderSource;
class ExtensionStream;

class ExtensionProvider : public std::enable_shared_from_this<ExtensionProvider> {
public:
    static std::shared_ptr<ExtensionProvider> make(std::weak_ptr<ExtensionProviderSource> source);
    // Hands the provider to the process's camera service (CameraService::current()),
    // gives each of its streams that service (held weakly), and starts serving its
    // devices. A provider starts once; later calls do nothing.
    static void startService(const std::shared_ptr<ExtensionProvider>& provider);

    ExtensionProvider(const ExtensionProvider&) = delete;
    ExtensionProvider& operator=(const ExtensionProvider&) = delete;

    // The source, while it lives.
    std::shared_ptr<ExtensionProviderSource> source() const { return source_.lock(); }
    // The service the provider was started in, while it lives; none before.
    std::shared_ptr<CameraService> service() const;

    // Fails when the device is missing, already belongs to a provider, has the
    // identifier of a device of this provider, or the provider has started.
    [[nodiscard]] std::optional<ExtensionError>
    addDevice(const std::shared_ptr<ExtensionDevice>& device);
    // In the order added.
    std::vector<std::shared_ptr<ExtensionDevice>> devices() const;
    // The device with that identifier, if it belongs to this provider.
    std::shared_ptr<ExtensionDevice> device(const Uuid& deviceID) const;
    // The stream with that identifier on any device of this provider.
    std::shared_ptr<ExtensionStream> stream(const Uuid& streamID) const;

    // Debug builds: stops the program unless the caller runs on the queue of
    // the service the provider started in (no check before it starts).
    void assertOnServiceQueue() const;

private:
    friend class ExtensionDevice;
    friend class ExtensionStream;
    explicit ExtensionProvider(std::weak_ptr<ExtensionProviderSource> source);

    const std::weak_ptr<ExtensionProviderSource> source_;
    // Guarded by the object-tree lock.
    std::vector<std::shared_ptr<ExtensionDevice>> devices_;
    bool started_ = false;
    std::weak_ptr<CameraService> service_;
};

} // namespace lmt

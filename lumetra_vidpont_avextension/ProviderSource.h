// The root of the camera extension's object tree: the platform provider, the
// one device, and the notification channel with the host application.
//
// Created once, on the main thread, by the program's entry; it lives until the
// process ends. It is the channel's delegate (ExtensionXPCAPI, main thread) and
// the device's delegate (DeviceSourceDelegate, on whatever thread the device is
// on); both hold it weakly. The camera service calls the
// ExtensionProviderSource members on its own queue.
#pragma once

#include "lumetra_vidpont_avextension/DarwinNotificationCommunicationHandler.h"
#include "lumetra_vidpont_avextension/DeviceSourceDelegate.h"
#include "lumetra_vidpont_avextension/ExtensionXPCAPI.h"
#include "platform/cmio/ExtensionProviderSource.h"
#include "platform/media/FormatDescription.h"

#include <memory>

namespace lmt {

class DeviceSource;
class ExtensionProvider;
class ProviderSource;

// Sees every sample buffer just before it goes out on the output stream.
class ProviderSourceDebugDelegate {
public:
    virtual ~ProviderSourceDebugDelegate() = default;
    virtual void
    providerSourceWillSendSampleBuffer(ProviderSource& providerSource,
                                       const std::shared_ptr<const SampleBuffer>& buffer) = 0;
};

class ProviderSource : public ExtensionProviderSource,
                       public ExtensionXPCAPI,
                       public DeviceSourceDelegate,
                       public std::enable_shared_from_this<ProviderSource> {
public:
    // Stops the process when the built-in fallback image is missing or the
    // provider refuses the device.
    static std::shared_ptr<ProviderSource> make(VideoDimensions expectedStreamSize);
    ProviderSource() = delete;

    const std::shared_ptr<ExtensionProvider>& provider() const { return provider_; }
    const std::shared_ptr<DeviceSource>& deviceSource() const { return deviceSource_; }
    DarwinNotificationCommunicationHandler& notificationCommunication() {
        return *notificationCommunication_;
    }
    VideoDimensions expectedStreamSize() const { return expectedStreamSize_; }
    void setDebugDelegate(std::weak_ptr<ProviderSourceDebugDelegate> delegate) {
        debugDelegate_ = std::move(delegate);
    }

    // ExtensionProviderSource
    bool connectClient(const Client& client) override;
    void disconnectClient(const Client& client) override;
    PropertyKeys availableProperties() override;
    ProviderProperties providerProperties(const PropertyKeys& keys) override;
    bool setProviderProperties(const ProviderProperties& properties) override;

    // ExtensionXPCAPI
    void noteUpdatedFallbackImage(const std::vector<uint8_t>& imageData) override;
    void noteUpdatedAlwaysShowTestCardSetting(bool alwaysShowTestCard) override;
    void resetFallbackImage() override;

    // DeviceSourceDelegate
    void noteFrameDeliveryStreamCount(int32_t count) override;
    void noteSinkStreamCount(int32_t count) override;
    void noteFallbackSinkStreamCount(int32_t count) override;
    void noteStartedDeliveringFrames() override;
    void noteStoppedDeliveringFrames() override;
    void noteSinkStreamStarted() override;
    void noteSinkStreamStopped() override;
    void noteFallbackSinkStreamStarted() override;
    void noteFallbackSinkStreamStopped() override;
    void noteReceivedCustomFallbackFrame(const std::optional<std::vector<uint8_t>>& data) override;
    void noteWillSendSampleBuffer(const std::shared_ptr<const SampleBuffer>& buffer) override;

private:
    explicit ProviderSource(VideoDimensions expectedStreamSize);
    void finishCreation();

    std::shared_ptr<ExtensionProvider> provider_;
    std::shared_ptr<DeviceSource> deviceSource_;
    std::weak_ptr<ProviderSourceDebugDelegate> debugDelegate_;
    VideoDimensions expectedStreamSize_;
    std::unique_ptr<DarwinNotificationCommunicationHandler> notificationCommunication_;
};

} // namespace lmt

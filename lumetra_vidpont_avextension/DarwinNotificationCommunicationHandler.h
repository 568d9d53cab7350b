// The extension's end of the notification channel with the host application.
//
// It listens for the host application's requests (ping, and forcing the test
// card on and off), posts the delivery-state announcements, and keeps the custom
// fallback image in the standard user defaults, one slot per stream size.
//
// The provider creates one handler on the main thread and makes itself the
// delegate (held weakly). Requests arrive on the main run loop; the custom image
// is saved and reloaded there too (checked in debug builds).
// setExtensionIsDeliveringFramesToClient may be called from any thread: it only
// posts.
#pragma once

#include "lumetra_vidpont_avextension/ExtensionXPCAPI.h"
#include "platform/media/FormatDescription.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lmt {

class NotifyCenter;

class DarwinNotificationCommunicationHandler {
public:
    explicit DarwinNotificationCommunicationHandler(VideoDimensions expectedStreamSize);
    ~DarwinNotificationCommunicationHandler();
    DarwinNotificationCommunicationHandler(const DarwinNotificationCommunicationHandler&) = delete;
    DarwinNotificationCommunicationHandler&
    operator=(const DarwinNotificationCommunicationHandler&) = delete;

    std::shared_ptr<ExtensionXPCAPI> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<ExtensionXPCAPI> delegate) { delegate_ = std::move(delegate); }

    bool extensionIsDeliveringFramesToClient() const { return delivering_; }
    // Stores the state and posts the matching announcement, every time.
    void setExtensionIsDeliveringFramesToClient(bool delivering);

    // Stores the image under the key for the expected size (none removes it),
    // then reloads it. Bytes equal to the image last loaded change nothing.
    void saveCustomisedFallbackFrameData(const std::optional<std::vector<uint8_t>>& data);
    const std::optional<std::vector<uint8_t>>& customisedFallbackFrameData() const {
        return customisedFallbackFrameData_;
    }
    // Loads the stored image and tells the delegate what it found.
    void reloadCustomisedFallbackFrameData();

    // Posts "webcamClientConnected" or "webcamClientDisconnected" by the state.
    void sendDeliveryStateNotification();

    bool notificationListenerStarted() const { return notificationListenerStarted_; }
    // Acts on one received notification name.
    void handleReceivedNotification(const std::string& name);
    // Registers for the three requests, once.
    void startListeningForNotifications();

    // The user-defaults key of the custom image: "FallbackFrameData<w>x<h>".
    std::string fallbackFrameDataKey() const;

private:
    VideoDimensions expectedStreamSize_;
    std::weak_ptr<ExtensionXPCAPI> delegate_;
    std::atomic<bool> delivering_{false};
    std::optional<std::vector<uint8_t>> customisedFallbackFrameData_;
    std::shared_ptr<NotifyCenter> notificationCenter_;
    bool notificationListenerStarted_ = false;
};

} // namespace lmt

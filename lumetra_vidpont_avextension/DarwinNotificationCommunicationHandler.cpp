/*
 * Bridges the host application's notifications to the delegate and keeps the custom fallback
 * picture in user defaults. Construction loads any stored picture and then registers a C callback,
 * which forwards each received name to handleReceivedNotification; the destructor unregisters.
 * Saving writes or removes the defaults entry and then always reloads, so the cached bytes and the
 * delegate's picture follow what is actually stored. The delivery state is an atomic flag,
 * announced again on every change and every ping.
 */
#include "lumetra_vidpont_avextension/DarwinNotificationCommunicationHandler.h"

#include "lumetra_vidpont_avextension/ModernPluginCommunication.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/notify/NotifyCenter.h"

#include <cstdio>

namespace lmt {
namespace {

// The callback the notify center calls; observer is the handler pointer registered in
// startListeningForNotifications, and a call with no observer or no name is dropped.
void onNotification(NotifyCenter*, void* observer, const char* name, const void*, const void*) {
    if (!observer || !name)
        return;
    static_cast<DarwinNotificationCommunicationHandler*>(observer)->handleReceivedNotification(
        name);
}

} // namespace

DarwinNotificationCommunicationHandler::DarwinNotificationCommunicationHandler(
    VideoDimensions expectedStreamSize)
    : expectedStreamSize_(expectedStreamSize), notificationCenter_(NotifyCenter::darwin()) {
    // No delegate can be set yet at this point, so this only fills the cache and makes no delegate
    // call.
    reloadCustomisedFallbackFrameData();
    startListeningForNotifications();
}

DarwinNotificationCommunicationHandler::~DarwinNotificationCommunicationHandler() {
    if (notificationListenerStarted_) {
        // Removing every observer for this pointer keeps the center from calling onNotification
        // with a destroyed handler.
        notificationCenter_->removeEveryObserver(this);
        notificationListenerStarted_ = false;
    }
}

void DarwinNotificationCommunicationHandler::setExtensionIsDeliveringFramesToClient(
    bool delivering) {
    delivering_ = delivering;
    sendDeliveryStateNotification();
}

std::string DarwinNotificationCommunicationHandler::fallbackFrameDataKey() const {
    // For a 1920x1080 stream the key is "FallbackFrameData1920x1080", so each stream size keeps
    // its own picture.
    return "FallbackFrameData" + std::to_string(expectedStreamSize_.width) + "x" +
           std::to_string(expectedStreamSize_.height);
}

void DarwinNotificationCommunicationHandler::saveCustomisedFallbackFrameData(
    const std::optional<std::vector<uint8_t>>& data) {
    DispatchQueue::main()->assertCurrent();
    // A host application may offer the same picture again and again: the stored
    // one stays as it is, neither written nor decoded again.
    if (data && !data->empty() && data == customisedFallbackFrameData_)
        return;
    auto& defaults = UserDefaults::standard();
    // An empty vector is written as it is; the reload that follows treats it as none and resets
    // the delegate's picture.
    if (data)
        defaults.setData(fallbackFrameDataKey(), *data);
    else
        defaults.removeObject(fallbackFrameDataKey());
    reloadCustomisedFallbackFrameData();
}

void DarwinNotificationCommunicationHandler::reloadCustomisedFallbackFrameData() {
    DispatchQueue::main()->assertCurrent();
    auto data = UserDefaults::standard().data(fallbackFrameDataKey());
    // Stored data of zero bytes is a corrupt entry: treated as none.
    if (!data || data->empty()) {
        customisedFallbackFrameData_.reset();
        if (auto target = delegate())
            target->resetFallbackImage();
        return;
    }
    customisedFallbackFrameData_ = std::move(data);
    if (auto target = delegate())
        target->noteUpdatedFallbackImage(*customisedFallbackFrameData_);
}

void DarwinNotificationCommunicationHandler::sendDeliveryStateNotification() {
    const ExtensionCommand& command = delivering_ ? ExtensionCommand::webcamClientConnected
                                                  : ExtensionCommand::webcamClientDisconnected;
    notificationCenter_->post(command.notificationName(), true);
}

void DarwinNotificationCommunicationHandler::handleReceivedNotification(const std::string& name) {
    DispatchQueue::main()->assertCurrent();
    std::string prefix = ExtensionCommunicationHelpers::ipcPrefix() + ".";
    // Names carrying the "<ipcPrefix>." prefix are compared without it; names without it are
    // compared as received.
    std::string command = name.starts_with(prefix) ? name.substr(prefix.size()) : name;

    if (command == ExtensionCommand::ping.localName) {
        // A ping is answered by posting the current delivery state again.
        sendDeliveryStateNotification();
    } else if (command == ExtensionCommand::enableAlwaysShowTestCard.localName) {
        if (auto target = delegate())
            target->noteUpdatedAlwaysShowTestCardSetting(true);
    } else if (command == ExtensionCommand::disableAlwaysShowTestCard.localName) {
        if (auto target = delegate())
            target->noteUpdatedAlwaysShowTestCardSetting(false);
    } else {
        std::printf("Got unknown notification: %s\n", command.c_str());
        std::fflush(stdout);
    }
}

void DarwinNotificationCommunicationHandler::startListeningForNotifications() {
    if (notificationListenerStarted_)
        return;
    // One registration per command, under the command's full notification name.
    for (const auto* command :
         {&ExtensionCommand::ping, &ExtensionCommand::enableAlwaysShowTestCard,
          &ExtensionCommand::disableAlwaysShowTestCard})
        notificationCenter_->addObserver(this, onNotification, command->notificationName());
    notificationListenerStarted_ = true;
}

} // namespace lmt

// The host application's end of the camera extension's command channel: it
// posts the requests and hears the two announcements, "webcamClientConnected"
// and "webcamClientDisconnected", on the session bus.
//
// Made and used on the main thread, whose run loop delivers what is heard;
// listen() returns when the handler has asked to stop, the time is up, or
// SIGINT or SIGTERM came. Owns its notify center and removes its observers
// when dropped.
#pragma once

#include "platform/notify/DBusNotifyCenter.h"
#include "tools/host_app/CarriedExtension.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace lmt::host {

class Announcements {
public:
    static constexpr const char* connected = "webcamClientConnected";
    static constexpr const char* disconnected = "webcamClientDisconnected";

    // Called on the main thread with the announcement's local name; answers
    // true to stop listening.
    using Handler = std::function<bool(const std::string& localName)>;

    explicit Announcements(const CarriedExtension& extension);
    ~Announcements();
    Announcements(const Announcements&) = delete;
    Announcements& operator=(const Announcements&) = delete;

    // False, with a one-line reason in error, when the session bus is out of
    // reach. Observers are in place when it returns true.
    bool startObserving(Handler handler, std::string& error);
    // Posts "<prefix>.<localName>"; false when the session bus is out of reach.
    bool post(const std::string& localName, std::string& error);
    // Runs the main run loop for up to timeout (zero: no limit). True when the
    // handler asked to stop.
    bool listen(std::chrono::milliseconds timeout);

private:
    static void onNotification(NotifyCenter* center, void* observer, const char* name,
                               const void* object, const void* userInfo);

    CarriedExtension extension_;
    std::unique_ptr<DBusNotifyCenter> center_;
    Handler handler_;
    bool stopped_ = false;
    bool observing_ = false;
};

} // namespace lmt::host

// The Darwin notify center on the D-Bus session bus (sd-bus).
//
// The wire: a posted notification is a signal sent to no one in particular,
// object path /lumetra/Notify, interface lumetra.Notify, member Posted, one
// string argument, the full name. Observing a name adds the match rule
//   type='signal',interface='lumetra.Notify',member='Posted',arg0='<name>'
// so a shell can post too:
//   dbus-send --session --type=signal /lumetra/Notify lumetra.Notify.Posted string:<name>
//
// The session bus is the one in DBUS_SESSION_BUS_ADDRESS, else $XDG_RUNTIME_DIR/bus,
// read when the center is created; all its connections go to that bus.
// When it cannot be reached at creation, the center logs one line and from then
// on does nothing: posts are dropped and observers are never called, so the
// program goes on without its notifications. When it is lost later (the daemon
// ends or restarts), the center logs one line and comes back by itself: each
// listening connection tries to reconnect once a second and then adds every
// registration's match again (notifications posted in between are lost), and a
// post that finds its connection broken makes a new one and sends again; one
// more line is logged when it is back.
//
// Connections, because an sd-bus connection belongs to one thread at a time:
// - posts go out on a connection of their own, behind a mutex, written out
//   before post() returns, so any thread may post and a post never waits for a
//   run loop;
// - each run loop with observers gets its own listening connection, watched by
//   a descriptor source and a timer on that loop, so the bus is read and the
//   callbacks run on that loop's thread. The match rule is in place on the bus
//   when addObserver returns (unless the bus is lost just then): a notification
//   posted after that is heard.
// The threading contract is NotifyCenter's. The center must outlive every
// callback that is running.
#pragma once

#include "platform/notify/NotifyCenter.h"

#include <memory>
#include <string>

namespace lmt {

class DBusNotifyCenter final : public NotifyCenter {
public:
    static constexpr const char* objectPath = "/lumetra/Notify";
    static constexpr const char* interfaceName = "lumetra.Notify";
    static constexpr const char* memberName = "Posted";

    // Connects the posting connection at once; listening connections are made
    // by the first addObserver on each run loop.
    DBusNotifyCenter();
    ~DBusNotifyCenter() override;
    DBusNotifyCenter(const DBusNotifyCenter&) = delete;
    DBusNotifyCenter& operator=(const DBusNotifyCenter&) = delete;

    bool addObserver(void* observer, NotifyCallback callback, const std::string& name) override;
    void removeEveryObserver(void* observer) override;
    void post(const std::string& name, bool deliverImmediately = true) override;

    // False when the session bus could not be reached at creation, and while it
    // is lost.
    bool isConnected() const;

    // The bus match rule for observers of a valid name.
    static std::string matchRule(const std::string& name);

    struct State;

private:
    std::shared_ptr<State> state_;
};

} // namespace lmt

// System-wide notifications that carry only a name, in the manner of the Darwin
// notify center: any process posts a name; every process that observes that name
// hears it. Nothing else travels with a notification (no object, no user info),
// and a notification posted while nobody observes its name is lost.
//
// Contract, for every center:
// - Any thread may call every member.
// - An observer is delivered on the run loop of the thread that registered it
//   (RunLoop::current() at addObserver), while that loop runs in any common mode.
//   Delivery never happens inside post(), not even for an observer of the posting
//   thread: it comes on a later turn of the observer's run loop.
// - The center does not own the observer pointer; it only hands it back to the
//   callback. After removeEveryObserver(observer) returns, no callback for that
//   observer starts any more. A callback already running on another thread may
//   still finish, so an owner that removes itself while being destroyed does so
//   from its observers' run-loop thread.
// - Observers are removed before their thread (and so their run loop) ends.
// - Processes here are never suspended, so every notification is delivered at
//   once; deliverImmediately is kept for callers written against the Darwin
//   center and recorded by the in-process center.
//
// Names are non-empty UTF-8 text of at most maxNameLength bytes without an
// apostrophe or a backslash (neither can be written safely into the bus's match
// rules). Other names are refused: addObserver answers false, post drops them.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace lmt {

class NotifyCenter;

// Called on the observer's run loop. name is the posted name (never null from
// these centers, but callers written for the Darwin center check it); object
// and userInfo are always null, as the Darwin center carries neither.
using NotifyCallback = void (*)(NotifyCenter* center, void* observer, const char* name,
                                const void* object, const void* userInfo);

class NotifyCenter {
public:
    static constexpr size_t maxNameLength = 512;

    virtual ~NotifyCenter();

    // Registers observer for name on the calling thread's run loop. False when
    // the name is refused or the center cannot observe (no session bus).
    virtual bool addObserver(void* observer, NotifyCallback callback, const std::string& name) = 0;
    // Removes every registration of observer, for every name and run loop.
    virtual void removeEveryObserver(void* observer) = 0;
    // Posts name to every observer of every process.
    virtual void post(const std::string& name, bool deliverImmediately = true) = 0;

    static bool isValidName(std::string_view name);

    // The process's Darwin center: a DBusNotifyCenter on the session bus, made on
    // first use, unless a test has put another center in its place.
    static std::shared_ptr<NotifyCenter> darwin();
    // Replaces the process's Darwin center (tests); null goes back to the default.
    static void setDarwin(std::shared_ptr<NotifyCenter> center);
};

} // namespace lmt

#include "platform/notify/DBusNotifyCenter.h"

#include "platform/foundation/SystemLog.h"
#include "platform/runloop/RunLoop.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <poll.h>
#include <string_view>
#include <sys/epoll.h>
#include <systemd/sd-bus.h>
#include <vector>

namespace lmt {
namespace {

struct BusCloser {
    void operator()(sd_bus* bus) const { sd_bus_close_unref(bus); }
};
using Bus = std::unique_ptr<sd_bus, BusCloser>;

// Where the session bus is, as the D-Bus tools look for it: the address in
// DBUS_SESSION_BUS_ADDRESS, else the socket "bus" in XDG_RUNTIME_DIR. Empty
// when neither is set.
std::string sessionBusAddress() {
    if (const char* address = getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address)
        return address;
    const char* runtime = getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime)
        return {};
    std::string address = "unix:path=";
    for (const char* c = runtime; *c; ++c) {
        if (isalnum(static_cast<unsigned char>(*c)) || strchr("-_/.\\*", *c)) {
            address += *c;
        } else {
            char escaped[4];
            snprintf(escaped, sizeof(escaped), "%%%02x", static_cast<unsigned char>(*c));
            address += escaped;
        }
    }
    return address + "/bus";
}

// The address without the "guid=" key of each of its transports
// ("method:key=value,key=value;method:...").
std::string withoutGuid(const std::string& address) {
    auto split = [](std::string_view text, char separator) {
        std::vector<std::string_view> pieces;
        for (size_t end; (end = text.find(separator)) != std::string_view::npos;) {
            pieces.push_back(text.substr(0, end));
            text.remove_prefix(end + 1);
        }
        pieces.push_back(text);
        return pieces;
    };
    std::string result;
    for (std::string_view transport : split(address, ';')) {
        if (!result.empty())
            result += ';';
        bool first = true;
        for (std::string_view piece : split(transport, ',')) {
            if (piece.starts_with("guid="))
                continue;
            if (!first)
                result += ',';
            result += piece;
            first = false;
        }
    }
    return result;
}

// A new client connection to the bus at address; none, with the sd-bus error,
// when it cannot be made.
Bus openBus(const std::string& address, int& error) {
    sd_bus* bus = nullptr;
    error = sd_bus_new(&bus);
    if (error < 0)
        return nullptr;
    Bus owned(bus);
    if (address.empty())
        error = -ENOMEDIUM;
    if (error >= 0)
        error = sd_bus_set_address(bus, address.c_str());
    if (error >= 0)
        error = sd_bus_set_bus_client(bus, 1);
    if (error >= 0)
        error = sd_bus_start(bus);
    if (error < 0)
        return nullptr;
    return owned;
}

class Listener;

constexpr auto reconnectInterval = std::chrono::seconds(1);

} // namespace

struct DBusNotifyCenter::State {
    explicit State(NotifyCenter* owner)
        : center(owner), address(sessionBusAddress()), reconnectAddress(withoutGuid(address)) {}

    std::string reason(int error) const {
        return address.empty() ? "neither DBUS_SESSION_BUS_ADDRESS nor XDG_RUNTIME_DIR is set"
                               : address + ": " + strerror(-error);
    }

    // The bus could not be reached at the center's creation: it is off for good.
    void fail(const char* what, int error) {
        if (failed.exchange(true))
            return;
        SystemLog::write(std::string("Darwin notify center: ") + what + " (" + reason(error) +
                         "); notifications are off");
    }

    // A connection was lost; logged once until the center is back on the bus.
    void noteLost(int error) {
        if (!lost.exchange(true))
            SystemLog::write("Darwin notify center: lost the session bus (" + reason(error) +
                             "); reconnecting");
    }
    void noteBack() {
        if (lost.exchange(false))
            SystemLog::write("Darwin notify center: back on the session bus " + address);
    }

    NotifyCenter* const center;
    // Every connection of the center goes to the bus found at its creation.
    const std::string address;
    // The same, for connections made after a loss: a restarted daemon has a
    // new identity, so the one the address may pin is left out.
    const std::string reconnectAddress;
    std::atomic<bool> failed{false};
    std::atomic<bool> lost{false};

    std::mutex sendMutex;
    Bus sendBus;

    std::mutex listenersMutex;
    std::map<RunLoop*, std::shared_ptr<Listener>> listeners;
    uint64_t nextId = 1;
};

namespace {

// One listening connection, read on one run loop. Its mutex guards the
// connection and the registrations: the loop's thread reads the bus, while
// observers may be removed from any thread.
class Listener : public std::enable_shared_from_this<Listener> {
public:
    struct Registration {
        uint64_t id;
        void* observer;
        NotifyCallback callback;
        std::string name;
    };

    Listener(RunLoop& runLoop, std::weak_ptr<DBusNotifyCenter::State> center)
        : runLoop_(runLoop), center_(std::move(center)) {}

    ~Listener() { close(); }

    // Made on the bus (false when it cannot be reached), or waiting to
    // reconnect to it.
    bool connect(Bus bus) {
        std::lock_guard lock(mutex_);
        if (bus) {
            bus_ = std::move(bus);
            return true;
        }
        scheduleReconnectLocked();
        return false;
    }

    // Registers one observer, adding the bus match for its name if it is new.
    // Answers the sd-bus error when the bus refused the match. While the bus is
    // lost the registration waits for the reconnection, which adds its match.
    int add(Registration registration) {
        std::lock_guard lock(mutex_);
        if (bus_ && !matches_.count(registration.name)) {
            int error = addMatchLocked(registration.name);
            if (error < 0 && sd_bus_is_open(bus_.get()) > 0) {
                updateWatchLocked();
                return error;
            }
            if (error < 0) {
                loseConnectionLocked(error);
                registrations_.push_back(std::move(registration));
                return 0;
            }
        }
        registrations_.push_back(std::move(registration));
        if (!bus_)
            return 0;
        // The call above may have queued messages that arrived while it waited:
        // the watch sees them through the bus's timeout.
        updateWatchLocked();
        return 0;
    }

    // Removes observer's registrations and the matches no one needs any more.
    // Answers how many registrations are left.
    size_t remove(void* observer) {
        std::lock_guard lock(mutex_);
        std::erase_if(registrations_,
                      [observer](const Registration& r) { return r.observer == observer; });
        for (auto match = matches_.begin(); match != matches_.end();) {
            bool used = std::any_of(registrations_.begin(), registrations_.end(),
                                    [&](const Registration& r) { return r.name == match->first; });
            if (used) {
                ++match;
                continue;
            }
            sd_bus_slot_unref(match->second);
            match = matches_.erase(match);
        }
        if (bus_) {
            sd_bus_flush(bus_.get());
            updateWatchLocked();
        }
        return registrations_.size();
    }

    // Stops watching and closes the connection for good; the daemon drops its
    // matches.
    void close() {
        std::lock_guard lock(mutex_);
        closed_ = true;
        if (reconnectTimer_)
            reconnectTimer_->invalidate();
        reconnectTimer_.reset();
        dropConnectionLocked();
    }

    bool isOpen() {
        std::lock_guard lock(mutex_);
        return bus_ && sd_bus_is_open(bus_.get()) > 0;
    }

    size_t registrationCount() {
        std::lock_guard lock(mutex_);
        return registrations_.size();
    }

private:
    static int onPosted(sd_bus_message* message, void* userdata, sd_bus_error*) {
        const char* name = nullptr;
        if (sd_bus_message_read(message, "s", &name) > 0 && name)
            static_cast<Listener*>(userdata)->received_.emplace_back(name);
        return 0;
    }

    // On the run loop's thread: reads and dispatches everything the connection
    // holds, then calls the observers of each name heard, without the lock.
    void process() {
        auto center = center_.lock();
        if (!center)
            return;
        std::vector<std::string> heard;
        int error = 0;
        {
            std::lock_guard lock(mutex_);
            if (!bus_)
                return;
            int result;
            while ((result = sd_bus_process(bus_.get(), nullptr)) > 0) {
            }
            if (result < 0)
                error = result;
            else if (sd_bus_is_open(bus_.get()) <= 0)
                error = -ECONNRESET;
            heard.swap(received_);
            if (error < 0)
                loseConnectionLocked(error);
            else
                updateWatchLocked();
        }
        for (const auto& name : heard)
            deliver(*center, name);
    }

    int addMatchLocked(const std::string& name) {
        sd_bus_slot* slot = nullptr;
        std::string rule = DBusNotifyCenter::matchRule(name);
        int error = sd_bus_add_match(bus_.get(), &slot, rule.c_str(), &Listener::onPosted, this);
        if (error >= 0)
            matches_[name] = slot;
        return error;
    }

    // The bus went away (the daemon ended, or restarted): drop the connection,
    // keep the registrations, and try to come back every reconnectInterval.
    void loseConnectionLocked(int error) {
        dropConnectionLocked();
        if (auto center = center_.lock())
            center->noteLost(error);
        scheduleReconnectLocked();
    }

    void scheduleReconnectLocked() {
        if (closed_ || reconnectTimer_)
            return;
        std::weak_ptr<Listener> weak = weak_from_this();
        reconnectTimer_ = RunLoopTimer::make(RunLoopTimer::Clock::now() + reconnectInterval,
                                             reconnectInterval, [weak](RunLoopTimer&) {
                                                 if (auto self = weak.lock())
                                                     self->reconnect();
                                             });
        runLoop_.addTimer(reconnectTimer_, RunLoop::commonModes);
    }

    // On the run loop's thread: a new connection with every registration's
    // match, or another try later.
    void reconnect() {
        auto center = center_.lock();
        if (!center)
            return;
        int error = 0;
        Bus bus = openBus(center->reconnectAddress, error);
        if (!bus)
            return;
        std::lock_guard lock(mutex_);
        if (closed_ || bus_)
            return;
        bus_ = std::move(bus);
        for (const auto& registration : registrations_) {
            if (!matches_.count(registration.name) && addMatchLocked(registration.name) < 0) {
                dropConnectionLocked();
                return;
            }
        }
        reconnectTimer_->invalidate();
        reconnectTimer_.reset();
        updateWatchLocked();
        center->noteBack();
    }

    // Each observer of name is looked up again just before its call, so one
    // removed by an earlier callback is not called.
    void deliver(DBusNotifyCenter::State& center, const std::string& name) {
        std::vector<uint64_t> ids;
        {
            std::lock_guard lock(mutex_);
            for (const auto& registration : registrations_) {
                if (registration.name == name)
                    ids.push_back(registration.id);
            }
        }
        for (uint64_t id : ids) {
            void* observer = nullptr;
            NotifyCallback callback = nullptr;
            {
                std::lock_guard lock(mutex_);
                auto found = std::find_if(registrations_.begin(), registrations_.end(),
                                          [id](const Registration& r) { return r.id == id; });
                if (found == registrations_.end())
                    continue;
                observer = found->observer;
                callback = found->callback;
            }
            if (center.failed)
                return;
            callback(center.center, observer, name.c_str(), nullptr, nullptr);
        }
    }

    // Follows what the connection asks for after every use: the descriptor
    // events it waits for and the time by which it must be processed (zero
    // when it already holds unread messages).
    void updateWatchLocked() {
        int wanted = sd_bus_get_events(bus_.get());
        if (wanted < 0)
            return; // closing: the descriptor's hang-up brings process() to notice
        uint32_t events = EPOLLIN;
        if (wanted & POLLOUT)
            events |= EPOLLOUT;
        if (source_ && events != sourceEvents_) {
            source_->setDescriptorEvents(events);
            sourceEvents_ = events;
        }
        if (!source_) {
            std::weak_ptr<Listener> weak = weak_from_this();
            source_ =
                RunLoopSource::makeDescriptor(sd_bus_get_fd(bus_.get()), events, [weak](uint32_t) {
                    if (auto self = weak.lock())
                        self->process();
                });
            sourceEvents_ = events;
            runLoop_.addSource(source_, RunLoop::commonModes);
        }

        uint64_t deadline = UINT64_MAX;
        if (sd_bus_get_timeout(bus_.get(), &deadline) <= 0)
            deadline = UINT64_MAX;
        if (timer_ && timer_->isValid() && deadline == timerDeadline_)
            return;
        if (timer_)
            timer_->invalidate();
        timer_.reset();
        if (deadline == UINT64_MAX)
            return;
        std::weak_ptr<Listener> weak = weak_from_this();
        // The bus's deadlines are on CLOCK_MONOTONIC, which is the steady clock.
        RunLoopTimer::Clock::time_point fireDate{std::chrono::microseconds(deadline)};
        timer_ = RunLoopTimer::make(fireDate, std::chrono::nanoseconds(0), [weak](RunLoopTimer&) {
            if (auto self = weak.lock())
                self->process();
        });
        timerDeadline_ = deadline;
        runLoop_.addTimer(timer_, RunLoop::commonModes);
    }

    void dropConnectionLocked() {
        if (source_)
            source_->invalidate();
        source_.reset();
        if (timer_)
            timer_->invalidate();
        timer_.reset();
        if (bus_)
            sd_bus_close(bus_.get());
        for (auto& [name, slot] : matches_)
            sd_bus_slot_unref(slot);
        matches_.clear();
        bus_.reset();
    }

    RunLoop& runLoop_;
    std::mutex mutex_;
    Bus bus_;
    std::weak_ptr<DBusNotifyCenter::State> center_;
    std::map<std::string, sd_bus_slot*> matches_;
    std::vector<Registration> registrations_;
    std::vector<std::string> received_;
    std::shared_ptr<RunLoopSource> source_;
    uint32_t sourceEvents_ = 0;
    std::shared_ptr<RunLoopTimer> timer_;
    uint64_t timerDeadline_ = UINT64_MAX;
    std::shared_ptr<RunLoopTimer> reconnectTimer_;
    bool closed_ = false;
};

} // namespace

DBusNotifyCenter::DBusNotifyCenter() : state_(std::make_shared<State>(this)) {
    int error = 0;
    state_->sendBus = openBus(state_->address, error);
    if (!state_->sendBus)
        state_->fail("cannot reach the session bus", error);
}

DBusNotifyCenter::~DBusNotifyCenter() {
    std::map<RunLoop*, std::shared_ptr<Listener>> listeners;
    {
        std::lock_guard lock(state_->listenersMutex);
        listeners.swap(state_->listeners);
    }
    for (auto& [runLoop, listener] : listeners)
        listener->close();
    std::lock_guard lock(state_->sendMutex);
    state_->sendBus.reset();
}

bool DBusNotifyCenter::isConnected() const {
    return !state_->failed && !state_->lost;
}

std::string DBusNotifyCenter::matchRule(const std::string& name) {
    return std::string("type='signal',interface='") + interfaceName + "',member='" + memberName +
           "',arg0='" + name + "'";
}

bool DBusNotifyCenter::addObserver(void* observer, NotifyCallback callback,
                                   const std::string& name) {
    if (!callback || !isValidName(name) || state_->failed)
        return false;
    RunLoop& runLoop = RunLoop::current();
    std::lock_guard lock(state_->listenersMutex);
    auto& listener = state_->listeners[&runLoop];
    if (!listener) {
        int error = 0;
        listener = std::make_shared<Listener>(runLoop, state_);
        if (!listener->connect(openBus(state_->address, error)))
            state_->noteLost(error);
    }
    int error = listener->add({state_->nextId++, observer, callback, name});
    if (error >= 0)
        return true;
    if (listener->registrationCount() == 0) {
        listener->close();
        state_->listeners.erase(&runLoop);
    }
    SystemLog::write("Darwin notify center: the session bus refused to watch " + name + " (" +
                     strerror(-error) + ")");
    return false;
}

void DBusNotifyCenter::removeEveryObserver(void* observer) {
    std::lock_guard lock(state_->listenersMutex);
    for (auto entry = state_->listeners.begin(); entry != state_->listeners.end();) {
        if (entry->second->remove(observer) > 0) {
            ++entry;
            continue;
        }
        entry->second->close();
        entry = state_->listeners.erase(entry);
    }
}

namespace {

// Sends one signal and reads what came back; the sd-bus error, if any.
int emit(sd_bus* bus, const std::string& name) {
    int error =
        sd_bus_emit_signal(bus, DBusNotifyCenter::objectPath, DBusNotifyCenter::interfaceName,
                           DBusNotifyCenter::memberName, "s", name.c_str());
    if (error >= 0)
        error = sd_bus_flush(bus);
    // Nothing is expected here but the daemon's greeting; read it so it does not
    // pile up, and so a lost connection is noticed.
    while (error >= 0 && (error = sd_bus_process(bus, nullptr)) > 0) {
    }
    return error;
}

} // namespace

void DBusNotifyCenter::post(const std::string& name, bool) {
    if (!isValidName(name) || state_->failed)
        return;
    std::lock_guard lock(state_->sendMutex);
    // A connection found broken is made anew, once: the bus may have restarted
    // since the last post.
    int error = state_->sendBus ? emit(state_->sendBus.get(), name) : -ENOTCONN;
    if (error < 0) {
        state_->sendBus = openBus(state_->reconnectAddress, error);
        if (state_->sendBus)
            error = emit(state_->sendBus.get(), name);
        if (error >= 0)
            state_->noteBack();
    }
    if (error < 0) {
        state_->sendBus.reset();
        state_->noteLost(error);
    }
}

} // namespace lmt

/*
 * Connects the host application to the extension's notification channel on the session bus. The
 * handler from startObserving receives names with the extension's prefix removed; answering true
 * sets stopped_ and stops the run loop, which ends listen(). listen() also ends when its deadline
 * passes or when SIGINT or SIGTERM arrives through a signalfd watched on the main run loop.
 */
#include "tools/host_app/Announcements.h"

#include "platform/runloop/RunLoop.h"

#include <csignal>
#include <sys/epoll.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace lmt::host {
namespace {

constexpr const char* busUnreachable =
    "the session bus is out of reach (is DBUS_SESSION_BUS_ADDRESS set?)";

// Set on the main thread when SIGINT or SIGTERM came.
bool terminated = false;

// SIGINT and SIGTERM end listen() instead of the process. The descriptor lives
// as long as the process.
void stopOnTerminationSignals() {
    // Static, so the signals are blocked and watched only once however often listen() is called.
    static std::shared_ptr<RunLoopSource> source;
    if (source)
        return;
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    // The signals must be blocked before they can be read from the signalfd; otherwise their
    // default action would end the process.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    int fd = signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK);
    source = RunLoopSource::makeDescriptor(fd, EPOLLIN, [fd](uint32_t) {
        signalfd_siginfo info{};
        // The descriptor is non-blocking, so the loop drains every pending signal and stops when
        // read fails.
        while (read(fd, &info, sizeof(info)) == sizeof(info))
            terminated = true;
        RunLoop::current().stop();
    });
    RunLoop::main().addSource(source, RunLoop::commonModes);
}

} // namespace

Announcements::Announcements(const CarriedExtension& extension)
    : extension_(extension), center_(std::make_unique<DBusNotifyCenter>()) {}

Announcements::~Announcements() {
    if (observing_)
        center_->removeEveryObserver(this);
}

void Announcements::onNotification(NotifyCenter*, void* observer, const char* name, const void*,
                                   const void*) {
    auto* self = static_cast<Announcements*>(observer);
    if (!self || !name)
        return;
    std::string text = name;
    std::string prefix = self->extension_.ipcPrefix + ".";
    // Names without the prefix reach the handler whole.
    if (text.starts_with(prefix))
        text.erase(0, prefix.size());
    if (self->handler_ && self->handler_(text)) {
        self->stopped_ = true;
        RunLoop::current().stop();
    }
}

bool Announcements::startObserving(Handler handler, std::string& error) {
    handler_ = std::move(handler);
    bool ok = center_->isConnected();
    for (const char* name : {connected, disconnected}) {
        // ok short-circuits, so no further observers are added after the first failure. observing_
        // is set even then, so the destructor removes whatever was added.
        ok = ok && center_->addObserver(this, onNotification, extension_.notificationName(name));
    }
    observing_ = true;
    if (!ok)
        error = busUnreachable;
    return ok;
}

bool Announcements::post(const std::string& localName, std::string& error) {
    if (!center_->isConnected()) {
        error = busUnreachable;
        return false;
    }
    center_->post(extension_.notificationName(localName));
    // The connection is checked again so that losing the bus during the post counts as a failure.
    if (!center_->isConnected()) {
        error = busUnreachable;
        return false;
    }
    return true;
}

bool Announcements::listen(std::chrono::milliseconds timeout) {
    stopOnTerminationSignals();
    using Clock = std::chrono::steady_clock;
    // A zero or negative timeout means no deadline; the loop then runs in 24-hour slices and
    // re-checks the flags after each return.
    auto end = timeout.count() > 0 ? Clock::now() + timeout : Clock::time_point::max();
    while (!stopped_ && !terminated) {
        auto remaining = end == Clock::time_point::max()
                             ? std::chrono::nanoseconds(std::chrono::hours(24))
                             : end - Clock::now();
        if (remaining <= Clock::duration::zero())
            break;
        RunLoop::main().runInMode(RunLoop::defaultMode, remaining);
    }
    // Ending by signal or timeout returns false; only the handler's request gives true.
    return stopped_;
}

} // namespace lmt::host

#include "platform/cmio/pipewire/PipeWireConnection.h"

#include "platform/foundation/DebugAssert.h"
#include "platform/foundation/SystemLog.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <pipewire/pipewire.h>

namespace lmt {

struct PipeWireConnection::Listener {
    LostHandler lost;
    pw_thread_loop* loop = nullptr;
    bool reportedLoss = false;
    // A reconnection's round trip in progress: its sequence number, and
    // whether the server answered it or went away first.
    bool confirming = false;
    int confirmSequence = 0;
    bool answered = false;
    spa_hook hook{};
};

namespace {

void onCoreError(void* data, uint32_t id, int, int res, const char* message) {
    auto* listener = static_cast<PipeWireConnection::Listener*>(data);
    std::string reason = message && *message ? message : strerror(-res);
    // Errors on other objects are races the watchers expect (a link gone
    // before it could be bound); streams report their own failures.
    if (id != PW_ID_CORE)
        return;
    // EPIPE on the core: the server went away. Anything else is about one
    // request and leaves the connection up.
    // (ENOENT: a proxy dropped after its object was gone, as the watchers do.)
    if (res != -EPIPE) {
        if (res != -ENOENT)
            SystemLog::write("Camera service: PipeWire refused a request: " + reason);
        return;
    }
    if (listener->reportedLoss)
        return;
    listener->reportedLoss = true;
    // Lost before a reconnection was confirmed: that reconnection fails, and
    // the loss of the previous core was told already.
    if (listener->confirming) {
        pw_thread_loop_signal(listener->loop, false);
        return;
    }
    if (listener->lost)
        listener->lost(reason);
}

void onCoreDone(void* data, uint32_t id, int sequence) {
    auto* listener = static_cast<PipeWireConnection::Listener*>(data);
    if (id != PW_ID_CORE || !listener->confirming || sequence != listener->confirmSequence)
        return;
    listener->answered = true;
    pw_thread_loop_signal(listener->loop, false);
}

const pw_core_events coreEvents = [] {
    pw_core_events events{};
    events.version = PW_VERSION_CORE_EVENTS;
    events.done = onCoreDone;
    events.error = onCoreError;
    return events;
}();

} // namespace

std::unique_ptr<PipeWireConnection> PipeWireConnection::connect(LostHandler lost,
                                                                std::string& error) {
    static std::once_flag initialized;
    std::call_once(initialized, [] { pw_init(nullptr, nullptr); });

    std::unique_ptr<PipeWireConnection> connection(new PipeWireConnection());
    connection->loop_ = pw_thread_loop_new("lmt-pipewire", nullptr);
    if (!connection->loop_) {
        error = std::string("cannot make the PipeWire loop (") + strerror(errno) + ")";
        return nullptr;
    }
    connection->context_ = pw_context_new(pw_thread_loop_get_loop(connection->loop_), nullptr, 0);
    if (!connection->context_) {
        error = std::string("cannot make a PipeWire context (") + strerror(errno) + ")";
        return nullptr;
    }
    if (pw_thread_loop_start(connection->loop_) < 0) {
        error = "cannot start the PipeWire loop thread";
        return nullptr;
    }
    Lock lock(*connection);
    connection->listener_ = std::make_unique<Listener>();
    connection->listener_->lost = std::move(lost);
    connection->listener_->loop = connection->loop_;
    if (!connection->connectCore(error))
        return nullptr;
    return connection;
}

bool PipeWireConnection::connectCore(std::string& error) {
    core_ = pw_context_connect(context_, nullptr, 0);
    if (!core_) {
        error = std::string("cannot connect to PipeWire (") + strerror(errno) + ")";
        return false;
    }
    listener_->reportedLoss = false;
    listener_->hook = {};
    pw_core_add_listener(core_, &listener_->hook, &coreEvents, listener_.get());
    return true;
}

pw_core* PipeWireConnection::core() const {
    assertLocked();
    return core_;
}

bool PipeWireConnection::reconnect(std::string& error) {
    assertLocked();
    LMT_DEBUG_ASSERT(!pw_thread_loop_in_thread(loop_));
    dropCore();
    if (!connectCore(error))
        return false;
    // A server on its way out may still accept a connection (its listening
    // socket closes last); only one that answers a round trip serves.
    listener_->confirming = true;
    listener_->answered = false;
    listener_->confirmSequence = pw_core_sync(core_, PW_ID_CORE, 0);
    // The wait lets the lock go: other threads may take it meanwhile.
    LMT_DEBUG_ASSERT(lockDepth_ == 1);
    lockDepth_ = 0;
    lockHolder_.store(std::thread::id(), std::memory_order_relaxed);
    auto deadline = std::chrono::steady_clock::now() + confirmTimeout;
    while (!listener_->answered && !listener_->reportedLoss &&
           std::chrono::steady_clock::now() < deadline)
        pw_thread_loop_timed_wait(loop_, 1);
    lockDepth_ = 1;
    lockHolder_.store(std::this_thread::get_id(), std::memory_order_relaxed);
    listener_->confirming = false;
    if (listener_->answered)
        return true;
    error = listener_->reportedLoss ? "the server went away as it was reached"
                                    : "the server did not answer";
    dropCore();
    return false;
}

void PipeWireConnection::dropCore() {
    if (!core_)
        return;
    spa_hook_remove(&listener_->hook);
    pw_core_disconnect(core_);
    core_ = nullptr;
}

PipeWireConnection::~PipeWireConnection() {
    if (loop_) {
        pw_thread_loop_lock(loop_);
        if (core_) {
            spa_hook_remove(&listener_->hook);
            pw_core_disconnect(core_);
        }
        pw_thread_loop_unlock(loop_);
        pw_thread_loop_stop(loop_);
    }
    if (context_)
        pw_context_destroy(context_);
    if (loop_)
        pw_thread_loop_destroy(loop_);
}

PipeWireConnection::Lock::Lock(const PipeWireConnection& connection) : connection_(connection) {
    pw_thread_loop_lock(connection_.loop_);
    if (connection_.lockDepth_++ == 0)
        connection_.lockHolder_.store(std::this_thread::get_id(), std::memory_order_relaxed);
}

PipeWireConnection::Lock::~Lock() {
    if (--connection_.lockDepth_ == 0)
        connection_.lockHolder_.store(std::thread::id(), std::memory_order_relaxed);
    pw_thread_loop_unlock(connection_.loop_);
}

void PipeWireConnection::assertLocked() const {
    LMT_DEBUG_ASSERT(pw_thread_loop_in_thread(loop_) ||
                     lockHolder_.load(std::memory_order_relaxed) == std::this_thread::get_id());
}

} // namespace lmt

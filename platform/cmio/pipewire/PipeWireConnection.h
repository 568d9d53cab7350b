// One connection to the user's PipeWire: a context and its core on a
// pw_thread_loop of their own.
//
// The service makes it at start-up (connect) and keeps it for its life. Every
// PipeWire object made on the core is touched only while the thread-loop lock
// is held (Lock); the loop thread holds it whenever it runs a PipeWire event, so
// event handlers need no lock of their own. The lock is recursive. Members
// that promise to run under the lock check it with assertLocked().
//
// When the PipeWire server goes away the connection calls its lost handler
// once, on the loop thread, with the lock held; the handler must only hand the
// news on (for example queue it), never reconnect or destroy the connection
// there. reconnect() then makes a new core on the same loop and context (the
// lock stays the same lock), as often as it takes; the lost handler is called
// again once the new core is lost in turn.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

struct pw_context;
struct pw_core;
struct pw_thread_loop;

namespace lmt {

class PipeWireConnection {
public:
    using LostHandler = std::function<void(const std::string& reason)>;

    // Connects to the server named by PIPEWIRE_REMOTE in PIPEWIRE_RUNTIME_DIR
    // or XDG_RUNTIME_DIR (as every PipeWire client does). None, with the reason
    // in error, when it cannot be reached.
    static std::unique_ptr<PipeWireConnection> connect(LostHandler lost, std::string& error);
    // Disconnects and stops the loop thread. Everything made on the core must
    // be gone by then. Not on the loop thread.
    ~PipeWireConnection();
    PipeWireConnection(const PipeWireConnection&) = delete;
    PipeWireConnection& operator=(const PipeWireConnection&) = delete;

    // The core; none after a failed reconnect. With the lock held.
    pw_core* core() const;

    // Drops the core and connects a new one, which counts once the server has
    // answered a round trip (waited for up to confirmTimeout, the lock let go
    // meanwhile). Everything made on the old core must be gone by then. With
    // the lock held exactly once, not on the loop thread. False, with the
    // reason in error, when the server cannot be reached (core() is then none
    // until a reconnect succeeds); the lost handler is not called for a core
    // that never counted.
    bool reconnect(std::string& error);
    static constexpr std::chrono::seconds confirmTimeout{2};

    class Lock {
    public:
        explicit Lock(const PipeWireConnection& connection);
        ~Lock();
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        const PipeWireConnection& connection_;
    };

    // Debug builds: stops the program unless the calling thread holds the lock:
    // the loop thread (which holds it whenever it runs PipeWire events), or a
    // thread inside a Lock. Any thread.
    void assertLocked() const;

    // The core's event listener (internal to the connection).
    struct Listener;

private:
    PipeWireConnection() = default;
    bool connectCore(std::string& error);
    void dropCore();

    pw_thread_loop* loop_ = nullptr;
    pw_context* context_ = nullptr;
    pw_core* core_ = nullptr;
    std::unique_ptr<Listener> listener_;
    // The thread inside a Lock, and how many Locks it holds; written with the
    // lock held, read by assertLocked on any thread.
    mutable std::atomic<std::thread::id> lockHolder_;
    mutable int lockDepth_ = 0;
};

} // namespace lmt

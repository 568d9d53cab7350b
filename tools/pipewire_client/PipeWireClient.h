// A program's connection to the user's PipeWire, for everything outside the
// camera extension that reads or writes the camera (the host application, the
// video application, the benchmarks and the tests): a context and core on a
// pw_thread_loop, and a registry watch that answers which nodes exist.
//
// Any thread but the loop's creates the client, looks nodes up, and makes
// streams on it (FrameWriter, FrameReader), which share it and keep it alive.
// PipeWire calls the streams' and the registry's callbacks on the loop's
// thread, with the loop locked; those callbacks wake waiting threads with
// signal(). The client owns the loop, context, core and registry, and tears
// them down in reverse at destruction, after the streams made on it are gone.
//
// The server is the one PipeWire itself picks: PIPEWIRE_REMOTE, else
// pipewire-0 in PIPEWIRE_RUNTIME_DIR or XDG_RUNTIME_DIR.
//
// With TerminationSignals::wake, SIGINT and SIGTERM do not kill the program:
// connect() blocks them (before the loop's thread starts, so every thread
// inherits that) and reads them on the loop, where they set
// terminationRequested() and wake waiting threads, which then wind down as
// they choose. With ::kill (the default) the signals keep their usual effect.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

struct pw_thread_loop;
struct pw_core;

namespace lmt::tools {

using NodeProperties = std::map<std::string, std::string>;

struct NodeInfo {
    uint32_t id = 0;
    // What the registry tells of the node (a subset of its properties).
    NodeProperties properties;

    // The property's value, empty when the node has none.
    std::string property(const std::string& key) const;
    std::string name() const { return property("node.name"); }
    std::string description() const { return property("node.description"); }
    std::string mediaClass() const { return property("media.class"); }
};

enum class TerminationSignals { kill, wake };

class PipeWireClient {
public:
    using Clock = std::chrono::steady_clock;

    // Connects as a client called clientName. None, with a one-line reason in
    // error, when no PipeWire server answers.
    static std::unique_ptr<PipeWireClient>
    connect(const std::string& clientName, std::string& error,
            TerminationSignals signals = TerminationSignals::kill);
    ~PipeWireClient();
    PipeWireClient(const PipeWireClient&) = delete;
    PipeWireClient& operator=(const PipeWireClient&) = delete;

    // The first node that matches, waiting up to timeout for one to appear.
    // Not on the loop thread, loop unlocked.
    std::optional<NodeInfo> waitForNode(const std::function<bool(const NodeInfo&)>& match,
                                        std::chrono::milliseconds timeout);
    // Every property of the node with that node.name, once it appears (up to
    // timeout). Not on the loop thread, loop unlocked.
    std::optional<NodeProperties> nodeProperties(const std::string& nodeName,
                                                 std::chrono::milliseconds timeout);

    // Holds the loop's lock for its scope (not on the loop thread).
    class Lock {
    public:
        explicit Lock(PipeWireClient& client);
        ~Lock();
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        pw_thread_loop* loop_;
    };

    // With the loop locked once (a Lock), not on the loop thread: waits until a
    // callback calls signal() or the deadline passes (false then);
    // time_point::max() waits without limit. Wake-ups may come for other
    // reasons: the caller checks its own condition around it.
    bool waitUntil(Clock::time_point deadline);
    // Loop unlocked, not on the loop thread: waits until condition (called
    // with the loop locked) holds, the deadline passes, the connection breaks
    // or termination is requested; answers the condition.
    bool waitFor(const std::function<bool()>& condition, Clock::time_point deadline);
    // From a callback (on the loop thread, or on a thread holding the lock
    // whose call PipeWire answers at once, as pw_stream_destroy does): wakes
    // every waiting thread.
    void signal();
    // False once the connection to the server broke.
    bool isConnected() const;
    // True once SIGINT or SIGTERM came (TerminationSignals::wake only).
    bool terminationRequested() const;

    pw_thread_loop* loop() const;
    pw_core* core() const;

    struct State;

private:
    explicit PipeWireClient(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

} // namespace lmt::tools

// A program's connection to the user's PipeWire, for the stand-ins outside the
// system (the host application and the video application): a context and core
// on a pw_thread_loop, and a registry watch that answers which nodes exist.
//
// The program's main thread creates the client, looks nodes up, and makes its
// streams with the loop locked (Lock). PipeWire calls the streams' and the
// registry's callbacks on the loop's thread, with the loop locked; those
// callbacks wake the main thread with signal(). The client owns the loop,
// context, core and registry, and tears them down in reverse at destruction,
// after the streams made on it are gone.
//
// The server is the one PipeWire itself picks: PIPEWIRE_REMOTE, else
// pipewire-0 in PIPEWIRE_RUNTIME_DIR or XDG_RUNTIME_DIR.
//
// SIGINT and SIGTERM do not kill a program with a client: connect() blocks them
// (before the loop's thread starts, so every thread inherits that) and reads
// them on the loop, where they set terminationRequested() and wake the main
// thread, which then winds down and exits as it chooses.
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

struct NodeInfo {
    uint32_t id = 0;
    std::map<std::string, std::string> properties;

    // The property's value, empty when the node has none.
    std::string property(const std::string& key) const;
    std::string name() const { return property("node.name"); }
    std::string description() const { return property("node.description"); }
    std::string mediaClass() const { return property("media.class"); }
};

class PipeWireClient {
public:
    // Connects as a client called clientName. None, with a one-line reason in
    // error, when no PipeWire server answers.
    static std::unique_ptr<PipeWireClient> connect(const std::string& clientName,
                                                   std::string& error);
    ~PipeWireClient();
    PipeWireClient(const PipeWireClient&) = delete;
    PipeWireClient& operator=(const PipeWireClient&) = delete;

    // The first node that matches, waiting up to timeout for one to appear.
    // Main thread, loop unlocked.
    std::optional<NodeInfo> waitForNode(const std::function<bool(const NodeInfo&)>& match,
                                        std::chrono::milliseconds timeout);

    // Holds the loop's lock for its scope (main thread).
    class Lock {
    public:
        explicit Lock(PipeWireClient& client);
        ~Lock();
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        pw_thread_loop* loop_;
    };

    // With the loop locked: waits until a callback calls signal() or the
    // deadline passes (false then); time_point::max() waits without limit. Wake-ups may come for
    // other reasons: the caller checks its own condition around it.
    bool waitUntil(std::chrono::steady_clock::time_point deadline);
    // From a callback on the loop's thread: wakes waitUntil.
    void signal();
    // False once the connection to the server broke.
    bool isConnected() const;
    // True once SIGINT or SIGTERM came.
    bool terminationRequested() const;

    pw_thread_loop* loop() const;
    pw_core* core() const;

    struct State;

private:
    explicit PipeWireClient(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

} // namespace lmt::tools

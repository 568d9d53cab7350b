#include "tools/pipewire_client/PipeWireClient.h"

#include <pipewire/pipewire.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>
#include <sys/signalfd.h>
#include <unistd.h>

namespace lmt::tools {

std::string NodeInfo::property(const std::string& key) const {
    auto found = properties.find(key);
    return found == properties.end() ? std::string() : found->second;
}

struct PipeWireClient::State {
    pw_thread_loop* loop = nullptr;
    pw_context* context = nullptr;
    pw_core* core = nullptr;
    pw_registry* registry = nullptr;
    spa_hook coreListener{};
    spa_hook registryListener{};
    // Loop thread writes, main thread reads, both with the loop locked.
    std::map<uint32_t, NodeInfo> nodes;
    bool connected = true;
    int signalDescriptor = -1;
    spa_source* signalSource = nullptr;
    bool terminationRequested = false;

    static void onSignal(void* data, int fd, uint32_t mask) {
        auto* state = static_cast<State*>(data);
        signalfd_siginfo info{};
        while (read(fd, &info, sizeof(info)) == sizeof(info))
            state->terminationRequested = true;
        pw_thread_loop_signal(state->loop, false);
    }

    static void onCoreError(void* data, uint32_t id, int seq, int res, const char* message) {
        auto* state = static_cast<State*>(data);
        if (id == PW_ID_CORE && res == -EPIPE) {
            state->connected = false;
            pw_thread_loop_signal(state->loop, false);
        }
    }

    static void onGlobal(void* data, uint32_t id, uint32_t permissions, const char* type,
                         uint32_t version, const spa_dict* props) {
        auto* state = static_cast<State*>(data);
        if (std::strcmp(type, PW_TYPE_INTERFACE_Node) != 0 || !props)
            return;
        NodeInfo node;
        node.id = id;
        const spa_dict_item* item;
        spa_dict_for_each(item, props) node.properties[item->key] = item->value ? item->value : "";
        state->nodes[id] = std::move(node);
        pw_thread_loop_signal(state->loop, false);
    }

    static void onGlobalRemove(void* data, uint32_t id) {
        auto* state = static_cast<State*>(data);
        state->nodes.erase(id);
    }

    ~State() {
        if (loop)
            pw_thread_loop_stop(loop);
        if (registry) {
            spa_hook_remove(&registryListener);
            pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry));
        }
        if (core) {
            spa_hook_remove(&coreListener);
            pw_core_disconnect(core);
        }
        if (signalSource)
            pw_loop_destroy_source(pw_thread_loop_get_loop(loop), signalSource);
        if (signalDescriptor >= 0)
            close(signalDescriptor);
        if (context)
            pw_context_destroy(context);
        if (loop)
            pw_thread_loop_destroy(loop);
    }
};

namespace {

const pw_core_events coreEvents = [] {
    pw_core_events events{};
    events.version = PW_VERSION_CORE_EVENTS;
    events.error = PipeWireClient::State::onCoreError;
    return events;
}();

const pw_registry_events registryEvents = [] {
    pw_registry_events events{};
    events.version = PW_VERSION_REGISTRY_EVENTS;
    events.global = PipeWireClient::State::onGlobal;
    events.global_remove = PipeWireClient::State::onGlobalRemove;
    return events;
}();

} // namespace

std::unique_ptr<PipeWireClient> PipeWireClient::connect(const std::string& clientName,
                                                        std::string& error) {
    static std::once_flag initialized;
    std::call_once(initialized, [] { pw_init(nullptr, nullptr); });

    sigset_t termination;
    sigemptyset(&termination);
    sigaddset(&termination, SIGINT);
    sigaddset(&termination, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &termination, nullptr);

    auto state = std::make_unique<State>();
    state->loop = pw_thread_loop_new(clientName.c_str(), nullptr);
    if (!state->loop) {
        error = "cannot create the PipeWire loop";
        return nullptr;
    }
    state->context = pw_context_new(pw_thread_loop_get_loop(state->loop), nullptr, 0);
    state->signalDescriptor = signalfd(-1, &termination, SFD_CLOEXEC | SFD_NONBLOCK);
    if (state->signalDescriptor >= 0)
        state->signalSource =
            pw_loop_add_io(pw_thread_loop_get_loop(state->loop), state->signalDescriptor, SPA_IO_IN,
                           false, State::onSignal, state.get());
    if (!state->context || pw_thread_loop_start(state->loop) < 0) {
        error = "cannot start the PipeWire context";
        return nullptr;
    }
    pw_thread_loop_lock(state->loop);
    state->core = pw_context_connect(
        state->context, pw_properties_new(PW_KEY_APP_NAME, clientName.c_str(), nullptr), 0);
    if (!state->core) {
        int reason = errno;
        pw_thread_loop_unlock(state->loop);
        error = std::string("cannot reach PipeWire (") + std::strerror(reason) +
                "); is a PipeWire session running?";
        return nullptr;
    }
    pw_core_add_listener(state->core, &state->coreListener, &coreEvents, state.get());
    state->registry = pw_core_get_registry(state->core, PW_VERSION_REGISTRY, 0);
    pw_registry_add_listener(state->registry, &state->registryListener, &registryEvents,
                             state.get());
    pw_thread_loop_unlock(state->loop);
    return std::unique_ptr<PipeWireClient>(new PipeWireClient(std::move(state)));
}

PipeWireClient::PipeWireClient(std::unique_ptr<State> state) : state_(std::move(state)) {}

PipeWireClient::~PipeWireClient() = default;

std::optional<NodeInfo>
PipeWireClient::waitForNode(const std::function<bool(const NodeInfo&)>& match,
                            std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    Lock lock(*this);
    for (;;) {
        for (const auto& [id, node] : state_->nodes) {
            if (match(node))
                return node;
        }
        if (!state_->connected || state_->terminationRequested || !waitUntil(deadline))
            return std::nullopt;
    }
}

PipeWireClient::Lock::Lock(PipeWireClient& client) : loop_(client.loop()) {
    pw_thread_loop_lock(loop_);
}

PipeWireClient::Lock::~Lock() {
    pw_thread_loop_unlock(loop_);
}

bool PipeWireClient::waitUntil(std::chrono::steady_clock::time_point deadline) {
    if (deadline == std::chrono::steady_clock::time_point::max()) {
        pw_thread_loop_wait(state_->loop);
        return true;
    }
    auto remaining = deadline - std::chrono::steady_clock::now();
    if (remaining <= std::chrono::steady_clock::duration::zero())
        return false;
    timespec abstime{};
    pw_thread_loop_get_time(
        state_->loop, &abstime,
        std::chrono::duration_cast<std::chrono::nanoseconds>(remaining).count());
    pw_thread_loop_timed_wait_full(state_->loop, &abstime);
    return std::chrono::steady_clock::now() < deadline;
}

void PipeWireClient::signal() {
    pw_thread_loop_signal(state_->loop, false);
}

bool PipeWireClient::isConnected() const {
    return state_->connected;
}

bool PipeWireClient::terminationRequested() const {
    return state_->terminationRequested;
}

pw_thread_loop* PipeWireClient::loop() const {
    return state_->loop;
}

pw_core* PipeWireClient::core() const {
    return state_->core;
}

} // namespace lmt::tools

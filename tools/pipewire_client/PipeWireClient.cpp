/*
 * Implements the client. connect() builds a thread loop, a context, a core and a registry, in that
 * order. The registry callbacks then keep a map of nodes on the loop thread, and waitForNode and
 * nodeProperties read that map under the loop lock. Every wait goes through waitFor, which takes
 * one Lock and calls waitUntil repeatedly; the node, core-error and signal callbacks wake it with
 * pw_thread_loop_signal. A thread-local counter checks that each wait holds the lock exactly once.
 */
#include "tools/pipewire_client/PipeWireClient.h"

#include "platform/foundation/DebugAssert.h"

#include <pipewire/pipewire.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>
#include <sys/signalfd.h>
#include <unistd.h>

namespace lmt::tools {

// Answers an empty string both when the key is absent and when its value was empty (onGlobal
// stores null values as ""), so callers cannot tell the two apart.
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
    // Starts true and only onCoreError clears it; nothing sets it back, so a broken client stays
    // broken.
    bool connected = true;
    // Stays -1 unless connect() was asked to wake on signals and signalfd succeeded.
    int signalDescriptor = -1;
    spa_source* signalSource = nullptr;
    bool terminationRequested = false;

    // Reads whole siginfo records until a read comes back short. The descriptor is non-blocking,
    // so an empty queue ends the loop instead of stalling the loop thread. It then wakes the
    // waiters once for however many signals came.
    static void onSignal(void* data, int fd, uint32_t) {
        auto* state = static_cast<State*>(data);
        signalfd_siginfo info{};
        while (read(fd, &info, sizeof(info)) == sizeof(info))
            state->terminationRequested = true;
        pw_thread_loop_signal(state->loop, false);
    }

    // Only an EPIPE on the core object itself counts as a lost connection; other ids and other
    // error codes are ignored. Waiters are woken so that waitFor sees connected turn false.
    static void onCoreError(void* data, uint32_t id, int, int res, const char*) {
        auto* state = static_cast<State*>(data);
        if (id == PW_ID_CORE && res == -EPIPE) {
            state->connected = false;
            pw_thread_loop_signal(state->loop, false);
        }
    }

    // Records only globals of the node type that carry properties. A repeated id replaces the
    // earlier entry, and each new node wakes the waiters so waitForNode runs its match again.
    static void onGlobal(void* data, uint32_t id, uint32_t, const char* type, uint32_t,
                         const spa_dict* props) {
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

    // Does not signal: a waiter sees the removal only at its next wake-up. Erasing an unknown id
    // does nothing.
    static void onGlobalRemove(void* data, uint32_t id) {
        auto* state = static_cast<State*>(data);
        state->nodes.erase(id);
    }

    // Stops the loop first so that no callback runs while the hooks and proxies are torn down. The
    // registry proxy goes before the core disconnects, and the signal source goes before the loop
    // it was added to. Every step is guarded, so a State that connect() abandons half built is
    // released the same way.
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

// Built once with every other field zeroed, so the core listener handles only errors.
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
                                                        std::string& error,
                                                        TerminationSignals signals) {
    // pw_init runs once per process, however many clients connect.
    static std::once_flag initialized;
    std::call_once(initialized, [] { pw_init(nullptr, nullptr); });

    sigset_t termination;
    sigemptyset(&termination);
    sigaddset(&termination, SIGINT);
    sigaddset(&termination, SIGTERM);
    // Changes only the calling thread's mask, and the mask stays changed after connect() returns,
    // including when it fails.
    if (signals == TerminationSignals::wake)
        pthread_sigmask(SIG_BLOCK, &termination, nullptr);

    auto state = std::make_unique<State>();
    state->loop = pw_thread_loop_new(clientName.c_str(), nullptr);
    if (!state->loop) {
        error = "cannot create the PipeWire loop";
        return nullptr;
    }
    state->context = pw_context_new(pw_thread_loop_get_loop(state->loop), nullptr, 0);
    if (signals == TerminationSignals::wake)
        state->signalDescriptor = signalfd(-1, &termination, SFD_CLOEXEC | SFD_NONBLOCK);
    // When signalfd failed, no source is added and terminationRequested never becomes true.
    if (state->signalDescriptor >= 0)
        state->signalSource =
            pw_loop_add_io(pw_thread_loop_get_loop(state->loop), state->signalDescriptor, SPA_IO_IN,
                           false, State::onSignal, state.get());
    // Checked after the signal source is added, so a null context or a failed start still goes
    // through State's destructor.
    if (!state->context || pw_thread_loop_start(state->loop) < 0) {
        error = "cannot start the PipeWire context";
        return nullptr;
    }
    // The loop thread already runs, so the core and registry are made under the lock; their
    // listeners are in place before the loop can dispatch any of their events.
    pw_thread_loop_lock(state->loop);
    state->core = pw_context_connect(
        state->context, pw_properties_new(PW_KEY_APP_NAME, clientName.c_str(), nullptr), 0);
    if (!state->core) {
        // errno is read before unlocking, since the unlock could overwrite it.
        int reason = errno;
        pw_thread_loop_unlock(state->loop);
        error = std::string("cannot reach PipeWire (") + std::strerror(reason) +
                "); is a PipeWire session running?";
        return nullptr;
    }
    pw_core_add_listener(state->core, &state->coreListener, &coreEvents, state.get());
    // Globals arrive later on the loop thread, so the node map is empty when connect() returns.
    state->registry = pw_core_get_registry(state->core, PW_VERSION_REGISTRY, 0);
    pw_registry_add_listener(state->registry, &state->registryListener, &registryEvents,
                             state.get());
    pw_thread_loop_unlock(state->loop);
    return std::unique_ptr<PipeWireClient>(new PipeWireClient(std::move(state)));
}

PipeWireClient::PipeWireClient(std::unique_ptr<State> state) : state_(std::move(state)) {}

PipeWireClient::~PipeWireClient() = default;

// The condition runs under the lock and scans the map in ascending id order, so when several nodes
// match, the lowest id present wins. Answers none on timeout, a broken connection or termination,
// unless a match is there at the final check.
std::optional<NodeInfo>
PipeWireClient::waitForNode(const std::function<bool(const NodeInfo&)>& match,
                            std::chrono::milliseconds timeout) {
    std::optional<NodeInfo> found;
    waitFor(
        [&] {
            for (const auto& [id, node] : state_->nodes) {
                if (match(node)) {
                    found = node;
                    return true;
                }
            }
            return false;
        },
        Clock::now() + timeout);
    return found;
}

namespace {

// A node bound for its info: every property it has, where the registry tells
// only a few.
struct BoundNode {
    PipeWireClient* client = nullptr;
    pw_proxy* proxy = nullptr;
    spa_hook listener{};
    std::optional<NodeProperties> properties;

    // Skips info events that carry no property change. Each event that does carry one replaces the
    // stored properties and wakes the waiter.
    static void onInfo(void* data, const pw_node_info* info) {
        auto* node = static_cast<BoundNode*>(data);
        if (!(info->change_mask & PW_NODE_CHANGE_MASK_PROPS) || !info->props)
            return;
        NodeProperties properties;
        const spa_dict_item* item;
        spa_dict_for_each(item, info->props) properties[item->key] = item->value ? item->value : "";
        node->properties = std::move(properties);
        node->client->signal();
    }
};

const pw_node_events nodeEvents = [] {
    pw_node_events events{};
    events.version = PW_VERSION_NODE_EVENTS;
    events.info = BoundNode::onInfo;
    return events;
}();

} // namespace

std::optional<NodeProperties> PipeWireClient::nodeProperties(const std::string& nodeName,
                                                             std::chrono::milliseconds timeout) {
    // Taken before waitForNode so both waits share one timeout: with 1000 ms and the node found
    // after 300 ms, about 700 ms are left for its info.
    auto deadline = Clock::now() + timeout;
    auto node = waitForNode([&](const NodeInfo& node) { return node.name() == nodeName; }, timeout);
    if (!node)
        return std::nullopt;
    BoundNode bound;
    bound.client = this;
    {
        Lock lock(*this);
        bound.proxy = static_cast<pw_proxy*>(pw_registry_bind(
            state_->registry, node->id, PW_TYPE_INTERFACE_Node, PW_VERSION_NODE, 0));
        // Returns while still locked; the lock's destructor releases it.
        if (!bound.proxy)
            return std::nullopt;
        pw_proxy_add_object_listener(bound.proxy, &bound.listener, &nodeEvents, &bound);
    }
    waitFor([&] { return bound.properties.has_value(); }, deadline);
    // The listener is removed and the proxy destroyed under the lock before bound leaves scope, so
    // onInfo cannot touch it afterwards.
    Lock lock(*this);
    spa_hook_remove(&bound.listener);
    pw_proxy_destroy(bound.proxy);
    return bound.properties;
}

namespace {

// How many Locks this thread holds: a wait releases the loop's lock once, so
// it must be held exactly once there.
thread_local int locksHeld = 0;

} // namespace

// Taking the lock from a callback is rejected in debug builds.
PipeWireClient::Lock::Lock(PipeWireClient& client) : loop_(client.loop()) {
    LMT_DEBUG_ASSERT(!pw_thread_loop_in_thread(loop_));
    pw_thread_loop_lock(loop_);
    ++locksHeld;
}

PipeWireClient::Lock::~Lock() {
    --locksHeld;
    pw_thread_loop_unlock(loop_);
}

// With the deadline at time_point::max() it waits without limit and always answers true. Otherwise
// the time left is turned into an absolute loop time. A wake-up after 20 ms of a 50 ms wait
// answers true; one at or past the deadline answers false.
bool PipeWireClient::waitUntil(Clock::time_point deadline) {
    LMT_DEBUG_ASSERT(!pw_thread_loop_in_thread(state_->loop));
    LMT_DEBUG_ASSERT(locksHeld == 1);
    if (deadline == Clock::time_point::max()) {
        pw_thread_loop_wait(state_->loop);
        return true;
    }
    auto remaining = deadline - Clock::now();
    if (remaining <= Clock::duration::zero())
        return false;
    timespec abstime{};
    pw_thread_loop_get_time(
        state_->loop, &abstime,
        std::chrono::duration_cast<std::chrono::nanoseconds>(remaining).count());
    pw_thread_loop_timed_wait_full(state_->loop, &abstime);
    return Clock::now() < deadline;
}

// Requires no lock held, so the Lock taken here is the only one and waitUntil can release it. The
// condition is tested before any wait, so one that already holds returns at once.
bool PipeWireClient::waitFor(const std::function<bool()>& condition, Clock::time_point deadline) {
    LMT_DEBUG_ASSERT(locksHeld == 0);
    Lock lock(*this);
    for (;;) {
        if (condition())
            return true;
        // On a break, termination or timeout the condition is tested once more, so a change that
        // arrived with the last wake-up is not lost.
        if (!state_->connected || state_->terminationRequested || !waitUntil(deadline))
            return condition();
    }
}

void PipeWireClient::signal() {
    // Wakes every waiter and does not wait for any of them to accept.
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

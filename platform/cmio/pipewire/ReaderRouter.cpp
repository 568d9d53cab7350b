/*
 * Routes each reader that PipeWire links to the delegate's entry node to the delegate's node for
 * one raw format. It watches the registry for output ports and links. For an entry link it binds
 * the reader's input port, gathers its EnumFormat params, and ends the gathering with a sync. It
 * then picks the first of the output's formats the port accepts, and after handoverDelay destroys
 * the entry link and links the reader to that format's node. A link that cannot be made yet waits
 * until the node has an ID and an output port is seen. Links from format nodes, both seen and
 * made, are tracked so the delegate hears when a format has none left. Everything runs under the
 * connection lock.
 */
#include "platform/cmio/pipewire/ReaderRouter.h"

#include "platform/cmio/pipewire/FormatNode.h"
#include "platform/cmio/pipewire/GlobalID.h"
#include "platform/cmio/pipewire/SpaParams.h"
#include "platform/foundation/SystemLog.h"

#include <algorithm>
#include <pipewire/link.h>
#include <pipewire/pipewire.h>
#include <pipewire/port.h>
#include <spa/param/param.h>
#include <spa/pod/builder.h>
#include <spa/pod/filter.h>
#include <string>

namespace lmt {
namespace {

// The output's formats, the preferred first.
constexpr RawFormat formatsInOrder[] = {RawFormat::bgra, RawFormat::bgrx, RawFormat::i420,
                                        RawFormat::yuy2};

} // namespace

// A reader linked to the entry node: the formats its port accepts, asked of
// PipeWire, then the wait before its handover.
struct ReaderRouter::Query {
    ReaderRouter* router = nullptr;
    // Key in queries_, and the link destroyed at handover.
    uint32_t entryLinkID = 0;
    LinkEnds reader{};
    pw_proxy* port = nullptr;
    spa_hook portListener{};
    spa_hook proxyListener{};
    int sequence = -1;
    // Byte copies of each EnumFormat pod, kept for chooseFormat once the sync is answered.
    std::vector<std::vector<uint8_t>> accepted;
    RawFormat format = RawFormat::bgra;
    pw_loop* loop = nullptr;
    spa_source* timer = nullptr;

    // Erasing a query from queries_ runs this, which cancels its timer and its pending
    // enumeration. Hooks are removed before the port proxy is destroyed.
    ~Query() {
        if (timer)
            pw_loop_destroy_source(loop, timer);
        if (!port)
            return;
        spa_hook_remove(&portListener);
        spa_hook_remove(&proxyListener);
        pw_proxy_destroy(port);
    }

    static void onParam(void* data, int, uint32_t id, uint32_t, uint32_t, const spa_pod* param) {
        auto* query = static_cast<Query*>(data);
        if (id != SPA_PARAM_EnumFormat || !param)
            return;
        auto* bytes = reinterpret_cast<const uint8_t*>(param);
        query->accepted.emplace_back(bytes, bytes + SPA_POD_SIZE(param));
    }

    // Every sync on the proxy reports done; only the one sent after enum_params counts. Requests
    // are answered in order, so by then every param has arrived.
    static void onDone(void* data, int sequence) {
        auto* query = static_cast<Query*>(data);
        if (sequence == query->sequence)
            query->router->answered(*query);
    }

    // handOver erases this query and so destroys the timer that is running; nothing may touch
    // query after it.
    static void onTimer(void* data, uint64_t) {
        auto* query = static_cast<Query*>(data);
        query->router->handOver(*query);
    }
};

// A link the router asked PipeWire for, from a format node to a reader.
struct ReaderRouter::MadeLink {
    ReaderRouter* router = nullptr;
    RawFormat format = RawFormat::bgra;
    LinkEnds reader{};
    pw_proxy* proxy = nullptr;
    spa_hook listener{};

    static void onRemoved(void* data) {
        auto* made = static_cast<MadeLink*>(data);
        made->router->linkGone(*made);
    }

    // A failed link is treated like a removed one, after the failure is logged.
    static void onError(void* data, int, int, const char* message) {
        auto* made = static_cast<MadeLink*>(data);
        SystemLog::write("Camera service: a reader's link to the " +
                         std::string(rawFormatName(made->format)) + " node of stream " +
                         made->router->streamID_.uuidString() +
                         " failed: " + (message ? message : "unknown error"));
        made->router->linkGone(*made);
    }
};

namespace {

const pw_port_events portEvents = [] {
    pw_port_events events{};
    events.version = PW_VERSION_PORT_EVENTS;
    events.param = ReaderRouter::Query::onParam;
    return events;
}();

const pw_proxy_events queryEvents = [] {
    pw_proxy_events events{};
    events.version = PW_VERSION_PROXY_EVENTS;
    events.done = ReaderRouter::Query::onDone;
    return events;
}();

const pw_proxy_events madeLinkEvents = [] {
    pw_proxy_events events{};
    events.version = PW_VERSION_PROXY_EVENTS;
    events.removed = ReaderRouter::MadeLink::onRemoved;
    events.error = ReaderRouter::MadeLink::onError;
    return events;
}();

} // namespace

// The registry announces globals that already exist through onGlobal as well, so readers linked
// before the router started are seen.
ReaderRouter::ReaderRouter(const PipeWireConnection& connection, const Uuid& streamID,
                           VideoDimensions size, int32_t framesPerSecond, Delegate& delegate)
    : connection_(connection), streamID_(streamID), size_(size), framesPerSecond_(framesPerSecond),
      delegate_(delegate) {
    connection.assertLocked();
    registry_ = pw_core_get_registry(connection.core(), PW_VERSION_REGISTRY, 0);
    pw_registry_add_listener(registry_, &registryListener_, &registryEvents(), this);
}

ReaderRouter::~ReaderRouter() {
    connection_.assertLocked();
    // Queries go first, taking their ports and timers with them. Made links are then destroyed
    // without linkGone, so the delegate hears nothing of their formats.
    queries_.clear();
    for (MadeLink& made : madeLinks_) {
        spa_hook_remove(&made.listener);
        pw_proxy_destroy(made.proxy);
    }
    spa_hook_remove(&registryListener_);
    pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry_));
}

const pw_registry_events& ReaderRouter::registryEvents() {
    static const pw_registry_events table = [] {
        pw_registry_events events{};
        events.version = PW_VERSION_REGISTRY_EVENTS;
        events.global = onGlobal;
        events.global_remove = onGlobalRemove;
        return events;
    }();
    return table;
}

// A format node that has just got its ID may unblock readers in waiting_.
void ReaderRouter::formatNodePublished() {
    connection_.assertLocked();
    linkWaiting();
}

void ReaderRouter::onGlobal(void* data, uint32_t id, uint32_t, const char* type, uint32_t,
                            const spa_dict* props) {
    auto* router = static_cast<ReaderRouter*>(data);
    if (spa_streq(type, PW_TYPE_INTERFACE_Port)) {
        auto node = parseGlobalID(spa_dict_lookup(props, PW_KEY_NODE_ID));
        if (node && spa_streq(spa_dict_lookup(props, PW_KEY_PORT_DIRECTION), "out")) {
            // Only output ports are kept, keyed by port global ID with their node ID as value;
            // link() searches them for a format node's port. Each new port retries the waiting
            // readers.
            router->outputPorts_[id] = *node;
            router->linkWaiting();
        }
    } else if (spa_streq(type, PW_TYPE_INTERFACE_Link)) {
        auto output = parseGlobalID(spa_dict_lookup(props, PW_KEY_LINK_OUTPUT_NODE));
        auto input = parseGlobalID(spa_dict_lookup(props, PW_KEY_LINK_INPUT_NODE));
        auto inputPort = parseGlobalID(spa_dict_lookup(props, PW_KEY_LINK_INPUT_PORT));
        // A link missing any of its three ends is ignored.
        if (!output || !input || !inputPort)
            return;
        LinkEnds reader{*input, *inputPort};
        // A link from the entry node starts a query. A link from a format node, including one this
        // router made once it appears as a global, is recorded.
        if (*output == router->delegate_.entryNodeID())
            router->entryLinked(id, reader);
        else if (auto format = router->delegate_.formatOfNode(*output))
            router->formatLinks_[id] = {*format, reader};
    }
}

void ReaderRouter::onGlobalRemove(void* data, uint32_t id) {
    auto* router = static_cast<ReaderRouter*>(data);
    // Global IDs are distinct, so one ID is tried against all three maps. Erasing a query cancels
    // a reader whose entry link went before its handover.
    router->outputPorts_.erase(id);
    router->queries_.erase(id);
    if (auto link = router->formatLinks_.find(id); link != router->formatLinks_.end()) {
        RawFormat format = link->second.format;
        router->formatLinks_.erase(link);
        router->releaseIfUnused(format);
    }
}

void ReaderRouter::entryLinked(uint32_t linkID, LinkEnds reader) {
    // A port already fed by a format node is not queried again.
    if (isLinkedFromFormatNode(reader))
        return;
    auto query = std::make_unique<Query>();
    query->router = this;
    query->entryLinkID = linkID;
    query->reader = reader;
    query->port = static_cast<pw_proxy*>(pw_registry_bind(
        registry_, reader.inputPortID, PW_TYPE_INTERFACE_Port, PW_VERSION_PORT, 0));
    // If the port cannot be bound, the reader is dropped and no query is kept.
    if (!query->port)
        return;
    pw_proxy_add_object_listener(query->port, &query->portListener, &portEvents, query.get());
    pw_proxy_add_listener(query->port, &query->proxyListener, &queryEvents, query.get());
    // Asks for every EnumFormat param, index 0 up to UINT32_MAX, with no filter; the sync that
    // follows marks the end of the list.
    pw_port_enum_params(reinterpret_cast<pw_port*>(query->port), 0, SPA_PARAM_EnumFormat, 0,
                        UINT32_MAX, nullptr);
    query->sequence = pw_proxy_sync(query->port, 0);
    queries_[linkID] = std::move(query);
}

void ReaderRouter::answered(Query& query) {
    std::optional<RawFormat> format = chooseFormat(query.accepted);
    // With no format in common, the query is dropped. The entry link is not destroyed, and the
    // reader gets nothing from the router.
    if (!format) {
        SystemLog::write("Camera service: a reader of stream " + streamID_.uuidString() +
                         " takes none of its formats (BGRA, BGRx, I420, YUY2 at " +
                         std::to_string(size_.width) + "x" + std::to_string(size_.height) + ", " +
                         std::to_string(framesPerSecond_) + " fps); it gets no frames");
        queries_.erase(query.entryLinkID);
        return;
    }
    query.format = *format;
    query.loop = pw_context_get_main_loop(pw_core_get_context(connection_.core()));
    query.timer = pw_loop_add_timer(query.loop, Query::onTimer, &query);
    auto nanoseconds = std::chrono::nanoseconds(handoverDelay).count();
    // Splits the delay into seconds and nanoseconds: 1.5 s gives {1, 500000000}.
    timespec delay{time_t(nanoseconds / 1'000'000'000), long(nanoseconds % 1'000'000'000)};
    // If the timer cannot be made or armed, the handover happens at once.
    if (!query.timer || pw_loop_update_timer(query.loop, query.timer, &delay, nullptr, false) < 0)
        handOver(query);
}

void ReaderRouter::handOver(Query& query) {
    // Format and reader are copied out first because erasing the query frees it.
    RawFormat format = query.format;
    LinkEnds reader = query.reader;
    pw_registry_destroy(registry_, query.entryLinkID);
    queries_.erase(query.entryLinkID);
    route(format, reader);
}

std::optional<RawFormat>
ReaderRouter::chooseFormat(const std::vector<std::vector<uint8_t>>& accepted) const {
    // Offers go in the router's preference order, not the reader's. The first format whose offer
    // intersects any accepted pod (spa_pod_filter not negative) wins.
    for (RawFormat format : formatsInOrder) {
        uint8_t offerStorage[512];
        spa_pod_builder offerBuilder = SPA_POD_BUILDER_INIT(offerStorage, sizeof(offerStorage));
        const spa_pod* offer = buildRawVideoFormat(offerBuilder, {format}, size_, framesPerSecond_);
        for (const auto& bytes : accepted) {
            uint8_t resultStorage[1024];
            spa_pod_builder resultBuilder =
                SPA_POD_BUILDER_INIT(resultStorage, sizeof(resultStorage));
            spa_pod* result = nullptr;
            // An offer that failed to build is null, and that format is skipped.
            if (offer && spa_pod_filter(&resultBuilder, &result,
                                        reinterpret_cast<const spa_pod*>(bytes.data()), offer) >= 0)
                return format;
        }
    }
    return std::nullopt;
}

void ReaderRouter::route(RawFormat format, LinkEnds reader) {
    // With no node for the format, the reader is dropped and not queued.
    if (!delegate_.formatNode(format))
        return;
    if (!link(format, reader))
        waiting_.push_back({format, reader});
}

void ReaderRouter::linkWaiting() {
    // link() returns true when it took the reader, including when the create call failed, so those
    // entries leave the queue.
    std::erase_if(waiting_, [&](const Waiting& entry) { return link(entry.format, entry.reader); });
}

bool ReaderRouter::link(RawFormat format, LinkEnds reader) {
    FormatNode* node = delegate_.formatNode(format);
    // A node without an assigned ID cannot be linked yet.
    if (!node || node->nodeID() == PW_ID_ANY)
        return false;
    uint32_t nodeID = node->nodeID();
    // The first output port seen for the node is used.
    auto port = std::find_if(outputPorts_.begin(), outputPorts_.end(),
                             [&](const auto& entry) { return entry.second == nodeID; });
    if (port == outputPorts_.end())
        return false;
    std::string outputNode = std::to_string(nodeID), outputPort = std::to_string(port->first),
                inputNode = std::to_string(reader.inputNodeID),
                inputPort = std::to_string(reader.inputPortID);
    pw_properties* properties =
        pw_properties_new(PW_KEY_LINK_OUTPUT_NODE, outputNode.c_str(), PW_KEY_LINK_OUTPUT_PORT,
                          outputPort.c_str(), PW_KEY_LINK_INPUT_NODE, inputNode.c_str(),
                          PW_KEY_LINK_INPUT_PORT, inputPort.c_str(), nullptr);
    auto* proxy = static_cast<pw_proxy*>(
        pw_core_create_object(connection_.core(), "link-factory", PW_TYPE_INTERFACE_Link,
                              PW_VERSION_LINK, &properties->dict, 0));
    pw_properties_free(properties);
    if (!proxy)
        return true; // nothing will come of it; the reader stays unlinked
    // The element's address is the listener's data, so it must stay in place while the hook
    // exists.
    MadeLink& made = madeLinks_.emplace_back();
    made.router = this;
    made.format = format;
    made.reader = reader;
    made.proxy = proxy;
    pw_proxy_add_listener(proxy, &made.listener, &madeLinkEvents, &made);
    return true;
}

// The format is read before remove_if frees made. The hook is removed before the proxy is
// destroyed.
void ReaderRouter::linkGone(MadeLink& made) {
    RawFormat format = made.format;
    spa_hook_remove(&made.listener);
    pw_proxy_destroy(made.proxy);
    madeLinks_.remove_if([&](const MadeLink& entry) { return &entry == &made; });
    releaseIfUnused(format);
}

void ReaderRouter::releaseIfUnused(RawFormat format) {
    // A format is still in use while any recorded link, made link or waiting reader names it. Only
    // when none does is the delegate told.
    for (const auto& [id, link] : formatLinks_)
        if (link.format == format)
            return;
    for (const MadeLink& made : madeLinks_)
        if (made.format == format)
            return;
    for (const Waiting& entry : waiting_)
        if (entry.format == format)
            return;
    delegate_.formatNodeUnused(format);
}

bool ReaderRouter::isLinkedFromFormatNode(LinkEnds reader) const {
    // Readers are matched by input port ID alone.
    for (const auto& [id, link] : formatLinks_)
        if (link.reader.inputPortID == reader.inputPortID)
            return true;
    for (const MadeLink& made : madeLinks_)
        if (made.reader.inputPortID == reader.inputPortID)
            return true;
    return false;
}

} // namespace lmt

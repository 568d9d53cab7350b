/*
 * Mirrors the parts of the PipeWire registry the service needs. onGlobal records, for each node,
 * the client that owns it, binds each client to keep its properties current in a ClientRecord, and
 * binds each link to follow its state in a LinkRecord; onGlobalRemove drops them again. Link and
 * client events go to the delegate, and clientOfNode combines the node and client maps into a
 * Client. Records own their proxies and hooks, and the destructor clears them before the registry
 * itself.
 */
#include "platform/cmio/pipewire/GraphWatcher.h"

#include "platform/cmio/pipewire/GlobalID.h"

#include <fstream>
#include <pipewire/client.h>
#include <pipewire/link.h>
#include <pipewire/pipewire.h>

namespace lmt {
namespace {

// Items with a null key or value are skipped; a repeated key keeps its last value.
std::map<std::string, std::string> copyDictionary(const spa_dict* dict) {
    std::map<std::string, std::string> copy;
    if (!dict)
        return copy;
    const spa_dict_item* item;
    spa_dict_for_each(item, dict) {
        if (item->key && item->value)
            copy[item->key] = item->value;
    }
    return copy;
}

// The application id a Flatpak sandbox records for the process, if it runs in one.
std::optional<std::string> flatpakApplicationID(pid_t pid) {
    // The file is read inside the process's own root; when it cannot be opened no line is read and
    // the result is none.
    std::ifstream info("/proc/" + std::to_string(pid) + "/root/.flatpak-info");
    std::string line;
    bool inApplication = false;
    while (std::getline(info, line)) {
        // Each section header switches the state, so only name lines under [Application] count;
        // the length check rejects an empty "name=".
        if (line.starts_with("[")) {
            inApplication = line == "[Application]";
        } else if (inApplication && line.starts_with("name=") && line.size() > 5) {
            return line.substr(5);
        }
    }
    return std::nullopt;
}

} // namespace

// The UUID is drawn when the record is made, so a client that reconnects gets a new one.
struct GraphWatcher::ClientRecord {
    Uuid clientID = Uuid::random();
    std::map<std::string, std::string> properties;
    pw_proxy* proxy = nullptr;
    spa_hook listener{};

    // Only bound records own a proxy; the hook is removed before the proxy is destroyed.
    ~ClientRecord() {
        if (!proxy)
            return;
        spa_hook_remove(&listener);
        pw_proxy_destroy(proxy);
    }

    static void onInfo(void* data, const pw_client_info* info) {
        auto* record = static_cast<ClientRecord*>(data);
        // A property change replaces the whole map, overwriting the registry's initial properties.
        if (info->change_mask & PW_CLIENT_CHANGE_MASK_PROPS)
            record->properties = copyDictionary(info->props);
    }
};

struct GraphWatcher::LinkRecord {
    GraphWatcher* watcher = nullptr;
    uint32_t id = 0;
    bool reported = false;
    pw_proxy* proxy = nullptr;
    spa_hook listener{};

    ~LinkRecord() {
        if (!proxy)
            return;
        spa_hook_remove(&listener);
        pw_proxy_destroy(proxy);
    }

    static void onInfo(void* data, const pw_link_info* info) {
        auto* record = static_cast<LinkRecord*>(data);
        // reported makes the delegate hear of activation once per link, even if it later leaves
        // and re-enters the active state.
        if (record->reported || info->state != PW_LINK_STATE_ACTIVE)
            return;
        record->reported = true;
        record->watcher->delegate_.linkActivated(record->id, info->output_node_id,
                                                 info->input_node_id);
    }
};

namespace {

// Shared by every record; each record passes itself as the callback data.
const pw_client_events clientEvents = [] {
    pw_client_events events{};
    events.version = PW_VERSION_CLIENT_EVENTS;
    events.info = GraphWatcher::ClientRecord::onInfo;
    return events;
}();

const pw_link_events linkEvents = [] {
    pw_link_events events{};
    events.version = PW_VERSION_LINK_EVENTS;
    events.info = GraphWatcher::LinkRecord::onInfo;
    return events;
}();

} // namespace

GraphWatcher::GraphWatcher(const PipeWireConnection& connection, Delegate& delegate)
    : connection_(connection), delegate_(delegate) {
    // Existing and future globals all arrive through onGlobal with this watcher as data.
    registry_ = pw_core_get_registry(connection.core(), PW_VERSION_REGISTRY, 0);
    pw_registry_add_listener(registry_, &registryListener_, &registryEvents(), this);
}

GraphWatcher::~GraphWatcher() {
    connection_.assertLocked();
    // Records go first so their hooks and proxies are released before the registry proxy they were
    // bound through.
    links_.clear();
    clients_.clear();
    spa_hook_remove(&registryListener_);
    pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry_));
}

std::optional<Client> GraphWatcher::clientOfNode(uint32_t nodeID) const {
    connection_.assertLocked();
    // Two lookups: node id to owning client id, then that id to its record; either missing gives
    // none.
    auto node = nodeClients_.find(nodeID);
    if (node == nodeClients_.end())
        return std::nullopt;
    auto record = clients_.find(node->second);
    if (record == clients_.end())
        return std::nullopt;
    const auto& properties = record->second->properties;
    Client client;
    client.clientID = record->second->clientID;
    // An unparsable pid becomes 0, which also skips the Flatpak lookup below.
    if (auto pid = properties.find(PW_KEY_SEC_PID); pid != properties.end())
        client.processIdentifier = pid_t(strtol(pid->second.c_str(), nullptr, 10));
    // A non-empty portal application id wins; the Flatpak file is read only when there is none and
    // the pid is positive.
    if (auto appID = properties.find("pipewire.access.portal.app_id");
        appID != properties.end() && !appID->second.empty())
        client.signingIdentifier = appID->second;
    else if (client.processIdentifier > 0)
        client.signingIdentifier = flatpakApplicationID(client.processIdentifier);
    return client;
}

void GraphWatcher::destroyLink(uint32_t linkID) {
    connection_.assertLocked();
    // Removal is not immediate; the link's record goes when the registry announces the removal
    // through onGlobalRemove.
    pw_registry_destroy(registry_, linkID);
}

void GraphWatcher::onGlobal(void* data, uint32_t id, uint32_t, const char* type, uint32_t,
                            const spa_dict* props) {
    auto* watcher = static_cast<GraphWatcher*>(data);
    if (spa_streq(type, PW_TYPE_INTERFACE_Node)) {
        // Nodes without a readable client id are not recorded, so clientOfNode returns none for
        // them.
        if (auto client = parseGlobalID(spa_dict_lookup(props, PW_KEY_CLIENT_ID)))
            watcher->nodeClients_[id] = *client;
    } else if (spa_streq(type, PW_TYPE_INTERFACE_Client)) {
        auto record = std::make_unique<ClientRecord>();
        // The global's properties first; the bound client's full ones follow.
        record->properties = copyDictionary(props);
        record->proxy = static_cast<pw_proxy*>(pw_registry_bind(
            watcher->registry_, id, PW_TYPE_INTERFACE_Client, PW_VERSION_CLIENT, 0));
        // When the bind fails the record is still stored, so the client's removal is still
        // reported.
        if (record->proxy)
            pw_proxy_add_object_listener(record->proxy, &record->listener, &clientEvents,
                                         record.get());
        watcher->clients_[id] = std::move(record);
    } else if (spa_streq(type, PW_TYPE_INTERFACE_Link)) {
        auto output = parseGlobalID(spa_dict_lookup(props, PW_KEY_LINK_OUTPUT_NODE));
        auto input = parseGlobalID(spa_dict_lookup(props, PW_KEY_LINK_INPUT_NODE));
        auto record = std::make_unique<LinkRecord>();
        record->watcher = watcher;
        record->id = id;
        record->proxy = static_cast<pw_proxy*>(
            pw_registry_bind(watcher->registry_, id, PW_TYPE_INTERFACE_Link, PW_VERSION_LINK, 0));
        if (record->proxy)
            pw_proxy_add_object_listener(record->proxy, &record->listener, &linkEvents,
                                         record.get());
        // The link is tracked even with unparsable ends, but linkAppeared is called only when both
        // node ids are known.
        watcher->links_[id] = std::move(record);
        if (output && input)
            watcher->delegate_.linkAppeared(id, *output, *input);
    }
}

void GraphWatcher::onGlobalRemove(void* data, uint32_t id) {
    auto* watcher = static_cast<GraphWatcher*>(data);
    // Erased whatever kind the global was; erasing a missing key does nothing.
    watcher->nodeClients_.erase(id);
    if (auto client = watcher->clients_.find(id); client != watcher->clients_.end()) {
        Uuid clientID = client->second->clientID;
        // The UUID is read before the record is destroyed so the delegate still gets it.
        watcher->clients_.erase(client);
        watcher->delegate_.clientRemoved(clientID);
        return;
    }
    auto link = watcher->links_.find(id);
    if (link == watcher->links_.end())
        return;
    watcher->links_.erase(link);
    watcher->delegate_.linkRemoved(id);
}

const pw_registry_events& GraphWatcher::registryEvents() {
    static const pw_registry_events table = [] {
        pw_registry_events events{};
        events.version = PW_VERSION_REGISTRY_EVENTS;
        events.global = onGlobal;
        events.global_remove = onGlobalRemove;
        return events;
    }();
    return table;
}

} // namespace lmt

// Watches the PipeWire graph through the registry: which client owns each
// node, who each client is, and every link's life.
//
// A link is reported when it appears (before PipeWire has negotiated it, so
// the delegate can still destroy it), once when it first becomes active (both
// ends negotiated and running), and when it is gone. Clients are
// known by their PipeWire properties: the process id the server itself set
// (pipewire.sec.pid, which a client cannot forge), the portal's application id
// or the Flatpak application id, and a UUID made when the client first
// appears, the same for its whole connection.
//
// Made, used and destroyed with the thread-loop lock held (checked in debug
// builds); the delegate is called on the loop thread with that lock held and
// must not destroy the watcher from there.
#pragma once

#include "platform/cmio/Client.h"
#include "platform/cmio/pipewire/PipeWireConnection.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <pipewire/core.h>
#include <string>

namespace lmt {

class GraphWatcher {
public:
    class Delegate {
    public:
        virtual ~Delegate() = default;
        virtual void linkAppeared(uint32_t linkID, uint32_t outputNodeID, uint32_t inputNodeID) = 0;
        virtual void linkActivated(uint32_t linkID, uint32_t outputNodeID,
                                   uint32_t inputNodeID) = 0;
        virtual void linkRemoved(uint32_t linkID) = 0;
        // A client (by the UUID it was given) has left PipeWire.
        virtual void clientRemoved(const Uuid& clientID) = 0;
    };

    GraphWatcher(const PipeWireConnection& connection, Delegate& delegate);
    ~GraphWatcher();
    GraphWatcher(const GraphWatcher&) = delete;
    GraphWatcher& operator=(const GraphWatcher&) = delete;

    // The client that owns the node, if both are known.
    std::optional<Client> clientOfNode(uint32_t nodeID) const;
    // Asks the server to destroy the link.
    void destroyLink(uint32_t linkID);

    // Registry records (internal).
    struct ClientRecord;
    struct LinkRecord;

private:
    static const pw_registry_events& registryEvents();
    static void onGlobal(void* data, uint32_t id, uint32_t permissions, const char* type,
                         uint32_t version, const spa_dict* props);
    static void onGlobalRemove(void* data, uint32_t id);

    const PipeWireConnection& connection_;
    Delegate& delegate_;
    pw_registry* registry_ = nullptr;
    spa_hook registryListener_{};
    // Node id to the id of its owning client.
    std::map<uint32_t, uint32_t> nodeClients_;
    std::map<uint32_t, std::unique_ptr<ClientRecord>> clients_;
    std::map<uint32_t, std::unique_ptr<LinkRecord>> links_;
};

} // namespace lmt

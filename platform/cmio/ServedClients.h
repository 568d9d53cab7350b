// The clients a camera service serves and the links by which they run its
// streams, with the source calls that go with them: the provider source is
// asked to connect a client and told when it disconnects; for each link the
// stream source is asked whether the client may start, then to start, and told
// to stop when the link closes.
//
// A link is one client running one stream, under an identifier the service
// chooses (PipeWire's link id, or a count of its own). A client may hold several
// links, even to the same stream; a link may stay open without running (the
// source refused it) until the service closes it.
//
// The camera service owns it and uses it on its queue only (checked in debug
// builds), where the sources are called, one call at a time.
#pragma once

#include "platform/cmio/Client.h"
#include "platform/foundation/Uuid.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>

namespace lmt {

class DispatchQueue;
class ExtensionProvider;

class ServedClients {
public:
    using LinkID = uint64_t;
    struct Link {
        Uuid streamID;
        Uuid clientID;
        // The stream source started it.
        bool started = false;
    };

    // queue: the service's queue, which outlives every use of the book.
    explicit ServedClients(std::weak_ptr<DispatchQueue> queue);

    // The provider whose sources are asked; none until the service starts one.
    void serve(std::shared_ptr<ExtensionProvider> provider);

    // Asks the provider source to connect the client, unless it is connected
    // already. False when no provider is served or its source refuses.
    bool connect(const Client& client);
    bool isConnected(const Uuid& clientID) const;
    // Closes the client's links, newest identifier first, then tells the
    // provider source that the client disconnected. Nothing for a client that
    // is not connected.
    void disconnect(const Uuid& clientID);

    // Opens a link of a connected client to a stream, then asks the stream
    // source to authorize the client and to start. True when the link now runs
    // the stream. False, opening nothing, when the client is not connected or
    // the identifier is in use; false, the link open but not running, when
    // the source refuses.
    bool open(LinkID linkID, const Uuid& streamID, const Uuid& clientID);
    // Closes the link; a running one is stopped first. The stream source's
    // answer to the stop; false when the link did not run or was not open.
    bool close(LinkID linkID);

    // The open link, if any.
    std::optional<Link> link(LinkID linkID) const;
    // The links open now, by identifier.
    const std::map<LinkID, Link>& links() const;
    // The client's open links.
    size_t linkCount(const Uuid& clientID) const;
    // The newest link by which the client runs the stream, if any.
    std::optional<LinkID> runningLink(const Uuid& streamID, const Uuid& clientID) const;
    bool runs(const Uuid& streamID, const Uuid& clientID) const {
        return runningLink(streamID, clientID).has_value();
    }

private:
    void assertOnQueue() const;

    const std::weak_ptr<DispatchQueue> queue_;
    std::shared_ptr<ExtensionProvider> provider_;
    std::map<Uuid, Client> clients_;
    std::map<LinkID, Link> links_;
};

} // namespace lmt

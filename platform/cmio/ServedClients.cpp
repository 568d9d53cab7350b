/*
 * Keeps the book of connected clients and their links, and makes the matching provider and stream
 * source calls. Links live in a map ordered by identifier, so the newest link has the highest
 * identifier; disconnect and runningLink walk the map backwards. A link is entered before its
 * source is asked, so a refused link stays until it is closed, and close removes the entry before
 * stopping. serve must come before connect, since without a provider every connect answers false.
 */
#include "platform/cmio/ServedClients.h"

#include "platform/cmio/ExtensionProvider.h"
#include "platform/cmio/ExtensionProviderSource.h"
#include "platform/cmio/ExtensionStream.h"
#include "platform/cmio/ExtensionStreamSource.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/DebugAssert.h"

#include <vector>

namespace lmt {

ServedClients::ServedClients(std::weak_ptr<DispatchQueue> queue) : queue_(std::move(queue)) {}

void ServedClients::assertOnQueue() const {
    // Nothing is checked outside debug builds, or when the queue is gone.
    if (!LMT_DEBUG_ASSERTIONS_ACTIVE)
        return;
    if (std::shared_ptr<DispatchQueue> queue = queue_.lock())
        queue->assertCurrent();
}

void ServedClients::serve(std::shared_ptr<ExtensionProvider> provider) {
    assertOnQueue();
    provider_ = std::move(provider);
}

bool ServedClients::connect(const Client& client) {
    assertOnQueue();
    if (clients_.count(client.clientID))
        return true;
    std::shared_ptr<ExtensionProviderSource> source = provider_ ? provider_->source() : nullptr;
    if (!source || !source->connectClient(client))
        return false;
    // The stored copy of the client is what disconnect later hands to the provider source.
    clients_.emplace(client.clientID, client);
    return true;
}

bool ServedClients::isConnected(const Uuid& clientID) const {
    assertOnQueue();
    return clients_.count(clientID) > 0;
}

void ServedClients::disconnect(const Uuid& clientID) {
    assertOnQueue();
    auto client = clients_.find(clientID);
    if (client == clients_.end())
        return;
    // Identifiers are gathered first because close erases from links_, which would break a walk
    // over it.
    std::vector<LinkID> newestFirst;
    for (auto link = links_.rbegin(); link != links_.rend(); ++link)
        if (link->second.clientID == clientID)
            newestFirst.push_back(link->first);
    for (LinkID linkID : newestFirst)
        close(linkID);
    if (std::shared_ptr<ExtensionProviderSource> source = provider_ ? provider_->source() : nullptr)
        source->disconnectClient(client->second);
    clients_.erase(client);
}

bool ServedClients::open(LinkID linkID, const Uuid& streamID, const Uuid& clientID) {
    assertOnQueue();
    auto client = clients_.find(clientID);
    if (client == clients_.end() || links_.count(linkID))
        return false;
    // The link is recorded before the source is asked, so a refusal leaves it open but not
    // running. A failed authorization skips startStream.
    Link& link = links_[linkID] = {streamID, clientID, false};
    std::shared_ptr<ExtensionStream> stream = provider_ ? provider_->stream(streamID) : nullptr;
    std::shared_ptr<ExtensionStreamSource> source = stream ? stream->source() : nullptr;
    link.started =
        source && source->authorizedToStartStream(client->second) && source->startStream();
    return link.started;
}

bool ServedClients::close(LinkID linkID) {
    assertOnQueue();
    auto entry = links_.find(linkID);
    if (entry == links_.end())
        return false;
    // Copied before erasing, since the entry's storage goes with it. Erasing first means the link
    // is gone whatever the stop answers.
    Link link = entry->second;
    links_.erase(entry);
    if (!link.started)
        return false;
    std::shared_ptr<ExtensionStream> stream =
        provider_ ? provider_->stream(link.streamID) : nullptr;
    std::shared_ptr<ExtensionStreamSource> source = stream ? stream->source() : nullptr;
    return source && source->stopStream();
}

std::optional<ServedClients::Link> ServedClients::link(LinkID linkID) const {
    assertOnQueue();
    auto entry = links_.find(linkID);
    if (entry == links_.end())
        return std::nullopt;
    return entry->second;
}

const std::map<ServedClients::LinkID, ServedClients::Link>& ServedClients::links() const {
    assertOnQueue();
    return links_;
}

size_t ServedClients::linkCount(const Uuid& clientID) const {
    assertOnQueue();
    size_t count = 0;
    for (const auto& [id, link] : links_)
        count += link.clientID == clientID;
    return count;
}

std::optional<ServedClients::LinkID> ServedClients::runningLink(const Uuid& streamID,
                                                                const Uuid& clientID) const {
    assertOnQueue();
    // Walking backwards returns the highest matching identifier, which is the newest link.
    for (auto entry = links_.rbegin(); entry != links_.rend(); ++entry) {
        const Link& link = entry->second;
        if (link.started && link.streamID == streamID && link.clientID == clientID)
            return entry->first;
    }
    return std::nullopt;
}

} // namespace lmt

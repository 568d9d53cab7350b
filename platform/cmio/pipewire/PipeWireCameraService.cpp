#include "platform/cmio/pipewire/PipeWireCameraService.h"

#include "platform/cmio/ExtensionDevice.h"
#include "platform/cmio/ExtensionDeviceSource.h"
#include "platform/cmio/ExtensionProvider.h"
#include "platform/cmio/ExtensionProviderSource.h"
#include "platform/cmio/ExtensionStream.h"
#include "platform/cmio/ExtensionStreamSource.h"
#include "platform/cmio/ServedClients.h"
#include "platform/cmio/StreamFormat.h"
#include "platform/cmio/pipewire/GraphWatcher.h"
#include "platform/cmio/pipewire/OutputNode.h"
#include "platform/cmio/pipewire/PipeWireConnection.h"
#include "platform/cmio/pipewire/SinkNode.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/DispatchTimer.h"
#include "platform/foundation/SystemLog.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <mutex>
#include <set>
#include <vector>

namespace lmt {
namespace {

// What the provider's sources said about one stream, gathered on the queue
// before its node is made.
struct NodePlan {
    StreamDirection direction;
    FourCharCode codec;
    Uuid streamID;
    std::string name;
    VideoDimensions size;
    int32_t framesPerSecond;
    std::map<std::string, std::string> properties;
};

int32_t framesPerSecond(const StreamFormat& format) {
    double seconds = format.minFrameDuration().seconds();
    return seconds > 0 ? int32_t(std::lround(1 / seconds)) : 30;
}

std::string transportText(FourCharCode transport) {
    return transport == transportTypeVirtual ? "virtual" : fourCharCodeText(transport);
}

} // namespace

struct PipeWireCameraService::State : GraphWatcher::Delegate, std::enable_shared_from_this<State> {
    explicit State(std::weak_ptr<DispatchQueue> queue) : queue(queue), served(queue) {}

    // Set at creation; the queue is the service's and outlives every post.
    std::unique_ptr<PipeWireConnection> connection;
    const std::weak_ptr<DispatchQueue> queue;

    // A consumption that found nothing and waits for the next buffer written
    // to its sink stream.
    struct WaitingConsumption {
        Uuid clientID;
        ConsumeCompletion completion;
    };

    // Under the loop lock.
    bool withdrawn = false;
    std::unique_ptr<GraphWatcher> watcher;
    std::vector<std::unique_ptr<OutputNode>> outputs;
    std::vector<std::unique_ptr<SinkNode>> sinks;
    // At most one per sink stream.
    std::map<Uuid, WaitingConsumption> waiting;
    // What the nodes publish, kept to publish them again after a reconnection.
    std::vector<NodePlan> plans;
    // The one writer's link on each sink stream, and the links refused as a
    // second writer's, until they are gone; writers told so once.
    std::map<Uuid, uint32_t> writerLinks;
    std::set<uint32_t> refusedLinks;
    std::set<Uuid> refusedWriters;
    // Sinks a refused link has touched (see renewIfTouched).
    std::set<Uuid> touchedSinks;

    // Under providerMutex.
    std::mutex providerMutex;
    std::shared_ptr<ExtensionProvider> provider;

    // On the queue only.
    // Clients and their links, by PipeWire's link ids.
    ServedClients served;
    // Links gone from PipeWire whose writer's last buffer is still to be
    // taken: their streams stop once it has been.
    std::set<uint32_t> leaving;
    // Clients the provider refused: they start nothing while they live.
    std::set<Uuid> refusedClients;
    // While PipeWire is away: the next attempt and the wait before it.
    std::shared_ptr<DispatchTimer> retryTimer;
    std::chrono::milliseconds retryDelay = firstRetryDelay;
    bool reportedAbsence = false;

    static constexpr std::chrono::milliseconds firstRetryDelay{100};
    static constexpr std::chrono::milliseconds longestRetryDelay{2000};

    ~State() override {
        withdraw();
        connection.reset();
    }

    void assertOnQueue() const {
        if (auto current = queue.lock())
            current->assertCurrent();
    }

    // Removes the nodes and stops watching; nothing is posted to the queue
    // from then on. Answers the consumptions that were still waiting.
    std::vector<ConsumeCompletion> withdraw() {
        if (!connection)
            return {};
        PipeWireConnection::Lock lock(*connection);
        withdrawn = true;
        return unpublish();
    }

    // Under the loop lock: the nodes and the watcher go; the consumptions that
    // were waiting are handed back, to be answered.
    std::vector<ConsumeCompletion> unpublish() {
        connection->assertLocked();
        std::vector<ConsumeCompletion> unanswered;
        watcher.reset();
        outputs.clear();
        sinks.clear();
        writerLinks.clear();
        refusedLinks.clear();
        refusedWriters.clear();
        touchedSinks.clear();
        for (auto& [stream, consumption] : waiting)
            unanswered.push_back(std::move(consumption.completion));
        waiting.clear();
        return unanswered;
    }

    // From the loop thread, with the lock held.
    void post(std::function<void(State&)> work) {
        connection->assertLocked();
        auto target = queue.lock();
        if (withdrawn || !target)
            return;
        target->async([self = shared_from_this(), work = std::move(work)] { work(*self); });
    }

    OutputNode* output(const Uuid& streamID) const {
        connection->assertLocked();
        for (const auto& node : outputs)
            if (node->streamID() == streamID)
                return node.get();
        return nullptr;
    }
    SinkNode* sink(const Uuid& streamID) const {
        connection->assertLocked();
        for (const auto& node : sinks)
            if (node->streamID() == streamID)
                return node.get();
        return nullptr;
    }
    SinkNode* sinkWithNode(uint32_t nodeID) const {
        connection->assertLocked();
        for (const auto& node : sinks)
            if (node->nodeID() == nodeID)
                return node.get();
        return nullptr;
    }

    // GraphWatcher::Delegate, on the loop thread.

    // A sink serves one writer at a time: two writers' links into one input
    // stream bring down PipeWire's own client code when one of them ends. A
    // second writer's link goes before it is negotiated; the first writer
    // keeps the sink until its link is gone.
    void linkAppeared(uint32_t linkID, uint32_t outputNodeID, uint32_t inputNodeID) override {
        SinkNode* node = sinkWithNode(inputNodeID);
        if (!node)
            return;
        auto [writer, first] = writerLinks.try_emplace(node->streamID(), linkID);
        if (first || writer->second == linkID)
            return;
        refusedLinks.insert(linkID);
        touchedSinks.insert(node->streamID());
        watcher->destroyLink(linkID);
        Client client = watcher->clientOfNode(outputNodeID).value_or(Client{Uuid::random(), 0, {}});
        if (refusedWriters.insert(client.clientID).second)
            SystemLog::write("Camera service: refused a second writer, process " +
                             std::to_string(client.processIdentifier) + ", on stream " +
                             node->streamID().uuidString() + ": it takes one writer at a time");
    }

    void linkActivated(uint32_t linkID, uint32_t outputNodeID, uint32_t inputNodeID) override {
        if (refusedLinks.count(linkID))
            return;
        std::optional<Uuid> streamID;
        uint32_t peerNodeID = 0;
        for (const auto& node : outputs) {
            if (node->carries(outputNodeID)) {
                streamID = node->streamID();
                peerNodeID = inputNodeID;
            }
        }
        if (SinkNode* node = sinkWithNode(inputNodeID); !streamID && node) {
            streamID = node->streamID();
            peerNodeID = outputNodeID;
        }
        if (!streamID)
            return;
        // A node no client owns (made inside the server) is a client of its own.
        Client client = watcher->clientOfNode(peerNodeID).value_or(Client{Uuid::random(), 0, {}});
        post([linkID, streamID = *streamID, client](State& state) {
            state.serveLink(linkID, streamID, client);
        });
    }

    void linkRemoved(uint32_t linkID) override {
        refusedLinks.erase(linkID);
        std::erase_if(writerLinks, [&](const auto& writer) { return writer.second == linkID; });
        post([linkID](State& state) { state.releaseLink(linkID); });
    }

    void clientRemoved(const Uuid& clientID) override {
        refusedWriters.erase(clientID);
        post([clientID](State& state) { state.refusedClients.erase(clientID); });
    }

    // From the loop thread: a writer queued a buffer on the sink.
    void sinkWritten(const Uuid& streamID) {
        if (waiting.count(streamID))
            post([streamID](State& state) { state.answerWaiting(streamID); });
    }

    // On the queue: completes the consumption waiting on the sink with the
    // newest buffer, if one came (it keeps waiting otherwise).
    void answerWaiting(const Uuid& streamID) {
        assertOnQueue();
        std::optional<SinkNode::Taken> taken;
        ConsumeCompletion completion;
        Uuid clientID;
        {
            PipeWireConnection::Lock lock(*connection);
            auto entry = waiting.find(streamID);
            SinkNode* node = sink(streamID);
            if (entry == waiting.end() || !node || !(taken = node->takeNewest()))
                return;
            completion = std::move(entry->second.completion);
            clientID = entry->second.clientID;
            waiting.erase(entry);
        }
        complete(completion, std::move(taken));
        finishLeaving(streamID, clientID);
    }

    // On the queue: the client's consumption waiting on the stream, if any,
    // completes with nothing (its stream stopped).
    void answerWaitingWithNothing(const Uuid& streamID, const Uuid& clientID) {
        assertOnQueue();
        ConsumeCompletion completion;
        {
            PipeWireConnection::Lock lock(*connection);
            auto entry = waiting.find(streamID);
            if (entry == waiting.end() || entry->second.clientID != clientID)
                return;
            completion = std::move(entry->second.completion);
            waiting.erase(entry);
        }
        complete(completion, std::nullopt);
    }

    static void complete(const ConsumeCompletion& completion,
                         std::optional<SinkNode::Taken> taken) {
        if (!taken)
            return completion(nullptr, 0, DiscontinuityFlags::none, false, std::nullopt);
        completion(std::move(taken->sampleBuffer), taken->sequenceNumber,
                   taken->skipped ? DiscontinuityFlags::sampleDropped : DiscontinuityFlags::none,
                   false, std::nullopt);
    }

    // On the loop thread, once per lost connection.
    void connectionLost(const std::string& reason) {
        SystemLog::write("Camera service: lost the connection to PipeWire: " + reason +
                         "; connecting again");
        post([](State& state) { state.recover(); });
    }

    // On the queue: the nodes of the lost connection go, every reader and
    // writer is stopped and disconnected, and a new connection is sought.
    void recover() {
        assertOnQueue();
        std::vector<ConsumeCompletion> unanswered;
        {
            PipeWireConnection::Lock lock(*connection);
            if (withdrawn)
                return;
            unanswered = unpublish();
        }
        for (auto& completion : unanswered)
            complete(completion, std::nullopt);
        while (!served.links().empty())
            release(uint32_t(served.links().begin()->first));
        refusedClients.clear();
        reportedAbsence = false;
        retryDelay = firstRetryDelay;
        reconnect();
    }

    // On the queue: one attempt; the next one later while PipeWire is away.
    void reconnect() {
        assertOnQueue();
        retryTimer.reset();
        std::string error;
        {
            PipeWireConnection::Lock lock(*connection);
            if (withdrawn)
                return;
            if (connection->reconnect(error)) {
                publish();
                SystemLog::write("Camera service: connected to PipeWire again; the camera is "
                                 "published");
                return;
            }
        }
        if (!reportedAbsence)
            SystemLog::write("Camera service: PipeWire cannot be reached (" + error +
                             "); trying again until it can");
        reportedAbsence = true;
        auto target = queue.lock();
        if (!target)
            return;
        retryTimer = DispatchTimer::make(target);
        retryTimer->setTimer(std::chrono::steady_clock::now() + retryDelay,
                             std::chrono::nanoseconds(0), std::chrono::nanoseconds(0));
        retryTimer->setEventHandler([weak = weak_from_this()] {
            if (auto self = weak.lock())
                self->reconnect();
        });
        retryTimer->resume();
        retryDelay = std::min(retryDelay * 2, longestRetryDelay);
    }

    // On the queue.
    void serveLink(uint32_t linkID, const Uuid& streamID, const Client& client) {
        assertOnQueue();
        // A writer that left with its last buffer untaken gives way to the next.
        for (uint32_t id : leaving) {
            if (served.link(id)->streamID == streamID) {
                release(id);
                break;
            }
        }
        if (refusedClients.count(client.clientID))
            return refuse(linkID, streamID, client);
        if (!served.connect(client)) {
            refusedClients.insert(client.clientID);
            return refuse(linkID, streamID, client);
        }
        // A refused link stays open, not running, until PipeWire removes it.
        if (!served.open(linkID, streamID, client.clientID))
            refuse(linkID, streamID, client);
    }

    void refuse(uint32_t linkID, const Uuid& streamID, const Client& client) {
        SystemLog::write("Camera service: refused process " +
                         std::to_string(client.processIdentifier) + " on stream " +
                         streamID.uuidString());
        PipeWireConnection::Lock lock(*connection);
        if (watcher)
            watcher->destroyLink(linkID);
    }

    // On the queue: a link is gone from PipeWire. A writer's stream keeps
    // running until its last buffer has been taken.
    void releaseLink(uint32_t linkID) {
        assertOnQueue();
        std::optional<ServedClients::Link> link = served.link(linkID);
        if (!link)
            return;
        if (link->started && !leaving.count(linkID)) {
            PipeWireConnection::Lock lock(*connection);
            SinkNode* node = sink(link->streamID);
            if (node && node->hasUnread()) {
                leaving.insert(linkID);
                return;
            }
        }
        release(linkID);
    }

    // On the queue: after a consumption by the client, its leaving writer's
    // stream stops once nothing is left to take.
    void finishLeaving(const Uuid& streamID, const Uuid& clientID) {
        assertOnQueue();
        for (uint32_t id : leaving) {
            std::optional<ServedClients::Link> link = served.link(id);
            if (link->streamID != streamID || link->clientID != clientID)
                continue;
            {
                PipeWireConnection::Lock lock(*connection);
                SinkNode* node = sink(streamID);
                if (node && node->hasUnread())
                    return;
            }
            return release(id);
        }
    }

    // On the queue: stops the link's stream and disconnects its client with
    // its last link.
    void release(uint32_t linkID) {
        assertOnQueue();
        std::optional<ServedClients::Link> link = served.link(linkID);
        if (!link)
            return;
        leaving.erase(linkID);
        served.close(linkID);
        if (link->started && !served.runs(link->streamID, link->clientID))
            answerWaitingWithNothing(link->streamID, link->clientID);
        renewIfTouched(link->streamID);
        if (served.linkCount(link->clientID) == 0)
            served.disconnect(link->clientID);
    }

    // On the queue: what the nodes will publish, from the sources.
    std::vector<NodePlan> plan(const ExtensionProvider& provider) {
        assertOnQueue();
        std::map<std::string, std::string> providerProperties;
        if (auto source = provider.source()) {
            if (auto manufacturer =
                    source->providerProperties({PropertyKey::providerManufacturer}).manufacturer)
                providerProperties["device.vendor.name"] = *manufacturer;
        }
        std::vector<NodePlan> planned;
        for (const auto& device : provider.devices()) {
            auto properties = providerProperties;
            if (auto source = device->source()) {
                DeviceProperties answers = source->deviceProperties(source->availableProperties());
                if (answers.model)
                    properties["device.product.name"] = *answers.model;
                if (answers.transportType)
                    properties["device.bus"] = transportText(*answers.transportType);
            }
            for (const auto& stream : device->streams()) {
                auto source = stream->source();
                auto formats =
                    source ? source->formats() : std::vector<std::shared_ptr<const StreamFormat>>{};
                if (formats.empty() || !formats.front()->formatDescription()) {
                    SystemLog::write("Camera service: stream " + stream->streamID().uuidString() +
                                     " offers no format; not published");
                    continue;
                }
                const auto& description = *formats.front()->formatDescription();
                bool output = stream->direction() == StreamDirection::source;
                planned.push_back({stream->direction(), description.codec(), stream->streamID(),
                                   output ? device->localizedName() : stream->localizedName(),
                                   description.dimensions(), framesPerSecond(*formats.front()),
                                   properties});
            }
        }
        return planned;
    }

    // Under the loop lock: the nodes, as planned.
    void publish() {
        connection->assertLocked();
        for (const NodePlan& plan : plans) {
            if (plan.direction == StreamDirection::source && plan.codec == pixelFormatBGRA) {
                if (auto node =
                        OutputNode::make(*connection, {plan.streamID, plan.name, plan.size,
                                                       plan.framesPerSecond, plan.properties}))
                    outputs.push_back(std::move(node));
            } else if (plan.direction == StreamDirection::sink &&
                       (plan.codec == pixelFormatBGRA || plan.codec == codecJPEG)) {
                if (auto node = makeSink(plan))
                    sinks.push_back(std::move(node));
            } else {
                SystemLog::write("Camera service: stream " + plan.streamID.uuidString() +
                                 " has a format PipeWire is not offered (" +
                                 fourCharCodeText(plan.codec) + "); not published");
            }
        }
        if (!watcher)
            watcher = std::make_unique<GraphWatcher>(*connection, *this);
    }

    // Under the loop lock.
    std::unique_ptr<SinkNode> makeSink(const NodePlan& plan) {
        connection->assertLocked();
        SinkNode::Kind kind =
            plan.codec == codecJPEG ? SinkNode::Kind::images : SinkNode::Kind::frames;
        auto written = [this, streamID = plan.streamID] { sinkWritten(streamID); };
        return SinkNode::make(*connection, {plan.streamID, plan.name, kind, plan.size,
                                            plan.framesPerSecond, plan.properties, written});
    }

    // On the queue: a sink whose input stream a refused writer's link has
    // touched is made anew once no writer is linked and nothing is left to
    // take. PipeWire's client code (0.3.65) keeps stale buffers of a second
    // link into one input stream, which it then hands to the next writer.
    void renewIfTouched(const Uuid& streamID) {
        assertOnQueue();
        PipeWireConnection::Lock lock(*connection);
        if (!touchedSinks.count(streamID) || writerLinks.count(streamID))
            return;
        auto node = std::find_if(sinks.begin(), sinks.end(),
                                 [&](const auto& sink) { return sink->streamID() == streamID; });
        auto plan = std::find_if(plans.begin(), plans.end(),
                                 [&](const NodePlan& plan) { return plan.streamID == streamID; });
        if (node == sinks.end() || plan == plans.end() || (*node)->hasUnread())
            return;
        touchedSinks.erase(streamID);
        node->reset();
        *node = makeSink(*plan);
        if (!*node)
            sinks.erase(node);
    }
};

std::shared_ptr<PipeWireCameraService> PipeWireCameraService::connect(std::string& error) {
    auto queue =
        DispatchQueue::makeSerial("lmt.cmio.camera-service", QualityOfService::userInteractive);
    auto state = std::make_shared<State>(queue);
    State* raw = state.get();
    state->connection = PipeWireConnection::connect(
        [raw](const std::string& reason) { raw->connectionLost(reason); }, error);
    if (!state->connection)
        return nullptr;
    return std::shared_ptr<PipeWireCameraService>(
        new PipeWireCameraService(std::move(state), std::move(queue)));
}

PipeWireCameraService::PipeWireCameraService(std::shared_ptr<State> state,
                                             std::shared_ptr<DispatchQueue> queue)
    : state_(std::move(state)), queue_(std::move(queue)) {}

PipeWireCameraService::~PipeWireCameraService() {
    for (auto& completion : state_->withdraw()) {
        queue_->async([completion = std::move(completion)] {
            completion(nullptr, 0, DiscontinuityFlags::none, false,
                       ExtensionError{"The camera service stopped."});
        });
    }
}

const std::shared_ptr<DispatchQueue>& PipeWireCameraService::queue() const {
    return queue_;
}

PipeWireCameraService::Statistics PipeWireCameraService::statistics() const {
    Statistics statistics;
    PipeWireConnection::Lock lock(*state_->connection);
    for (const auto& node : state_->outputs) {
        statistics.framesSent += node->sentCount();
        statistics.framesDropped += node->droppedCount();
    }
    return statistics;
}

void PipeWireCameraService::start(const std::shared_ptr<ExtensionProvider>& provider) {
    {
        std::lock_guard lock(state_->providerMutex);
        if (state_->provider) {
            if (state_->provider != provider)
                fatalError("PipeWireCameraService: a second provider was started; a service "
                           "serves one");
            return;
        }
        state_->provider = provider;
    }
    std::vector<NodePlan> plans;
    queue_->sync([&] {
        state_->served.serve(provider);
        plans = state_->plan(*provider);
    });
    PipeWireConnection::Lock lock(*state_->connection);
    state_->plans = std::move(plans);
    // Without a core PipeWire is away: the reconnection publishes them.
    if (!state_->withdrawn && state_->connection->core())
        state_->publish();
}

void PipeWireCameraService::send(const ExtensionStream& stream,
                                 std::shared_ptr<const SampleBuffer> sampleBuffer,
                                 DiscontinuityFlags, uint64_t hostTimeInNanoseconds) {
    if (!sampleBuffer || !sampleBuffer->pixelBuffer())
        return;
    const std::shared_ptr<PixelBuffer>& pixels = sampleBuffer->pixelBuffer();
    PipeWireConnection::Lock lock(*state_->connection);
    OutputNode* node = state_->output(stream.streamID());
    if (!node)
        return;
    // A live frame read where its writer put it, whose buffer PipeWire has
    // removed since (the writer left): its memory is gone.
    if (pixels->isUnmapped())
        return;
    node->send(pixels, hostTimeInNanoseconds);
}

void PipeWireCameraService::consumeSampleBuffer(const ExtensionStream& stream, const Client& client,
                                                ConsumeCompletion completion) {
    queue_->async([state = state_, streamID = stream.streamID(), name = stream.localizedName(),
                   direction = stream.direction(), clientID = client.clientID,
                   completion = std::move(completion)] {
        auto fail = [&](const std::string& description) {
            completion(nullptr, 0, DiscontinuityFlags::none, false, ExtensionError{description});
        };
        if (direction != StreamDirection::sink)
            return fail("The stream \"" + name + "\" is not a sink stream.");
        if (!state->served.runs(streamID, clientID))
            return fail("The client has not started the stream \"" + name + "\".");
        std::optional<SinkNode::Taken> taken;
        ConsumeCompletion superseded;
        {
            PipeWireConnection::Lock lock(*state->connection);
            SinkNode* node = state->sink(streamID);
            if (node)
                taken = node->takeNewest();
            if (node && !taken) {
                // A writer that does not drive its own graph follows whichever
                // driver PipeWire gives it, which may be an output node that
                // only runs when it has a frame to send: nothing from the
                // writer, no frame to send. An idle cycle of that output
                // breaks the circle.
                for (const auto& output : state->outputs)
                    output->runIdleCycle(node->driverID());
                // Wait for the next buffer instead of answering "nothing": it
                // goes on as soon as it is written, not one poll later. A
                // newer consumption takes the place of a waiting one.
                auto& entry = state->waiting[streamID];
                superseded = std::move(entry.completion);
                entry = {clientID, std::move(completion)};
            }
        }
        if (superseded)
            State::complete(superseded, std::nullopt);
        if (taken) {
            State::complete(completion, std::move(taken));
            state->finishLeaving(streamID, clientID);
        }
    });
}

void PipeWireCameraService::notifyScheduledOutputChanged(const ExtensionStream& stream,
                                                         const ScheduledOutput& output) {
    PipeWireConnection::Lock lock(*state_->connection);
    if (SinkNode* node = state_->sink(stream.streamID()))
        node->giveBack(output.sequenceNumber);
}

} // namespace lmt

#include "platform/cmio/pipewire/PipeWireCameraService.h"

#include "platform/cmio/ExtensionDevice.h"
#include "platform/cmio/ExtensionDeviceSource.h"
#include "platform/cmio/ExtensionProvider.h"
#include "platform/cmio/ExtensionProviderSource.h"
#include "platform/cmio/ExtensionStream.h"
#include "platform/cmio/ExtensionStreamSource.h"
#include "platform/cmio/StreamFormat.h"
#include "platform/cmio/pipewire/GraphWatcher.h"
#include "platform/cmio/pipewire/OutputNode.h"
#include "platform/cmio/pipewire/PipeWireConnection.h"
#include "platform/cmio/pipewire/SinkNode.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/SystemLog.h"

#include <cmath>
#include <map>
#include <mutex>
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
    struct ServedLink {
        Uuid streamID;
        Uuid clientID;
        bool started = false;
    };
    struct ServedClient {
        Client client;
        bool connected = false;
        int links = 0;
    };

    // Set at creation; the queue is the service's and outlives every post.
    std::unique_ptr<PipeWireConnection> connection;
    DispatchQueue* queue = nullptr;
    ConnectionLostHandler lost;

    // Under the loop lock.
    bool withdrawn = false;
    std::unique_ptr<GraphWatcher> watcher;
    std::vector<std::unique_ptr<OutputNode>> outputs;
    std::vector<std::unique_ptr<SinkNode>> sinks;

    // Under providerMutex.
    std::mutex providerMutex;
    std::shared_ptr<ExtensionProvider> provider;

    // On the queue only.
    std::map<uint32_t, ServedLink> links;
    std::map<Uuid, ServedClient> clients;

    ~State() override {
        withdraw();
        connection.reset();
    }

    // Removes the nodes and stops watching; nothing is posted to the queue
    // from then on.
    void withdraw() {
        if (!connection)
            return;
        PipeWireConnection::Lock lock(*connection);
        withdrawn = true;
        watcher.reset();
        outputs.clear();
        sinks.clear();
    }

    // From the loop thread, with the lock held.
    void post(std::function<void(State&)> work) {
        if (withdrawn)
            return;
        queue->async([self = shared_from_this(), work = std::move(work)] { work(*self); });
    }

    OutputNode* output(const Uuid& streamID) const {
        for (const auto& node : outputs)
            if (node->streamID() == streamID)
                return node.get();
        return nullptr;
    }
    SinkNode* sink(const Uuid& streamID) const {
        for (const auto& node : sinks)
            if (node->streamID() == streamID)
                return node.get();
        return nullptr;
    }

    std::shared_ptr<ExtensionProvider> currentProvider() {
        std::lock_guard lock(providerMutex);
        return provider;
    }
    std::shared_ptr<ExtensionProviderSource> providerSource() {
        auto current = currentProvider();
        return current ? current->source() : nullptr;
    }
    std::shared_ptr<ExtensionStreamSource> streamSource(const Uuid& streamID) {
        auto current = currentProvider();
        auto stream = current ? current->stream(streamID) : nullptr;
        return stream ? stream->source() : nullptr;
    }

    // GraphWatcher::Delegate, on the loop thread.
    void linkActivated(uint32_t linkID, uint32_t outputNodeID, uint32_t inputNodeID) override {
        std::optional<Uuid> streamID;
        uint32_t peerNodeID = 0;
        for (const auto& node : outputs) {
            if (node->nodeID() == outputNodeID) {
                streamID = node->streamID();
                peerNodeID = inputNodeID;
            }
        }
        for (const auto& node : sinks) {
            if (!streamID && node->nodeID() == inputNodeID) {
                streamID = node->streamID();
                peerNodeID = outputNodeID;
            }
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
        post([linkID](State& state) { state.releaseLink(linkID); });
    }

    void connectionLost(const std::string& reason) {
        SystemLog::write("Camera service: lost the connection to PipeWire: " + reason);
        post([reason](State& state) {
            if (state.lost)
                state.lost(reason);
        });
    }

    // On the queue.
    void serveLink(uint32_t linkID, const Uuid& streamID, const Client& client) {
        auto served = clients.find(client.clientID);
        if (served == clients.end()) {
            ServedClient entry{client};
            auto source = providerSource();
            entry.connected = source && source->connectClient(client);
            served = clients.emplace(client.clientID, entry).first;
        }
        ++served->second.links;
        links[linkID] = {streamID, client.clientID};

        auto source = streamSource(streamID);
        bool allowed = served->second.connected && source &&
                       source->authorizedToStartStream(client) && source->startStream();
        if (allowed) {
            links[linkID].started = true;
            return;
        }
        SystemLog::write("Camera service: refused process " +
                         std::to_string(client.processIdentifier) + " on stream " +
                         streamID.uuidString());
        PipeWireConnection::Lock lock(*connection);
        if (watcher)
            watcher->destroyLink(linkID);
    }

    void releaseLink(uint32_t linkID) {
        auto link = links.find(linkID);
        if (link == links.end())
            return;
        ServedLink served = link->second;
        links.erase(link);
        if (served.started) {
            if (auto source = streamSource(served.streamID))
                source->stopStream();
        }
        auto client = clients.find(served.clientID);
        if (client == clients.end() || --client->second.links > 0)
            return;
        if (client->second.connected) {
            if (auto source = providerSource())
                source->disconnectClient(client->second.client);
        }
        clients.erase(client);
    }

    bool runs(const Uuid& streamID, const Uuid& clientID) const {
        for (const auto& [id, link] : links)
            if (link.started && link.streamID == streamID && link.clientID == clientID)
                return true;
        return false;
    }

    // On the queue: what the nodes will publish, from the sources.
    std::vector<NodePlan> plan(const ExtensionProvider& provider) {
        std::map<std::string, std::string> providerProperties;
        if (auto source = provider.source()) {
            if (auto manufacturer =
                    source->providerProperties({PropertyKey::providerManufacturer}).manufacturer)
                providerProperties["device.vendor.name"] = *manufacturer;
        }
        std::vector<NodePlan> plans;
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
                plans.push_back({stream->direction(), description.codec(), stream->streamID(),
                                 output ? device->localizedName() : stream->localizedName(),
                                 description.dimensions(), framesPerSecond(*formats.front()),
                                 properties});
            }
        }
        return plans;
    }

    // Under the loop lock: the nodes.
    void publish(const std::vector<NodePlan>& plans) {
        pw_core* core = connection->core();
        for (const NodePlan& plan : plans) {
            if (plan.direction == StreamDirection::source && plan.codec == pixelFormatBGRA) {
                if (auto node = OutputNode::make(core, {plan.streamID, plan.name, plan.size,
                                                        plan.framesPerSecond, plan.properties}))
                    outputs.push_back(std::move(node));
            } else if (plan.direction == StreamDirection::sink &&
                       (plan.codec == pixelFormatBGRA || plan.codec == codecJPEG)) {
                SinkNode::Kind kind =
                    plan.codec == codecJPEG ? SinkNode::Kind::images : SinkNode::Kind::frames;
                if (auto node = SinkNode::make(core, {plan.streamID, plan.name, kind, plan.size,
                                                      plan.framesPerSecond, plan.properties}))
                    sinks.push_back(std::move(node));
            } else {
                SystemLog::write("Camera service: stream " + plan.streamID.uuidString() +
                                 " has a format PipeWire is not offered (" +
                                 fourCharCodeText(plan.codec) + "); not published");
            }
        }
        if (!watcher)
            watcher = std::make_unique<GraphWatcher>(core, *this);
    }
};

std::shared_ptr<PipeWireCameraService> PipeWireCameraService::connect(ConnectionLostHandler lost,
                                                                      std::string& error) {
    auto state = std::make_shared<State>();
    State* raw = state.get();
    state->connection = PipeWireConnection::connect(
        [raw](const std::string& reason) { raw->connectionLost(reason); }, error);
    if (!state->connection)
        return nullptr;
    state->lost = std::move(lost);
    return std::shared_ptr<PipeWireCameraService>(new PipeWireCameraService(std::move(state)));
}

PipeWireCameraService::PipeWireCameraService(std::shared_ptr<State> state)
    : state_(std::move(state)), queue_(DispatchQueue::makeSerial(
                                    "lmt.cmio.camera-service", QualityOfService::userInteractive)) {
    state_->queue = queue_.get();
}

PipeWireCameraService::~PipeWireCameraService() {
    state_->withdraw();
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
    queue_->sync([&] { plans = state_->plan(*provider); });
    PipeWireConnection::Lock lock(*state_->connection);
    if (!state_->withdrawn)
        state_->publish(plans);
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
    for (const auto& sink : state_->sinks) {
        if (sink->isRemoved(pixels))
            return;
    }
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
        if (!state->runs(streamID, clientID))
            return fail("The client has not started the stream \"" + name + "\".");
        std::optional<SinkNode::Taken> taken;
        {
            PipeWireConnection::Lock lock(*state->connection);
            if (SinkNode* node = state->sink(streamID))
                taken = node->takeNewest();
            // A writer that does not drive its own graph follows whichever
            // driver PipeWire gives it, which may be an output node that only
            // runs when it has a frame to send: nothing from the writer, no
            // frame to send. An idle cycle breaks that circle.
            if (!taken) {
                for (const auto& output : state->outputs)
                    output->runIdleCycle();
            }
        }
        if (!taken)
            return completion(nullptr, 0, DiscontinuityFlags::none, false, std::nullopt);
        completion(std::move(taken->sampleBuffer), taken->sequenceNumber, DiscontinuityFlags::none,
                   false, std::nullopt);
    });
}

void PipeWireCameraService::notifyScheduledOutputChanged(const ExtensionStream& stream,
                                                         const ScheduledOutput& output) {
    PipeWireConnection::Lock lock(*state_->connection);
    if (SinkNode* node = state_->sink(stream.streamID()))
        node->giveBack(output.sequenceNumber);
}

} // namespace lmt

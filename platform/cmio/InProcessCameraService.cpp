/*
 * Runs a camera service inside the process. State, shared through state_, holds the served
 * provider, per-stream queues of pushed sink buffers, and the records of sends and scheduled
 * outputs, all under one mutex; it also holds the ServedClients book, which is touched only on the
 * serial queue. Client, stream and property calls go through onQueue or queue_->sync, so they wait
 * for the queue and reach the sources one at a time. consumeSampleBuffer instead queues work that
 * keeps its own reference to State. Sends and scheduled-output notices are appended under the
 * mutex and wake waiters on recorded. Before start, every stream, device and provider-source
 * lookup answers null.
 */
#include "platform/cmio/InProcessCameraService.h"

#include "platform/cmio/ExtensionDevice.h"
#include "platform/cmio/ExtensionDeviceSource.h"
#include "platform/cmio/ExtensionProvider.h"
#include "platform/cmio/ExtensionProviderSource.h"
#include "platform/cmio/ExtensionStream.h"
#include "platform/cmio/ExtensionStreamSource.h"
#include "platform/cmio/ServedClients.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/SystemLog.h"
#include "platform/media/MediaTime.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>

namespace lmt {

// Shared with the work queued on the service's queue, so that work still
// finds it when the service itself is gone.
struct InProcessCameraService::State {
    // One pushed buffer, with the sequence number pushSinkBuffer handed back for it.
    struct PendingBuffer {
        uint64_t sequenceNumber;
        std::shared_ptr<const SampleBuffer> sampleBuffer;
    };
    struct Sink {
        std::deque<PendingBuffer> buffers;
        // Counts per stream from 1 and is not reset here, so numbers stay unique even after
        // buffers are consumed.
        uint64_t nextSequenceNumber = 1;
    };
    // Guarded by mutex; waiters on the records wait on recorded.
    mutable std::mutex mutex;
    // Notified on each send and on each scheduled-output notice; every waiter rechecks its own
    // count, so one variable serves both waits.
    mutable std::condition_variable recorded;
    std::shared_ptr<ExtensionProvider> provider;
    // Entries are created on the first push or consumption for a stream and are not erased here.
    std::map<Uuid, Sink> sinks;
    std::vector<CapturedSend> sends;
    std::vector<RecordedScheduledOutput> scheduledOutputs;

    // served keeps only a weak reference to the queue, which it uses for its debug checks.
    explicit State(std::weak_ptr<DispatchQueue> queue) : served(std::move(queue)) {}

    // Touched only on the service's queue.
    ServedClients served;
    // Identifies each start of a stream by a client, in the order started.
    ServedClients::LinkID nextLinkID = 1;

    // Every lookup below starts here: it copies the pointer under the mutex and then calls the
    // provider unlocked. The mutex is not recursive, so callers must not hold it when they call
    // these.
    std::shared_ptr<ExtensionProvider> currentProvider() const {
        std::lock_guard lock(mutex);
        return provider;
    }
    // Each step answers null when the step before it did, so an unknown identifier, or no
    // provider, yields null rather than a failure.
    std::shared_ptr<ExtensionStream> stream(const Uuid& streamID) const {
        std::shared_ptr<ExtensionProvider> provider = currentProvider();
        return provider ? provider->stream(streamID) : nullptr;
    }
    std::shared_ptr<ExtensionStreamSource> streamSource(const Uuid& streamID) const {
        std::shared_ptr<ExtensionStream> stream = this->stream(streamID);
        return stream ? stream->source() : nullptr;
    }
    std::shared_ptr<ExtensionDeviceSource> deviceSource(const Uuid& deviceID) const {
        std::shared_ptr<ExtensionProvider> provider = currentProvider();
        std::shared_ptr<ExtensionDevice> device = provider ? provider->device(deviceID) : nullptr;
        return device ? device->source() : nullptr;
    }
    std::shared_ptr<ExtensionProviderSource> providerSource() const {
        std::shared_ptr<ExtensionProvider> provider = currentProvider();
        return provider ? provider->source() : nullptr;
    }
};

// The constructor is private, so std::make_shared cannot reach it; the object is built with new
// instead.
std::shared_ptr<InProcessCameraService> InProcessCameraService::make() {
    return std::shared_ptr<InProcessCameraService>(new InProcessCameraService);
}

InProcessCameraService::InProcessCameraService()
    : queue_(
          DispatchQueue::makeSerial("lmt.cmio.camera-service", QualityOfService::userInteractive)) {
    // state_ is declared before queue_, so it would be initialized first. Building it in the body
    // ensures queue_ already exists when State takes its weak reference to it.
    state_ = std::make_shared<State>(queue_);
}

InProcessCameraService::~InProcessCameraService() = default;

const std::shared_ptr<DispatchQueue>& InProcessCameraService::queue() const {
    return queue_;
}

std::shared_ptr<ExtensionProvider> InProcessCameraService::provider() const {
    return state_->currentProvider();
}

// Runs work synchronously on the queue and copies its answer out. Result must be
// default-constructible and assignable; capturing by reference works because sync waits for the
// work to finish.
template <typename Result, typename Work> Result InProcessCameraService::onQueue(Work work) {
    Result result{};
    queue_->sync([&] { result = work(*state_); });
    return result;
}

void InProcessCameraService::start(const std::shared_ptr<ExtensionProvider>& provider) {
    {
        // The mutex is released before the sync below. Holding it while waiting on the serial
        // queue could deadlock with queued work, such as a consumption, that takes this mutex.
        std::lock_guard lock(state_->mutex);
        // Starting the same provider again passes and re-serves it; only a different provider is
        // fatal.
        if (state_->provider && state_->provider != provider)
            fatalError(
                "InProcessCameraService: a second provider was started; a service serves one");
        state_->provider = provider;
    }
    // The provider is stored under the mutex first, so lookups see it. The book learns of it on
    // the queue, the only place it is touched.
    queue_->sync([&] { state_->served.serve(provider); });
}

void InProcessCameraService::send(const ExtensionStream& stream,
                                  std::shared_ptr<const SampleBuffer> sampleBuffer,
                                  DiscontinuityFlags discontinuity,
                                  uint64_t hostTimeInNanoseconds) {
    // The receipt time is taken before locking, so waiting for the mutex does not delay the stamp.
    CapturedSend captured{stream.streamID(), std::move(sampleBuffer), discontinuity,
                          hostTimeInNanoseconds, HostClock::nowNanoseconds()};
    std::lock_guard lock(state_->mutex);
    state_->sends.push_back(std::move(captured));
    state_->recorded.notify_all();
}

void InProcessCameraService::consumeSampleBuffer(const ExtensionStream& stream,
                                                 const Client& client,
                                                 ConsumeCompletion completion) {
    // Captures the shared State and copies of the stream's identifier, name and direction. The
    // queued work therefore needs neither the service nor the ExtensionStream to outlive this
    // call.
    queue_->async([state = state_, streamID = stream.streamID(), name = stream.localizedName(),
                   direction = stream.direction(), clientID = client.clientID,
                   completion = std::move(completion)] {
        auto fail = [&](const std::string& description) {
            completion(nullptr, 0, DiscontinuityFlags::none, false, ExtensionError{description});
        };
        // Direction is checked before the book, so a non-sink stream fails even for a client that
        // runs it.
        if (direction != StreamDirection::sink)
            return fail("The stream \"" + name + "\" is not a sink stream.");
        // This runs on the queue, so it reads the book with no lock.
        if (!state->served.runs(streamID, clientID))
            return fail("The client has not started the stream \"" + name + "\".");
        std::optional<State::PendingBuffer> next;
        bool hasMore = false;
        {
            std::lock_guard lock(state->mutex);
            // operator[] creates an empty sink for a stream never pushed to, which then takes the
            // no-buffer path below.
            State::Sink& sink = state->sinks[streamID];
            if (!sink.buffers.empty()) {
                next = std::move(sink.buffers.front());
                sink.buffers.pop_front();
            }
            // hasMore is read while still locked. Example: after pushes 1, 2 and 3, the first
            // consumption completes with buffer 1 and hasMore true; the third completes with
            // buffer 3 and hasMore false.
            hasMore = !sink.buffers.empty();
        }
        // An empty queue is not an error: the completion gets no buffer, sequence 0 and no error.
        if (!next)
            return completion(nullptr, 0, DiscontinuityFlags::none, false, std::nullopt);
        completion(std::move(next->sampleBuffer), next->sequenceNumber, DiscontinuityFlags::none,
                   hasMore, std::nullopt);
    });
}

void InProcessCameraService::notifyScheduledOutputChanged(const ExtensionStream& stream,
                                                          const ScheduledOutput& output) {
    std::lock_guard lock(state_->mutex);
    // Recorded without checking the stream's direction or any client.
    state_->scheduledOutputs.push_back({stream.streamID(), output});
    state_->recorded.notify_all();
}

bool InProcessCameraService::connectClient(const Client& client) {
    return onQueue<bool>([&](State& state) { return state.served.connect(client); });
}

void InProcessCameraService::disconnectClient(const Client& client) {
    queue_->sync([&] { state_->served.disconnect(client.clientID); });
}

bool InProcessCameraService::startStream(const Uuid& streamID, const Client& client) {
    return onQueue<bool>([&](State& state) {
        // A client that already runs the stream is refused here, so through this service each
        // client holds at most one running link per stream.
        if (!state.served.isConnected(client.clientID) ||
            state.served.runs(streamID, client.clientID))
            return false;
        // The identifier is used up even when the start fails, so identifiers are never reused and
        // rise in start order.
        ServedClients::LinkID linkID = state.nextLinkID++;
        if (state.served.open(linkID, streamID, client.clientID))
            return true;
        // A refused open leaves a link that is open but not running. Closing it removes the link
        // without a stop call, since close only stops started links.
        state.served.close(linkID);
        return false;
    });
}

bool InProcessCameraService::stopStream(const Uuid& streamID, const Client& client) {
    return onQueue<bool>([&](State& state) {
        // runningLink picks the newest running link; because of startStream's check, at most one
        // can exist here.
        std::optional<ServedClients::LinkID> linkID =
            state.served.runningLink(streamID, client.clientID);
        // close erases the link before asking the source, so the client stops running the stream
        // even when the source answers false or is gone.
        return linkID && state.served.close(*linkID);
    });
}

PropertyKeys InProcessCameraService::availableProviderProperties() {
    // Each property call below resolves its source on the queue at call time, so a source gone
    // since start answers the empty value instead of failing.
    return onQueue<PropertyKeys>([](State& state) {
        std::shared_ptr<ExtensionProviderSource> source = state.providerSource();
        return source ? source->availableProperties() : PropertyKeys{};
    });
}

std::optional<ProviderProperties>
InProcessCameraService::providerProperties(const PropertyKeys& keys) {
    return onQueue<std::optional<ProviderProperties>>(
        [&](State& state) -> std::optional<ProviderProperties> {
            std::shared_ptr<ExtensionProviderSource> source = state.providerSource();
            if (!source)
                return std::nullopt;
            return source->providerProperties(keys);
        });
}

bool InProcessCameraService::setProviderProperties(const ProviderProperties& properties) {
    return onQueue<bool>([&](State& state) {
        std::shared_ptr<ExtensionProviderSource> source = state.providerSource();
        return source && source->setProviderProperties(properties);
    });
}

PropertyKeys InProcessCameraService::availableDeviceProperties(const Uuid& deviceID) {
    return onQueue<PropertyKeys>([&](State& state) {
        std::shared_ptr<ExtensionDeviceSource> source = state.deviceSource(deviceID);
        return source ? source->availableProperties() : PropertyKeys{};
    });
}

std::optional<DeviceProperties> InProcessCameraService::deviceProperties(const Uuid& deviceID,
                                                                         const PropertyKeys& keys) {
    return onQueue<std::optional<DeviceProperties>>(
        [&](State& state) -> std::optional<DeviceProperties> {
            std::shared_ptr<ExtensionDeviceSource> source = state.deviceSource(deviceID);
            if (!source)
                return std::nullopt;
            return source->deviceProperties(keys);
        });
}

bool InProcessCameraService::setDeviceProperties(const Uuid& deviceID,
                                                 const DeviceProperties& properties) {
    return onQueue<bool>([&](State& state) {
        std::shared_ptr<ExtensionDeviceSource> source = state.deviceSource(deviceID);
        return source && source->setDeviceProperties(properties);
    });
}

std::vector<std::shared_ptr<const StreamFormat>>
InProcessCameraService::streamFormats(const Uuid& streamID) {
    // Formats come straight from the stream source; an unknown stream yields an empty list, not an
    // error.
    return onQueue<std::vector<std::shared_ptr<const StreamFormat>>>([&](State& state) {
        std::shared_ptr<ExtensionStreamSource> source = state.streamSource(streamID);
        return source ? source->formats() : std::vector<std::shared_ptr<const StreamFormat>>{};
    });
}

PropertyKeys InProcessCameraService::availableStreamProperties(const Uuid& streamID) {
    return onQueue<PropertyKeys>([&](State& state) {
        std::shared_ptr<ExtensionStreamSource> source = state.streamSource(streamID);
        return source ? source->availableProperties() : PropertyKeys{};
    });
}

std::optional<StreamProperties> InProcessCameraService::streamProperties(const Uuid& streamID,
                                                                         const PropertyKeys& keys) {
    return onQueue<std::optional<StreamProperties>>(
        [&](State& state) -> std::optional<StreamProperties> {
            std::shared_ptr<ExtensionStreamSource> source = state.streamSource(streamID);
            if (!source)
                return std::nullopt;
            return source->streamProperties(keys);
        });
}

bool InProcessCameraService::setStreamProperties(const Uuid& streamID,
                                                 const StreamProperties& properties) {
    return onQueue<bool>([&](State& state) {
        std::shared_ptr<ExtensionStreamSource> source = state.streamSource(streamID);
        return source && source->setStreamProperties(properties);
    });
}

std::optional<uint64_t>
InProcessCameraService::pushSinkBuffer(const Uuid& streamID,
                                       std::shared_ptr<const SampleBuffer> sampleBuffer) {
    // The stream is looked up before locking, because the lookup takes the same non-recursive
    // mutex through currentProvider.
    std::shared_ptr<ExtensionStream> stream = state_->stream(streamID);
    // A null buffer is refused too, so a successful pop never hands a consumer a null buffer.
    if (!stream || stream->direction() != StreamDirection::sink || !sampleBuffer)
        return std::nullopt;
    std::lock_guard lock(state_->mutex);
    State::Sink& sink = state_->sinks[streamID];
    // Post-increment hands out the current number: on a fresh stream the first push returns 1 and
    // leaves 2.
    uint64_t sequenceNumber = sink.nextSequenceNumber++;
    sink.buffers.push_back({sequenceNumber, std::move(sampleBuffer)});
    return sequenceNumber;
}

size_t InProcessCameraService::pendingSinkBufferCount(const Uuid& streamID) const {
    std::lock_guard lock(state_->mutex);
    auto sink = state_->sinks.find(streamID);
    // Uses find rather than operator[], so asking about a stream never pushed to answers 0 without
    // creating a sink.
    return sink == state_->sinks.end() ? 0 : sink->second.buffers.size();
}

std::vector<InProcessCameraService::CapturedSend> InProcessCameraService::sends() const {
    std::lock_guard lock(state_->mutex);
    // Returns a copy taken under the lock, so the caller can read it while sends keep arriving.
    return state_->sends;
}

bool InProcessCameraService::waitForSends(size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(state_->mutex);
    // The predicate is checked before waiting, so a count already reached, or zero, returns true
    // at once. Spurious wakeups, and notices meant for the other wait, just recheck the count.
    return state_->recorded.wait_for(lock, timeout, [&] { return state_->sends.size() >= count; });
}

std::vector<InProcessCameraService::RecordedScheduledOutput>
InProcessCameraService::scheduledOutputs() const {
    std::lock_guard lock(state_->mutex);
    return state_->scheduledOutputs;
}

bool InProcessCameraService::waitForScheduledOutputs(size_t count,
                                                     std::chrono::milliseconds timeout) const {
    std::unique_lock lock(state_->mutex);
    // Works as waitForSends does, over the scheduled-output records.
    return state_->recorded.wait_for(lock, timeout,
                                     [&] { return state_->scheduledOutputs.size() >= count; });
}

} // namespace lmt

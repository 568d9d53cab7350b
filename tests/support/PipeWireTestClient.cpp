/*
 * Provides PipeWire video clients for tests. Each reader or writer owns a Connection, a thread
 * loop with its own core; stream callbacks run on that loop's thread while the test thread calls
 * the public methods. The reader's onProcess copies frames into a bounded deque under a mutex and
 * wakes waiters through a condition variable. The writer pushes the test's frames once
 * waitUntilStreaming() has seen negotiation finish. findNodeProperties() watches the registry for
 * a node by name and binds it to read its properties.
 */
#include "tests/support/PipeWireTestClient.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>
#include <thread>
#include <time.h>

namespace lmt::test {

// Example: 2 s and 5 ns give 2000000005; received frames are stamped with this clock, so tests can
// compare those stamps with their own readings.
uint64_t monotonicNanoseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return uint64_t(now.tv_sec) * 1'000'000'000u + uint64_t(now.tv_nsec);
}

namespace {

// A connection with its loop thread; streams are made on its core.
struct Connection {
    pw_thread_loop* loop = nullptr;
    pw_context* context = nullptr;
    pw_core* core = nullptr;

    // pw_init runs once per process however many connections are made. The loop thread starts
    // before connecting, so the connect call takes the loop lock. core stays null when no PipeWire
    // daemon answers, and each user here checks that.
    Connection() {
        static std::once_flag initialized;
        std::call_once(initialized, [] { pw_init(nullptr, nullptr); });
        loop = pw_thread_loop_new("lmt-test-client", nullptr);
        context = pw_context_new(pw_thread_loop_get_loop(loop), nullptr, 0);
        pw_thread_loop_start(loop);
        pw_thread_loop_lock(loop);
        core = pw_context_connect(context, nullptr, 0);
        pw_thread_loop_unlock(loop);
    }
    // Disconnects under the lock while the thread still runs, then stops the thread before
    // destroying the context and loop it uses.
    ~Connection() {
        pw_thread_loop_lock(loop);
        if (core)
            pw_core_disconnect(core);
        pw_thread_loop_unlock(loop);
        pw_thread_loop_stop(loop);
        pw_context_destroy(context);
        pw_thread_loop_destroy(loop);
    }
};

// Builds an EnumFormat offering one exact format, size and rate, with no ranges, so negotiation
// can only settle on these. The pod lives in the caller's builder storage.
const spa_pod* rawFormat(spa_pod_builder& builder, uint32_t format, int32_t width, int32_t height,
                         int32_t framesPerSecond) {
    spa_rectangle size{uint32_t(width), uint32_t(height)};
    spa_fraction rate{uint32_t(framesPerSecond), 1};
    return static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType,
        SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype,
        SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format, SPA_POD_Id(format),
        SPA_FORMAT_VIDEO_size, SPA_POD_Rectangle(&size), SPA_FORMAT_VIDEO_framerate,
        SPA_POD_Fraction(&rate)));
}

// Asks for a spa_meta_header on each buffer, which carries pts and seq alongside the frame.
const spa_pod* headerMeta(spa_pod_builder& builder) {
    return static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
        SPA_POD_Id(SPA_META_Header), SPA_PARAM_META_size,
        SPA_POD_Int(int32_t(sizeof(spa_meta_header)))));
}

} // namespace

// Shared by the loop thread's callbacks and the test thread. frames and total are guarded by
// mutex, while format and size are written and read only by callbacks.
struct PipeWireFrameReader::Impl {
    Options options;
    Connection connection;
    pw_stream* stream = nullptr;
    spa_hook listener{};
    mutable std::mutex mutex;
    std::condition_variable arrived;
    std::deque<ReceivedFrame> frames;
    // Counts every frame kept since construction, including frames later dropped from frames.
    size_t total = 0;
    uint32_t format = 0;
    int32_t width = 0, height = 0;

    // Reacts only to the negotiated format. Sizes asked for at 640 x 480: I420 needs 460800 bytes,
    // YUY2 614400, and anything else 4 bytes per pixel, 1228800. That is a minimum, and larger
    // buffers are accepted.
    static void onParamChanged(void* data, uint32_t id, const spa_pod* param) {
        auto* impl = static_cast<Impl*>(data);
        if (id != SPA_PARAM_Format || !param)
            return;
        spa_video_info_raw info{};
        if (spa_format_video_raw_parse(param, &info) < 0)
            return;
        impl->format = info.format;
        impl->width = int32_t(info.size.width);
        impl->height = int32_t(info.size.height);
        // Room for a whole frame, as a video application asks for it.
        int64_t pixels = int64_t(impl->width) * impl->height;
        int32_t size = int32_t(info.format == SPA_VIDEO_FORMAT_I420   ? pixels * 3 / 2
                               : info.format == SPA_VIDEO_FORMAT_YUY2 ? pixels * 2
                                                                      : pixels * 4);
        uint8_t storage[512];
        spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage, sizeof(storage));
        const spa_pod* buffers = static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
            SPA_POD_CHOICE_RANGE_Int(4, 2, 16), SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1),
            SPA_PARAM_BUFFERS_size, SPA_POD_CHOICE_RANGE_Int(size, size, INT32_MAX),
            SPA_PARAM_BUFFERS_dataType,
            SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr))));
        // The meta pod is built in the same 512-byte storage, right after the buffers pod.
        const spa_pod* params[] = {buffers, headerMeta(builder)};
        pw_stream_update_params(impl->stream, params, 2);
    }

    // The time is taken before dequeuing so that it marks arrival. The buffer goes back before the
    // mutex is taken, so a test holding the lock never delays it. Frames without bytes, from empty
    // chunks or unmapped memory, are neither kept nor counted.
    static void onProcess(void* data) {
        auto* impl = static_cast<Impl*>(data);
        uint64_t now = monotonicNanoseconds();
        pw_buffer* buffer = pw_stream_dequeue_buffer(impl->stream);
        if (!buffer)
            return;
        const spa_data& d = buffer->buffer->datas[0];
        ReceivedFrame frame;
        frame.receivedNanoseconds = now;
        frame.format = impl->format;
        frame.width = impl->width;
        frame.height = impl->height;
        frame.stride = d.chunk->stride;
        if (d.data && d.chunk->size > 0) {
            const auto* bytes = static_cast<const uint8_t*>(d.data) + d.chunk->offset;
            // Without keepPixels at most the first 64 bytes are copied; width, height and stride
            // still describe the whole picture.
            size_t length =
                impl->options.keepPixels ? d.chunk->size : std::min<size_t>(d.chunk->size, 64);
            frame.bytes.assign(bytes, bytes + length);
        }
        if (auto* header = static_cast<spa_meta_header*>(spa_buffer_find_meta_data(
                buffer->buffer, SPA_META_Header, sizeof(spa_meta_header)))) {
            frame.hasHeader = true;
            frame.pts = header->pts;
            frame.sequence = header->seq;
        }
        pw_stream_queue_buffer(impl->stream, buffer);
        if (frame.bytes.empty())
            return;
        std::lock_guard lock(impl->mutex);
        impl->frames.push_back(std::move(frame));
        // Drops the oldest frame past maxFrames; total still grows, so counts keep rising after
        // the deque is full.
        if (impl->frames.size() > impl->options.maxFrames)
            impl->frames.pop_front();
        ++impl->total;
        impl->arrived.notify_all();
    }
};

// Without a core the stream stays null: connected() answers false and the destructor does nothing.
// The events table is static and shared by every reader, and each stream gets its own Impl as user
// data. The listener is added before connecting so the format's param_changed is not missed.
PipeWireFrameReader::PipeWireFrameReader(Options options) : impl_(std::make_unique<Impl>()) {
    impl_->options = std::move(options);
    if (!impl_->connection.core)
        return;
    static const pw_stream_events events = [] {
        pw_stream_events table{};
        table.version = PW_VERSION_STREAM_EVENTS;
        table.param_changed = Impl::onParamChanged;
        table.process = Impl::onProcess;
        return table;
    }();
    pw_thread_loop_lock(impl_->connection.loop);
    impl_->stream = pw_stream_new(
        impl_->connection.core, "lmt-test-reader",
        pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture",
                          PW_KEY_MEDIA_ROLE, "Camera", PW_KEY_TARGET_OBJECT,
                          impl_->options.target.c_str(), nullptr));
    pw_stream_add_listener(impl_->stream, &impl_->listener, &events, impl_.get());
    uint8_t storage[512];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage, sizeof(storage));
    // A spaFormat of 0 means BGRx, and the rate is always 30 fps. AUTOCONNECT lets PipeWire link
    // the stream to the target object, and MAP_BUFFERS makes data point at mapped memory.
    const spa_pod* params[] = {rawFormat(builder,
                                         impl_->options.spaFormat ? impl_->options.spaFormat
                                                                  : uint32_t(SPA_VIDEO_FORMAT_BGRx),
                                         impl_->options.width, impl_->options.height, 30)};
    pw_stream_connect(impl_->stream, PW_DIRECTION_INPUT, PW_ID_ANY,
                      pw_stream_flags(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS),
                      params, 1);
    pw_thread_loop_unlock(impl_->connection.loop);
}

// Listener and stream are removed under the loop lock, so no callback runs on a dying Impl. The
// Connection member is destroyed afterwards and stops the loop.
PipeWireFrameReader::~PipeWireFrameReader() {
    if (!impl_->stream)
        return;
    pw_thread_loop_lock(impl_->connection.loop);
    spa_hook_remove(&impl_->listener);
    pw_stream_destroy(impl_->stream);
    pw_thread_loop_unlock(impl_->connection.loop);
}

bool PipeWireFrameReader::connected() const {
    return impl_->stream != nullptr;
}

// count is measured against total, not against the frames held: with maxFrames 1, count 3 is met
// once the third frame has arrived.
bool PipeWireFrameReader::waitForFrames(size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(impl_->mutex);
    return impl_->arrived.wait_for(lock, timeout, [&] { return impl_->total >= count; });
}

size_t PipeWireFrameReader::receivedCount() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->total;
}

std::vector<ReceivedFrame> PipeWireFrameReader::frames() const {
    std::lock_guard lock(impl_->mutex);
    // Oldest first.
    return {impl_->frames.begin(), impl_->frames.end()};
}

// Waits for a frame that arrives after the call; if several came in meanwhile, the newest is
// answered.
std::optional<ReceivedFrame> PipeWireFrameReader::nextFrame(std::chrono::milliseconds timeout) {
    std::unique_lock lock(impl_->mutex);
    size_t seen = impl_->total;
    if (!impl_->arrived.wait_for(lock, timeout, [&] { return impl_->total > seen; }))
        return std::nullopt;
    return impl_->frames.back();
}

struct PipeWireFrameWriter::Impl {
    Options options;
    Connection connection;
    pw_stream* stream = nullptr;
    spa_hook listener{};
    std::mutex mutex;
    std::condition_variable changed;
    bool streaming = false;

    // Any state but STREAMING, paused or error included, clears the flag and wakes waiters.
    static void onStateChanged(void* data, pw_stream_state, pw_stream_state state, const char*) {
        auto* impl = static_cast<Impl*>(data);
        std::lock_guard lock(impl->mutex);
        impl->streaming = state == PW_STREAM_STATE_STREAMING;
        impl->changed.notify_all();
    }

    // The buffer size is exact. For JPEG it is bufferSize, or 4 << 20 (4194304) bytes when that is
    // 0. For BGRx it is width * 4 * height, e.g. 1228800 at 640 x 480.
    static void onParamChanged(void* data, uint32_t id, const spa_pod* param) {
        auto* impl = static_cast<Impl*>(data);
        if (id != SPA_PARAM_Format || !param)
            return;
        const Options& options = impl->options;
        int32_t size = options.jpeg ? int32_t(options.bufferSize ? options.bufferSize : 4 << 20)
                                    : options.width * 4 * options.height;
        uint8_t storage[512];
        spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage, sizeof(storage));
        const spa_pod* buffers = static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
            SPA_POD_CHOICE_RANGE_Int(4, 2, 8), SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1),
            SPA_PARAM_BUFFERS_size, SPA_POD_Int(size), SPA_PARAM_BUFFERS_dataType,
            SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr))));
        const spa_pod* params[] = {buffers, headerMeta(builder)};
        pw_stream_update_params(impl->stream, params, 2);
    }
};

// asSource makes a Video/Source node named by target, not autoconnected, so other nodes link to
// it. Otherwise a Playback stream autoconnects to the target object. jpeg offers MJPG at the
// options' size and rate, else raw BGRx.
PipeWireFrameWriter::PipeWireFrameWriter(Options options) : impl_(std::make_unique<Impl>()) {
    impl_->options = std::move(options);
    if (!impl_->connection.core)
        return;
    static const pw_stream_events events = [] {
        pw_stream_events table{};
        table.version = PW_VERSION_STREAM_EVENTS;
        table.state_changed = Impl::onStateChanged;
        table.param_changed = Impl::onParamChanged;
        return table;
    }();
    const Options& o = impl_->options;
    pw_thread_loop_lock(impl_->connection.loop);
    pw_properties* properties =
        o.asSource ? pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture",
                                       PW_KEY_MEDIA_CLASS, "Video/Source", PW_KEY_NODE_NAME,
                                       o.target.c_str(), nullptr)
                   : pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY,
                                       "Playback", PW_KEY_TARGET_OBJECT, o.target.c_str(), nullptr);
    impl_->stream = pw_stream_new(impl_->connection.core, "lmt-test-writer", properties);
    pw_stream_add_listener(impl_->stream, &impl_->listener, &events, impl_.get());
    uint8_t storage[512];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage, sizeof(storage));
    spa_rectangle size{uint32_t(o.width), uint32_t(o.height)};
    spa_fraction rate{uint32_t(o.framesPerSecond), 1};
    const spa_pod* format =
        o.jpeg ? static_cast<const spa_pod*>(spa_pod_builder_add_object(
                     &builder, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType,
                     SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype,
                     SPA_POD_Id(SPA_MEDIA_SUBTYPE_mjpg), SPA_FORMAT_VIDEO_size,
                     SPA_POD_Rectangle(&size), SPA_FORMAT_VIDEO_framerate, SPA_POD_Fraction(&rate)))
               : rawFormat(builder, SPA_VIDEO_FORMAT_BGRx, o.width, o.height, o.framesPerSecond);
    auto flags =
        pw_stream_flags((o.asSource ? 0 : PW_STREAM_FLAG_AUTOCONNECT) | PW_STREAM_FLAG_MAP_BUFFERS |
                        (o.driver ? PW_STREAM_FLAG_DRIVER : 0));
    pw_stream_connect(impl_->stream, PW_DIRECTION_OUTPUT, PW_ID_ANY, flags, &format, 1);
    pw_thread_loop_unlock(impl_->connection.loop);
}

PipeWireFrameWriter::~PipeWireFrameWriter() {
    if (!impl_->stream)
        return;
    pw_thread_loop_lock(impl_->connection.loop);
    spa_hook_remove(&impl_->listener);
    pw_stream_destroy(impl_->stream);
    pw_thread_loop_unlock(impl_->connection.loop);
}

bool PipeWireFrameWriter::connected() const {
    return impl_->stream != nullptr;
}

// One deadline covers both phases: first the streaming state, then, for a driver, polling
// pw_stream_is_driving() under the loop lock every 5 ms.
bool PipeWireFrameWriter::waitUntilStreaming(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    {
        std::unique_lock lock(impl_->mutex);
        if (!impl_->changed.wait_until(lock, deadline, [&] { return impl_->streaming; }))
            return false;
    }
    // A driving writer runs its graph itself, once PipeWire has made it the driver.
    while (impl_->options.driver) {
        pw_thread_loop_lock(impl_->connection.loop);
        bool driving = pw_stream_is_driving(impl_->stream);
        pw_thread_loop_unlock(impl_->connection.loop);
        if (driving)
            break;
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Runs under the loop lock and answers false when there is no stream or no free buffer.
bool PipeWireFrameWriter::push(const std::vector<uint8_t>& bytes, int64_t pts, uint64_t sequence) {
    pw_thread_loop_lock(impl_->connection.loop);
    pw_buffer* buffer = impl_->stream ? pw_stream_dequeue_buffer(impl_->stream) : nullptr;
    bool pushed = false;
    if (buffer) {
        spa_data& d = buffer->buffer->datas[0];
        // Data larger than the buffer, or an unmapped buffer, is not copied: the buffer is still
        // queued back with size 0, and push answers false.
        if (d.data && bytes.size() <= d.maxsize) {
            if (!bytes.empty()) // an empty chunk is pushed as such; memcpy wants a real source
                std::memcpy(d.data, bytes.data(), bytes.size());
            d.chunk->offset = 0;
            d.chunk->size = uint32_t(bytes.size());
            // Stride is 0 for JPEG and 4 bytes per pixel for BGRx.
            d.chunk->stride = impl_->options.jpeg ? 0 : impl_->options.width * 4;
            d.chunk->flags = 0;
            // Header meta exists only when negotiation granted it; without it, pts and sequence
            // are not sent.
            if (auto* header = static_cast<spa_meta_header*>(spa_buffer_find_meta_data(
                    buffer->buffer, SPA_META_Header, sizeof(spa_meta_header)))) {
                header->pts = pts;
                header->seq = sequence;
                header->flags = 0;
                header->dts_offset = 0;
            }
            pushed = true;
        } else {
            d.chunk->size = 0;
        }
        pw_stream_queue_buffer(impl_->stream, buffer);
        // A driving stream starts a graph cycle itself for each frame pushed; a stream that does
        // not drive waits for its driver.
        if (pushed && pw_stream_is_driving(impl_->stream))
            pw_stream_trigger_process(impl_->stream);
    }
    pw_thread_loop_unlock(impl_->connection.loop);
    return pushed;
}

// Triggers one more cycle without a new buffer, only when this stream drives; otherwise does
// nothing.
void PipeWireFrameWriter::offerAgain() {
    pw_thread_loop_lock(impl_->connection.loop);
    if (impl_->stream && pw_stream_is_driving(impl_->stream))
        pw_stream_trigger_process(impl_->stream);
    pw_thread_loop_unlock(impl_->connection.loop);
}

namespace {

// Shared by the registry and node callbacks on the loop thread and by the caller waiting on found;
// properties is guarded by mutex.
struct NodeSearch {
    std::string name;
    pw_registry* registry = nullptr;
    spa_hook registryListener{};
    pw_proxy* node = nullptr;
    spa_hook nodeListener{};
    std::mutex mutex;
    std::condition_variable found;
    std::optional<std::map<std::string, std::string>> properties;

    // Only info carrying changed properties counts. Every key is copied, and later info replaces
    // the earlier map.
    static void onNodeInfo(void* data, const pw_node_info* info) {
        auto* search = static_cast<NodeSearch*>(data);
        if (!(info->change_mask & PW_NODE_CHANGE_MASK_PROPS) || !info->props)
            return;
        std::map<std::string, std::string> properties;
        const spa_dict_item* item;
        spa_dict_for_each(item, info->props) properties[item->key] = item->value;
        std::lock_guard lock(search->mutex);
        search->properties = std::move(properties);
        search->found.notify_all();
    }

    // Skips all globals once a node is bound, plus non-nodes and nodes whose node.name differs, so
    // only the first matching node is bound. Its info event then delivers the properties.
    static void onGlobal(void* data, uint32_t id, uint32_t, const char* type, uint32_t,
                         const spa_dict* props) {
        auto* search = static_cast<NodeSearch*>(data);
        if (search->node || !spa_streq(type, PW_TYPE_INTERFACE_Node) || !props)
            return;
        const char* name = spa_dict_lookup(props, PW_KEY_NODE_NAME);
        if (!name || search->name != name)
            return;
        static const pw_node_events nodeEvents = [] {
            pw_node_events events{};
            events.version = PW_VERSION_NODE_EVENTS;
            events.info = onNodeInfo;
            return events;
        }();
        search->node = static_cast<pw_proxy*>(
            pw_registry_bind(search->registry, id, PW_TYPE_INTERFACE_Node, PW_VERSION_NODE, 0));
        pw_proxy_add_object_listener(search->node, &search->nodeListener, &nodeEvents, search);
    }
};

} // namespace

// Uses a Connection of its own. Answers none when PipeWire is unreachable or no properties arrived
// before the timeout.
std::optional<std::map<std::string, std::string>>
findNodeProperties(const std::string& nodeName, std::chrono::milliseconds timeout) {
    Connection connection;
    if (!connection.core)
        return std::nullopt;
    NodeSearch search;
    search.name = nodeName;
    static const pw_registry_events registryEvents = [] {
        pw_registry_events events{};
        events.version = PW_VERSION_REGISTRY_EVENTS;
        events.global = NodeSearch::onGlobal;
        return events;
    }();
    pw_thread_loop_lock(connection.loop);
    // The registry is set up under the loop lock because the loop thread is already running.
    search.registry = pw_core_get_registry(connection.core, PW_VERSION_REGISTRY, 0);
    pw_registry_add_listener(search.registry, &search.registryListener, &registryEvents, &search);
    pw_thread_loop_unlock(connection.loop);
    std::optional<std::map<std::string, std::string>> properties;
    {
        std::unique_lock lock(search.mutex);
        search.found.wait_for(lock, timeout, [&] { return search.properties.has_value(); });
        // Copied under mutex, because the loop thread may still write properties until the
        // listeners are removed.
        properties = search.properties;
    }
    // Listeners are removed and proxies destroyed under the lock before search leaves scope, so no
    // callback reaches it afterwards.
    pw_thread_loop_lock(connection.loop);
    if (search.node) {
        spa_hook_remove(&search.nodeListener);
        pw_proxy_destroy(search.node);
    }
    spa_hook_remove(&search.registryListener);
    pw_proxy_destroy(reinterpret_cast<pw_proxy*>(search.registry));
    pw_thread_loop_unlock(connection.loop);
    return properties;
}

} // namespace lmt::test

/*
 * Sends frames into PipeWire on an output stream: either a playback stream linked to a target or,
 * with asCamera, a Video/Source node of its own. The constructor offers one raw or JPEG format via
 * ClientStream::connect(). onParamChanged checks a raw format against Settings and asks for
 * one-frame buffers, storing the stride that push() hands to the fill callback.
 * waitUntilStreaming() polls until the stream is ready. push() dequeues a buffer, fills it, stamps
 * its header and queues it; when this stream drives the graph, it also triggers a cycle.
 */
#include "tools/pipewire_client/FrameWriter.h"

#include "platform/cmio/pipewire/SpaParams.h"
#include "tools/pipewire_client/ClientStream.h"

#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

#include <climits>
#include <cstring>

namespace lmt::tools {

namespace {

using Clock = PipeWireClient::Clock;

// 4 MiB: the JPEG buffer size used when settings.maxBytes is 0.
constexpr size_t defaultMaxJpegBytes = 4u << 20;
constexpr int32_t fastestRate = 1000;

// The one place a written buffer gets its header.
void stampHeader(spa_buffer& buffer, int64_t pts, uint64_t sequence) {
    auto* header = static_cast<spa_meta_header*>(
        spa_buffer_find_meta_data(&buffer, SPA_META_Header, sizeof(spa_meta_header)));
    // A buffer without a header meta is sent unstamped.
    if (!header)
        return;
    header->flags = 0;
    header->offset = 0;
    header->pts = pts;
    header->dts_offset = 0;
    header->seq = sequence;
}

} // namespace

struct FrameWriter::Events {
    static void onStateChanged(void* data, pw_stream_state, pw_stream_state state,
                               const char* error) {
        static_cast<FrameWriter*>(data)->stream_->stateChanged(state, error);
    }

    static void onParamChanged(void* data, uint32_t id, const spa_pod* param) {
        auto* self = static_cast<FrameWriter*>(data);
        if (id != SPA_PARAM_Format || !param)
            return;
        const Settings& settings = self->settings_;
        BufferRequest request;
        request.dataTypes = (1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr);
        if (settings.jpeg) {
            // JPEG has no row stride, so buffers are sized by maxBytes, or 4 MiB when that is 0.
            self->stride_ = 0;
            request.size = int32_t(settings.maxBytes ? settings.maxBytes : defaultMaxJpegBytes);
        } else {
            spa_video_info_raw info{};
            auto layout = RawFrameLayout::make(settings.format, settings.size);
            // Raw output must keep the exact format and size asked for. Any other choice puts the
            // stream in error, which failedForGoodLocked() counts as lasting.
            if (spa_format_video_raw_parse(param, &info) < 0 || !layout ||
                info.format != spaVideoFormat(settings.format) ||
                int32_t(info.size.width) != settings.size.width ||
                int32_t(info.size.height) != settings.size.height) {
                pw_stream_set_error(self->stream_->stream(), -EINVAL,
                                    "the sink chose another format");
                return;
            }
            self->stride_ = layout->stride;
            request.size = int32_t(layout->frameSize);
            request.stride = int32_t(layout->stride);
        }
        // minSize equals size, so no smaller buffers are accepted.
        request.minSize = request.size;
        request.maxSize = INT32_MAX;
        uint8_t storage[1024];
        spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage, sizeof(storage));
        const spa_pod* params[] = {buildBuffers(builder, request), buildHeaderMeta(builder)};
        pw_stream_update_params(self->stream_->stream(), params, 2);
    }
};

namespace {

// There is no process callback: frames go out only through push().
const pw_stream_events streamEvents = [] {
    pw_stream_events events{};
    events.version = PW_VERSION_STREAM_EVENTS;
    events.state_changed = FrameWriter::Events::onStateChanged;
    events.param_changed = FrameWriter::Events::onParamChanged;
    return events;
}();

} // namespace

FrameWriter::FrameWriter(Settings settings) : FrameWriter(nullptr, std::move(settings)) {}

FrameWriter::FrameWriter(std::shared_ptr<PipeWireClient> client, Settings settings)
    : settings_(std::move(settings)),
      stream_(client ? std::make_unique<ClientStream>(std::move(client))
                     : std::make_unique<ClientStream>(settings_.name)) {
    const Settings& s = settings_;
    // With asCamera, the stream names itself after target as a Video/Source node; otherwise it is
    // a playback stream aimed at target.
    pw_properties* properties =
        s.asCamera ? pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture",
                                       PW_KEY_MEDIA_CLASS, "Video/Source", PW_KEY_NODE_NAME,
                                       s.target.c_str(), nullptr)
                   : pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY,
                                       "Playback", PW_KEY_MEDIA_CLASS, "Stream/Output/Video",
                                       PW_KEY_TARGET_OBJECT, s.target.c_str(), nullptr);
    uint8_t storage[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage, sizeof(storage));
    stream_->connect({.name = s.name,
                      .properties = properties,
                      .events = &streamEvents,
                      .data = this,
                      .direction = PW_DIRECTION_OUTPUT,
                      .flags = pw_stream_flags((s.asCamera ? 0 : PW_STREAM_FLAG_AUTOCONNECT) |
                                               PW_STREAM_FLAG_MAP_BUFFERS |
                                               (s.driver ? PW_STREAM_FLAG_DRIVER : 0)),
                      .format = s.jpeg ? buildJpegFormat(builder, s.size, s.framesPerSecond)
                                       : buildRawVideoFormat(builder, {s.format}, s.size,
                                                             s.framesPerSecond, fastestRate),
                      .goneText = s.asCamera ? "its readers went away" : "the sink went away",
                      .dontReconnect = s.dontReconnect});
}

FrameWriter::~FrameWriter() {
    // First: no callback may find the other members gone.
    stream_->destroy();
}

bool FrameWriter::connected() const {
    return stream_->connected();
}

std::optional<std::string> FrameWriter::failure() const {
    return stream_->failure();
}

PipeWireClient& FrameWriter::client() const {
    return stream_->client();
}

// Ready means streaming and, for a driver, actually driving the graph.
bool FrameWriter::readyLocked() const {
    return stream_->streamingLocked() &&
           (!settings_.driver || pw_stream_is_driving(stream_->stream()));
}

bool FrameWriter::waitUntilStreaming(std::chrono::milliseconds timeout) {
    if (!connected())
        return false;
    auto deadline = Clock::now() + timeout;
    // Becoming the driver comes without an event: it is looked for every few
    // milliseconds.
    for (;;) {
        // Waits in steps of at most 5 ms, capped at the deadline; with 12 ms left the steps are 5,
        // 5, then 2.
        auto step = std::min(deadline, Clock::now() + std::chrono::milliseconds(5));
        if (client().waitFor([&] { return stream_->failedForGoodLocked() || readyLocked(); },
                             step)) {
            PipeWireClient::Lock lock(client());
            // Rechecked under the lock, since waitFor may have ended on a lasting failure rather
            // than on readiness.
            return readyLocked() && !stream_->failedForGoodLocked();
        }
        // Stops early when termination is requested or the connection is gone, not only at the
        // deadline.
        if (Clock::now() >= deadline || client().terminationRequested() || !client().isConnected())
            return false;
    }
}

bool FrameWriter::push(const Fill& fill, int64_t pts, uint64_t sequence) {
    if (!connected())
        return false;
    PipeWireClient::Lock lock(client());
    pw_stream* stream = stream_->stream();
    pw_buffer* buffer = pw_stream_dequeue_buffer(stream);
    // When no free buffer is available, push() returns false without waiting.
    if (!buffer)
        return false;
    spa_data& plane = buffer->buffer->datas[0];
    std::optional<size_t> written;
    // fill is called only when the buffer is mapped. It gets maxsize as its capacity and the
    // negotiated stride, which is 0 for JPEG.
    if (plane.data)
        written = fill(static_cast<uint8_t*>(plane.data), plane.maxsize, stride_);
    // A fill that claims more than the capacity counts as a failure.
    if (written && *written > plane.maxsize)
        written.reset();
    plane.chunk->offset = 0;
    // A failed fill still queues the buffer, with size 0, so it returns to the pool; a FrameReader
    // skips such a buffer.
    plane.chunk->size = written ? uint32_t(*written) : 0;
    plane.chunk->stride = int32_t(stride_);
    plane.chunk->flags = 0;
    stampHeader(*buffer->buffer, pts, sequence);
    pw_stream_queue_buffer(stream, buffer);
    // Only a written frame triggers a cycle, and only when this stream is the driver.
    if (written && pw_stream_is_driving(stream))
        pw_stream_trigger_process(stream);
    return written.has_value();
}

bool FrameWriter::push(const std::vector<uint8_t>& bytes, int64_t pts, uint64_t sequence) {
    return push(
        [&](uint8_t* memory, size_t capacity, size_t) -> std::optional<size_t> {
            // Bytes larger than the buffer write nothing, and push() then returns false.
            if (bytes.size() > capacity)
                return std::nullopt;
            if (!bytes.empty()) // memcpy wants a real source even for nothing
                std::memcpy(memory, bytes.data(), bytes.size());
            return bytes.size();
        },
        pts, sequence);
}

// Triggers one more cycle for a driving stream without queuing a buffer; when the stream is not
// driving, this does nothing.
void FrameWriter::offerAgain() {
    if (!connected())
        return;
    PipeWireClient::Lock lock(client());
    if (pw_stream_is_driving(stream_->stream()))
        pw_stream_trigger_process(stream_->stream());
}

} // namespace lmt::tools

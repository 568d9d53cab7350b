/*
 * Implements SinkStream. All data shared between the command's thread and the PipeWire loop thread
 * lives in State, and each access is made with the loop locked. The first push calls connect,
 * which creates the stream, offers one format and waits for it to stream before adding a timer.
 * push arms that timer at 1/rate and waits until its limits are reached. Meanwhile onTimer marks a
 * buffer due, onProcess fills, stamps and queues it, and each callback wakes the waiting thread
 * through client->signal. onParamChanged checks the chosen format and asks for buffers sized to
 * it.
 */
#include "tools/host_app/SinkStream.h"

#include "platform/media/MediaTime.h"

#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

#include <algorithm>
#include <cstring>

namespace lmt::host {

using Clock = std::chrono::steady_clock;

// Held through a unique_ptr, so its address stays fixed while it serves as the callback data for
// the listener and the timer.
struct SinkStream::State {
    tools::PipeWireClient* client = nullptr;
    Settings settings;
    Filler filler;

    pw_stream* stream = nullptr;
    spa_hook listener{};
    spa_source* timer = nullptr;

    // Written on the loop thread, read by the main thread, loop locked.
    pw_stream_state streamState = PW_STREAM_STATE_UNCONNECTED;
    std::string streamError;
    bool formatAccepted = false;
    // Bytes per row for BGRA; 0 for JPEG, where a buffer has no rows.
    size_t stride = 0;
    // Set by the timer and cleared only once a buffer is dequeued. Ticks that arrive while no
    // buffer is free therefore collapse into one pending frame and do not pile up.
    bool due = false;
    // Counts buffers with data across every push call. The count also serves as the Filler's
    // sequence and as the header seq.
    uint64_t pushed = 0;

    static void onStateChanged(void* data, pw_stream_state old, pw_stream_state state,
                               const char* error);
    static void onParamChanged(void* data, uint32_t id, const spa_pod* param);
    static void onProcess(void* data);
    static void onTimer(void* data, uint64_t expirations);
};

namespace {

// Built once. The version field tells PipeWire which callback slots the table holds.
const pw_stream_events streamEvents = [] {
    pw_stream_events events{};
    events.version = PW_VERSION_STREAM_EVENTS;
    events.state_changed = SinkStream::State::onStateChanged;
    events.param_changed = SinkStream::State::onParamChanged;
    events.process = SinkStream::State::onProcess;
    return events;
}();

constexpr int32_t maxSide = 16384;

// What the stream offers: BGRA of exactly the frame size, or MJPG of any size
// (the picture's size is inside the JPEG); any rate, preferring ours.
const spa_pod* enumFormat(spa_pod_builder& builder, const SinkStream::Settings& settings) {
    // The preferred rate is offered inside a range of 0 to 1000 frames per second.
    spa_rectangle size{uint32_t(settings.size.width), uint32_t(settings.size.height)};
    spa_rectangle minSize{1, 1};
    spa_rectangle maxSize{maxSide, maxSide};
    spa_fraction rate{uint32_t(settings.framesPerSecond), 1};
    spa_fraction minRate{0, 1};
    spa_fraction maxRate{1000, 1};
    // BGRA offers exactly the configured size. MJPG offers any size from 1x1 up to maxSide on each
    // side, with the configured size preferred.
    if (settings.payload == SinkStream::Payload::bgraFrames) {
        return static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &builder, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType,
            SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype,
            SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
            SPA_POD_Id(SPA_VIDEO_FORMAT_BGRA), SPA_FORMAT_VIDEO_size, SPA_POD_Rectangle(&size),
            SPA_FORMAT_VIDEO_framerate, SPA_POD_CHOICE_RANGE_Fraction(&rate, &minRate, &maxRate)));
    }
    return static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType,
        SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype,
        SPA_POD_Id(SPA_MEDIA_SUBTYPE_mjpg), SPA_FORMAT_VIDEO_size,
        SPA_POD_CHOICE_RANGE_Rectangle(&size, &minSize, &maxSize), SPA_FORMAT_VIDEO_framerate,
        SPA_POD_CHOICE_RANGE_Fraction(&rate, &minRate, &maxRate)));
}

} // namespace

// Records the new state and any error text, then wakes the command thread so the loops in connect
// and push re-check them.
void SinkStream::State::onStateChanged(void* data, pw_stream_state old, pw_stream_state state,
                                       const char* error) {
    auto* self = static_cast<State*>(data);
    self->streamState = state;
    if (state == PW_STREAM_STATE_ERROR && error)
        self->streamError = error;
    self->client->signal();
}

// Acts only on a set Format; a null param means the format was cleared. A BGRA format of another
// pixel format or size puts the stream into error, and push or connect report that. For 1280x720
// the stride is 5120 and the block size is 3,686,400 bytes. For JPEG the block size is maxBytes.
void SinkStream::State::onParamChanged(void* data, uint32_t id, const spa_pod* param) {
    auto* self = static_cast<State*>(data);
    if (id != SPA_PARAM_Format || !param)
        return;
    uint32_t blockSize = 0;
    if (self->settings.payload == Payload::bgraFrames) {
        spa_video_info_raw info{};
        if (spa_format_video_raw_parse(param, &info) < 0 || info.format != SPA_VIDEO_FORMAT_BGRA ||
            int32_t(info.size.width) != self->settings.size.width ||
            int32_t(info.size.height) != self->settings.size.height) {
            pw_stream_set_error(self->stream, -EINVAL, "the sink chose another format");
            return;
        }
        self->stride = size_t(info.size.width) * 4;
        blockSize = uint32_t(self->stride * info.size.height);
    } else {
        self->stride = 0;
        blockSize = uint32_t(self->settings.maxBytes);
    }
    self->formatAccepted = true;

    // Both parameter objects are built into this one 1024-byte stack buffer.
    uint8_t buffer[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof(buffer));
    const spa_pod* params[2];
    // Asks for 4 buffers, accepting 2 to 8, each one block of at least blockSize bytes. Memory can
    // be memfd or plain pointers, which PW_STREAM_FLAG_MAP_BUFFERS maps for onProcess.
    params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
        SPA_POD_CHOICE_RANGE_Int(4, 2, 8), SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1),
        SPA_PARAM_BUFFERS_size,
        SPA_POD_CHOICE_RANGE_Int(int32_t(blockSize), int32_t(blockSize), INT32_MAX),
        SPA_PARAM_BUFFERS_stride, SPA_POD_Int(int32_t(self->stride)), SPA_PARAM_BUFFERS_dataType,
        SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr))));
    // Requests a spa_meta_header on every buffer so onProcess can stamp pts and seq. If none is
    // attached, spa_buffer_find_meta_data finds nothing and the stamp is skipped.
    params[1] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
        SPA_POD_Id(SPA_META_Header), SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_header))));
    pw_stream_update_params(self->stream, params, 2);
}

void SinkStream::State::onTimer(void* data, uint64_t expirations) {
    auto* self = static_cast<State*>(data);
    // Ticks before streaming, or after an error, mark nothing due.
    if (self->streamState != PW_STREAM_STATE_STREAMING)
        return;
    self->due = true;
    // As the driver, the stream starts a graph cycle itself; following another
    // driver, the next cycle calls process anyway.
    if (pw_stream_is_driving(self->stream))
        pw_stream_trigger_process(self->stream);
}

// Runs on every graph cycle but acts only when a frame is due.
void SinkStream::State::onProcess(void* data) {
    auto* self = static_cast<State*>(data);
    if (!self->due)
        return;
    pw_buffer* buffer = pw_stream_dequeue_buffer(self->stream);
    if (!buffer)
        return; // every buffer is still with the sink: try again next turn
    self->due = false;
    spa_data& plane = buffer->buffer->datas[0];
    size_t written = 0;
    // An unmapped plane gets 0 bytes. The Filler's answer is clamped to maxsize, so a chunk never
    // claims more than the buffer holds.
    if (plane.data)
        written = std::min<size_t>(self->filler(static_cast<uint8_t*>(plane.data), plane.maxsize,
                                                self->stride, self->pushed),
                                   plane.maxsize);
    plane.chunk->offset = 0;
    plane.chunk->size = uint32_t(written);
    plane.chunk->stride = int32_t(self->stride);
    plane.chunk->flags = 0;
    if (auto* header = static_cast<spa_meta_header*>(
            spa_buffer_find_meta_data(buffer->buffer, SPA_META_Header, sizeof(spa_meta_header)))) {
        header->flags = 0;
        header->offset = 0;
        header->pts = int64_t(HostClock::nowNanoseconds());
        header->dts_offset = 0;
        header->seq = self->pushed;
    }
    // An empty buffer is still queued so it goes back to the sink, but it does not raise the
    // count.
    pw_stream_queue_buffer(self->stream, buffer);
    if (written > 0)
        ++self->pushed;
    // Wakes push's waitUntil so it can check the new count against its target.
    self->client->signal();
}

// Only stores the parts; no PipeWire object is made until the first push.
SinkStream::SinkStream(tools::PipeWireClient& client, Settings settings, Filler filler)
    : state_(std::make_unique<State>()) {
    state_->client = &client;
    state_->settings = std::move(settings);
    state_->filler = std::move(filler);
}

// Locks the loop so no callback runs during teardown. The timer goes first, and the listener is
// removed before the stream is destroyed, so no callback reaches State after this.
SinkStream::~SinkStream() {
    tools::PipeWireClient::Lock lock(*state_->client);
    if (state_->timer)
        pw_loop_destroy_source(pw_thread_loop_get_loop(state_->client->loop()), state_->timer);
    if (state_->stream) {
        spa_hook_remove(&state_->listener);
        pw_stream_destroy(state_->stream);
    }
}

SinkStream::Result SinkStream::push(uint64_t count, std::chrono::milliseconds duration,
                                    std::chrono::milliseconds startTimeout) {
    State& state = *state_;
    tools::PipeWireClient& client = *state.client;
    tools::PipeWireClient::Lock lock(client);
    pw_loop* loop = pw_thread_loop_get_loop(client.loop());
    // Connects only on the first call. When connect ends early because of a termination signal,
    // push returns ok with pushed 0.
    if (!state.stream) {
        if (auto failed = connect(startTimeout))
            return *failed;
    }

    // At 30 fps the period is 33,333,333 ns, giving an interval of {0, 33333333}. At 1 fps the
    // interval is {1, 0}.
    auto period = std::chrono::nanoseconds(1'000'000'000 / state.settings.framesPerSecond);
    // A relative first expiry of 1 ns, because the last argument is false, fires the timer almost
    // immediately.
    timespec first{0, 1}; // at once
    timespec interval{long(period.count() / 1'000'000'000), long(period.count() % 1'000'000'000)};
    pw_loop_update_timer(loop, state.timer, &first, &interval, false);

    // The target is relative to the running total: with 5 already pushed and a count of 10, the
    // loop stops at 15.
    uint64_t target = state.pushed + count;
    // A zero duration means a time point of max, so only count, termination or a failure end the
    // loop.
    auto end = duration.count() > 0 ? Clock::now() + duration : Clock::time_point::max();
    Result result{true, 0, {}};
    while ((count == 0 || state.pushed < target) && !client.terminationRequested()) {
        if (state.streamState == PW_STREAM_STATE_ERROR) {
            result = {false, 0, "the stream failed: " + state.streamError};
            break;
        }
        if (state.streamState != PW_STREAM_STATE_STREAMING || !client.isConnected()) {
            result = {false, 0, "the sink went away"};
            break;
        }
        // When waitUntil answers false, the loop ends with the result still ok, so running out of
        // time counts as success.
        if (!client.waitUntil(end))
            break;
    }
    // Disarming the timer stops new frames from being marked due between push calls.
    pw_loop_update_timer(loop, state.timer, nullptr, nullptr, false);
    // Set on every path, including failures, whose results were built with 0 pushed.
    result.pushed = state.pushed;
    return result;
}

// Called with the loop locked.
std::optional<SinkStream::Result> SinkStream::connect(std::chrono::milliseconds startTimeout) {
    State& state = *state_;
    tools::PipeWireClient& client = *state.client;
    // target.object names the sink node, and dont-reconnect keeps the stream from moving to
    // another node if that sink goes away.
    pw_properties* props = pw_properties_new(
        PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Playback", PW_KEY_MEDIA_CLASS,
        "Stream/Output/Video", PW_KEY_TARGET_OBJECT, state.settings.targetNode.c_str(),
        PW_KEY_NODE_DONT_RECONNECT, "true", nullptr);
    state.stream = pw_stream_new(client.core(), "vidpont", props);
    if (!state.stream)
        return Result{false, 0, "cannot create a PipeWire stream"};
    // The listener is added before connecting, so no state change or format negotiation happens
    // without it.
    pw_stream_add_listener(state.stream, &state.listener, &streamEvents, &state);

    uint8_t buffer[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof(buffer));
    const spa_pod* params[1] = {enumFormat(builder, state.settings)};
    // AUTOCONNECT links the stream to its target, and MAP_BUFFERS gives onProcess a plane.data to
    // write into. DRIVER lets the stream drive the graph, which is when onTimer triggers a cycle
    // itself.
    auto flags = pw_stream_flags(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS |
                                 PW_STREAM_FLAG_DRIVER);
    if (pw_stream_connect(state.stream, PW_DIRECTION_OUTPUT, PW_ID_ANY, flags, params, 1) < 0)
        return Result{false, 0, "cannot connect a PipeWire stream"};

    auto startDeadline = Clock::now() + startTimeout;
    while (state.streamState != PW_STREAM_STATE_STREAMING) {
        if (client.terminationRequested())
            return Result{true, 0, {}};
        if (state.streamState == PW_STREAM_STATE_ERROR)
            return Result{false, 0, "the stream failed: " + state.streamError};
        if (!client.isConnected())
            return Result{false, 0, "the connection to PipeWire broke"};
        if (!client.waitUntil(startDeadline))
            return Result{false, 0,
                          "the sink \"" + state.settings.targetNode + "\" did not take the stream"};
    }
    // Added only once the stream is streaming. The timer stays unarmed until push sets its
    // interval.
    state.timer = pw_loop_add_timer(pw_thread_loop_get_loop(client.loop()), State::onTimer, &state);
    return std::nullopt;
}

} // namespace lmt::host

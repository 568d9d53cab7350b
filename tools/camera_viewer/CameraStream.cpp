/*
 * Reads a camera node through a raw pw_stream, measuring frames the way CameraReading does.
 * Everything the PipeWire callbacks touch lives in State, held behind a unique_ptr so the address
 * given to the stream listener never moves. read() creates and connects the stream under the
 * client's lock, offering the formats that enumFormat() builds. onParamChanged() records the
 * chosen format and asks for matching buffers, onProcess() drains buffers into take(), and
 * onStateChanged() tracks errors and loss. waitForFrames() checks that state until a stop
 * condition, then read() disconnects so the results stay still.
 */
#include "tools/camera_viewer/CameraStream.h"

#include "platform/media/MediaTime.h"
#include "tools/test_pattern/FrameCounterPattern.h"

#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

#include <vector>

namespace lmt::viewer {

using Clock = std::chrono::steady_clock;

// The rate is printed as its fraction, not divided, so 30000/1001 stays 30000/1001.
std::string CameraStream::Format::text() const {
    return pixelFormatName(pixelFormat) + " " + std::to_string(size.width) + "x" +
           std::to_string(size.height) + " at " + std::to_string(rateNumerator) + "/" +
           std::to_string(rateDenominator) + " fps";
}

// Shared by the main thread and the loop thread; every callback receives it as its data pointer.
struct CameraStream::State {
    // Not owned: the client given to the constructor must outlive the stream.
    tools::PipeWireClient* client = nullptr;
    Settings settings;

    // Null until read() creates it; the destructor tears down only a stream that exists.
    pw_stream* stream = nullptr;
    // Hook for streamEvents, removed in the destructor before the stream is destroyed.
    spa_hook listener{};

    // Written on the loop thread, read by the main thread, loop locked.
    pw_stream_state streamState = PW_STREAM_STATE_UNCONNECTED;
    // Filled only when the stream enters the error state with a message.
    std::string streamError;
    // Empty until onParamChanged accepts a negotiated format; viewOf refuses every buffer before
    // that.
    std::optional<Format> format;
    FrameStatistics statistics;
    Clock::time_point firstFrameAt;
    Clock::time_point lastFrameAt;
    std::optional<FrameCopy> firstFrame;
    std::optional<FrameCopy> lastFrame;
    std::optional<uint32_t> firstCounter;
    std::optional<uint32_t> lastCounter;
    // The strip rows of each frame in BGRA, for the counter.
    std::vector<uint8_t> stripRows;

    static void onStateChanged(void* data, pw_stream_state old, pw_stream_state state,
                               const char* error);
    static void onParamChanged(void* data, uint32_t id, const spa_pod* param);
    static void onProcess(void* data);

    void take(pw_buffer* buffer);
    std::optional<FrameView> viewOf(const spa_buffer& buffer) const;
};

namespace {

// Built once; the version field tells PipeWire which layout of the events struct is used.
const pw_stream_events streamEvents = [] {
    pw_stream_events events{};
    events.version = PW_VERSION_STREAM_EVENTS;
    events.state_changed = CameraStream::State::onStateChanged;
    events.param_changed = CameraStream::State::onParamChanged;
    events.process = CameraStream::State::onProcess;
    return events;
}();

// Maps only the four formats this viewer converts; any other gives empty, which onParamChanged
// turns into a stream error.
std::optional<PixelFormat> fromSpa(uint32_t format) {
    switch (format) {
    case SPA_VIDEO_FORMAT_BGRA:
        return PixelFormat::bgra;
    case SPA_VIDEO_FORMAT_BGRx:
        return PixelFormat::bgrx;
    case SPA_VIDEO_FORMAT_I420:
        return PixelFormat::i420;
    case SPA_VIDEO_FORMAT_YUY2:
        return PixelFormat::yuy2;
    default:
        return std::nullopt;
    }
}

uint32_t toSpa(PixelFormat format) {
    switch (format) {
    case PixelFormat::bgra:
        return SPA_VIDEO_FORMAT_BGRA;
    case PixelFormat::bgrx:
        return SPA_VIDEO_FORMAT_BGRx;
    case PixelFormat::i420:
        return SPA_VIDEO_FORMAT_I420;
    case PixelFormat::yuy2:
        return SPA_VIDEO_FORMAT_YUY2;
    }
    // Reached only for a value outside the four enumerators, so the function still returns
    // something.
    return SPA_VIDEO_FORMAT_UNKNOWN;
}

// Builds the single EnumFormat param: raw video in the asked format or any of the four, with size
// and rate left open as ranges.
const spa_pod* enumFormat(spa_pod_builder& builder, std::optional<PixelFormat> onlyFormat) {
    spa_rectangle size{1920, 1080};
    spa_rectangle minSize{1, 1};
    spa_rectangle maxSize{16384, 16384};
    spa_fraction rate{30, 1};
    spa_fraction minRate{0, 1};
    spa_fraction maxRate{1000, 1};
    spa_pod_frame frame;
    spa_pod_builder_push_object(&builder, &frame, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat);
    spa_pod_builder_add(&builder, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
                        SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), 0);
    if (onlyFormat) {
        spa_pod_builder_add(&builder, SPA_FORMAT_VIDEO_format, SPA_POD_Id(toSpa(*onlyFormat)), 0);
    } else {
        // In an enum choice the first value is the default, so BGRA appears twice, as default and
        // as first alternative, making five values for four formats.
        spa_pod_builder_add(&builder, SPA_FORMAT_VIDEO_format,
                            SPA_POD_CHOICE_ENUM_Id(5, SPA_VIDEO_FORMAT_BGRA, SPA_VIDEO_FORMAT_BGRA,
                                                   SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_I420,
                                                   SPA_VIDEO_FORMAT_YUY2),
                            0);
    }
    // Defaults to 1920x1080 at 30/1, but allows any size from 1x1 to 16384x16384 and any rate up
    // to 1000/1, so the camera picks.
    spa_pod_builder_add(
        &builder, SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&size, &minSize, &maxSize),
        SPA_FORMAT_VIDEO_framerate, SPA_POD_CHOICE_RANGE_Fraction(&rate, &minRate, &maxRate), 0);
    return static_cast<const spa_pod*>(spa_pod_builder_pop(&builder, &frame));
}

} // namespace

void CameraStream::State::onStateChanged(void* data, pw_stream_state old, pw_stream_state state,
                                         const char* error) {
    auto* self = static_cast<State*>(data);
    // Each state is recorded so waitForFrames can tell streaming, loss and failure apart; the
    // client is then signalled so a waiting main thread looks again.
    self->streamState = state;
    if (state == PW_STREAM_STATE_ERROR && error)
        self->streamError = error;
    self->client->signal();
}

void CameraStream::State::onParamChanged(void* data, uint32_t id, const spa_pod* param) {
    auto* self = static_cast<State*>(data);
    // Only a concrete Format is handled; a null one, or any other id, leaves the format and
    // buffers as they were.
    if (id != SPA_PARAM_Format || !param)
        return;
    spa_video_info_raw info{};
    std::optional<PixelFormat> pixelFormat;
    if (spa_format_video_raw_parse(param, &info) >= 0)
        pixelFormat = fromSpa(info.format);
    // A format outside the four, or a zero size, cannot be measured; setting the stream error
    // leads to the error state, which waitForFrames reports.
    if (!pixelFormat || info.size.width == 0 || info.size.height == 0) {
        pw_stream_set_error(self->stream, -EINVAL, "the camera chose a format we do not read");
        return;
    }
    // A zero denominator becomes 1 so the rate stays a valid fraction.
    self->format = Format{*pixelFormat,
                          {int32_t(info.size.width), int32_t(info.size.height)},
                          info.framerate.num,
                          info.framerate.denom ? info.framerate.denom : 1};

    // One block per buffer, the planes one after the other, rows unpadded.
    FrameView layout =
        FrameView::contiguous(*pixelFormat, self->format->size, nullptr,
                              *pixelFormat == PixelFormat::i420   ? info.size.width
                              : *pixelFormat == PixelFormat::yuy2 ? info.size.width * 2
                                                                  : info.size.width * 4);
    // The total bytes of all planes in the unpadded layout; it is asked below as each buffer's
    // size so that one block holds a whole frame. For 640 pixels the stride given above is 640 for
    // I420, 1280 for YUY2 and 2560 for BGRA or BGRx.
    size_t frameBytes = 0;
    for (int plane = 0; plane < layout.planeCount(); ++plane)
        frameBytes += layout.planeBytes(plane, self->format->size.height);

    uint8_t buffer[512];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof(buffer));
    const spa_pod* params[2];
    // Four buffers by default, two to sixteen allowed, each with one data block of frameBytes and
    // the first plane's stride, in memfd or plain memory.
    params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
        SPA_POD_CHOICE_RANGE_Int(4, 2, 16), SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1),
        SPA_PARAM_BUFFERS_size, SPA_POD_Int(int32_t(frameBytes)), SPA_PARAM_BUFFERS_stride,
        SPA_POD_Int(int32_t(layout.strides[0])), SPA_PARAM_BUFFERS_dataType,
        SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr))));
    // Asks for a header meta on each buffer, where take() finds the pts.
    params[1] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
        SPA_POD_Id(SPA_META_Header), SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_header))));
    pw_stream_update_params(self->stream, params, 2);
    self->client->signal();
}

std::optional<FrameView> CameraStream::State::viewOf(const spa_buffer& buffer) const {
    // Without a negotiated format there is no size to read the buffer by.
    if (!format || buffer.n_datas == 0)
        return std::nullopt;
    VideoDimensions size = format->size;
    PixelFormat pixelFormat = format->pixelFormat;
    int planes = pixelFormat == PixelFormat::i420 && buffer.n_datas >= 3 ? 3 : 1;
    FrameView view;
    view.format = pixelFormat;
    view.size = size;
    std::array<size_t, 3> available{};
    for (int plane = 0; plane < planes; ++plane) {
        const spa_data& data = buffer.datas[plane];
        // A chunk offset beyond maxsize would point outside the mapped data, so such a buffer is
        // refused.
        if (!data.data || !data.chunk || data.chunk->offset > data.maxsize)
            return std::nullopt;
        size_t width = pixelFormat == PixelFormat::i420
                           ? size_t(plane == 0 ? size.width : (size.width + 1) / 2)
                       : pixelFormat == PixelFormat::yuy2 ? size_t(size.width) * 2
                                                          : size_t(size.width) * 4;
        // Zero stride means unpadded rows; a stride shorter than a row is refused.
        size_t stride = data.chunk->stride > 0 ? size_t(data.chunk->stride) : width;
        if (stride < width)
            return std::nullopt;
        view.planes[size_t(plane)] = static_cast<const uint8_t*>(data.data) + data.chunk->offset;
        view.strides[size_t(plane)] = stride;
        // Usable bytes are what the chunk says was filled, capped by what remains after the
        // offset: maxsize 1000, offset 200 and size 900 give 800.
        available[size_t(plane)] =
            std::min<size_t>(data.chunk->size, data.maxsize - data.chunk->offset);
    }
    if (planes == 1) {
        // One data block, for any format, is split by contiguous() from its start and stride.
        view = FrameView::contiguous(pixelFormat, size, view.planes[0], view.strides[0]);
        size_t needed = 0;
        for (int plane = 0; plane < view.planeCount(); ++plane)
            needed += view.planeBytes(plane, size.height);
        // The block must hold all planes; if it does, each plane is credited exactly its size,
        // otherwise plane 0 gets zero and the check below refuses the frame.
        available[0] = available[0] >= needed ? view.planeBytes(0, size.height) : 0;
        for (int plane = 1; plane < view.planeCount(); ++plane)
            available[size_t(plane)] = view.planeBytes(plane, size.height);
    }
    // Never read past what the producer filled: a short buffer is no frame.
    for (int plane = 0; plane < view.planeCount(); ++plane) {
        if (available[size_t(plane)] < view.planeBytes(plane, size.height))
            return std::nullopt;
    }
    return view;
}

void CameraStream::State::take(pw_buffer* buffer) {
    // Arrival is taken first, before any conversion, so it marks the dequeue and not the measuring
    // work.
    uint64_t arrival = HostClock::nowNanoseconds();
    std::optional<int64_t> pts;
    // pts is known only when the producer attached the header meta asked for in onParamChanged.
    if (auto* header = static_cast<spa_meta_header*>(
            spa_buffer_find_meta_data(buffer->buffer, SPA_META_Header, sizeof(spa_meta_header))))
        pts = header->pts;
    auto view = viewOf(*buffer->buffer);
    if (!view)
        return; // an empty or short buffer is no frame
    VideoDimensions size = view->size;
    std::optional<uint32_t> counter;
    // The counter is decoded only when the frame is large enough for the pattern; stripRows is
    // reused across frames and resized to the current width.
    if (tools::FrameCounterPattern::fits(size)) {
        int rows = tools::FrameCounterPattern::stripHeight(size);
        size_t stride = size_t(size.width) * 4;
        stripRows.resize(stride * size_t(rows + 1));
        convertToBgra(*view, rows, stripRows.data(), stride);
        counter = tools::FrameCounterPattern::decode(stripRows.data(), size, stride);
    }
    // Tested before statistics.add(), so this runs only for the first frame that passes viewOf().
    if (statistics.frames() == 0) {
        firstFrameAt = Clock::now();
        firstCounter = counter;
        if (settings.keepFirstFrame)
            firstFrame = FrameCopy::of(*view);
    }
    lastCounter = counter;
    if (settings.keepLastFrame)
        lastFrame = FrameCopy::of(*view);
    statistics.add(arrival, pts, counter);
    lastFrameAt = Clock::now();
}

void CameraStream::State::onProcess(void* data) {
    auto* self = static_cast<State*>(data);
    // Drains every queued buffer in one call and gives each back right after measuring, so the
    // producer can fill it again.
    while (pw_buffer* buffer = pw_stream_dequeue_buffer(self->stream)) {
        self->take(buffer);
        pw_stream_queue_buffer(self->stream, buffer);
    }
    // The client is signalled once per batch rather than once per buffer.
    self->client->signal();
}

CameraStream::CameraStream(tools::PipeWireClient& client, Settings settings)
    : state_(std::make_unique<State>()) {
    state_->client = &client;
    state_->settings = std::move(settings);
}

CameraStream::~CameraStream() {
    // Taken under the lock, so no callback runs on the loop thread while the listener is removed
    // and the stream destroyed.
    tools::PipeWireClient::Lock lock(*state_->client);
    if (state_->stream) {
        spa_hook_remove(&state_->listener);
        pw_stream_destroy(state_->stream);
    }
}

CameraStream::Result CameraStream::read(uint64_t count, std::chrono::milliseconds duration,
                                        std::chrono::milliseconds timeout) {
    State& state = *state_;
    tools::PipeWireClient& client = *state.client;
    // Held for the whole read: stream creation, connection and the wait all run with the loop
    // locked.
    tools::PipeWireClient::Lock lock(client);

    // The properties mark a camera capture aimed at the target node, and ask PipeWire not to move
    // the stream to another node when that one goes.
    pw_properties* props = pw_properties_new(
        PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture", PW_KEY_MEDIA_ROLE, "Camera",
        PW_KEY_TARGET_OBJECT, state.settings.targetNode.c_str(), PW_KEY_NODE_DONT_RECONNECT, "true",
        nullptr);
    state.stream = pw_stream_new(client.core(), "camera-viewer", props);
    if (!state.stream)
        return {false, "cannot create a PipeWire stream"};
    // The listener passes &state to every callback, so State must stay alive until the destructor
    // removes the hook.
    pw_stream_add_listener(state.stream, &state.listener, &streamEvents, &state);
    uint8_t buffer[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof(buffer));
    // The param is built in the 1024-byte stack buffer above, which stays alive through
    // pw_stream_connect below.
    const spa_pod* params[1] = {enumFormat(builder, state.settings.onlyFormat)};
    // MAP_BUFFERS has PipeWire map memfd buffers so spa_data.data can be read in viewOf();
    // AUTOCONNECT links to the target without a separate step.
    auto flags = pw_stream_flags(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS);
    if (pw_stream_connect(state.stream, PW_DIRECTION_INPUT, PW_ID_ANY, flags, params, 1) < 0)
        return {false, "cannot connect a PipeWire stream"};

    Result result = waitForFrames(count, duration, timeout);
    // The results are read after this, unlocked: no more frames may come.
    pw_stream_disconnect(state.stream);
    return result;
}

CameraStream::Result CameraStream::waitForFrames(uint64_t count, std::chrono::milliseconds duration,
                                                 std::chrono::milliseconds timeout) {
    State& state = *state_;
    tools::PipeWireClient& client = *state.client;
    // Until the first frame, the deadline is timeout from now; after it, the
    // run ends duration after the first frame, and frames must keep coming.
    auto startDeadline = Clock::now() + timeout;
    std::optional<Clock::time_point> end;
    // Set once the stream has streamed; any later state other than streaming is then taken as the
    // camera leaving.
    bool wasStreaming = false;
    for (;;) {
        // Termination is checked first and counts as ok even if the stream has failed; stream and
        // connection failures are reported before frame counts are looked at.
        if (client.terminationRequested())
            return {true, {}};
        if (state.streamState == PW_STREAM_STATE_ERROR)
            return {false, "the stream failed: " + state.streamError};
        if (!client.isConnected())
            return {false, "the connection to PipeWire broke"};
        if (state.streamState == PW_STREAM_STATE_STREAMING)
            wasStreaming = true;
        else if (wasStreaming)
            return {false, "the camera went away"};

        uint64_t frames = state.statistics.frames();
        // Fixed at the first pass that sees a frame; a zero duration sets the far future, so only
        // count, termination, loss or a stall end the run.
        if (frames > 0 && !end)
            end = duration.count() > 0 ? state.firstFrameAt + duration : Clock::time_point::max();
        if (count > 0 && frames >= count)
            return {true, {}};
        auto now = Clock::now();
        if (end && now >= *end)
            return {true, {}};
        // Example: timeout 2 s, duration 10 s, first frame at t0. Before t0 the run fails 2 s
        // after the start; after t0 it ends ok at t0+10 s, or fails once 2 s pass with no new
        // frame.
        auto deadline = frames == 0 ? startDeadline : std::min(*end, state.lastFrameAt + timeout);
        if (now >= deadline) {
            if (frames == 0)
                return {false, state.format ? "no frame came" : "the camera did not start"};
            return {false, "the frames stopped"};
        }
        // Every check above is repeated after each wake, so an early return from waitUntil() only
        // costs one more pass.
        client.waitUntil(deadline);
    }
}

const FrameStatistics& CameraStream::statistics() const {
    return state_->statistics;
}

// Empty until onParamChanged accepted a format; the value stays after the stream is disconnected.
std::optional<CameraStream::Format> CameraStream::format() const {
    return state_->format;
}

const std::optional<FrameCopy>& CameraStream::firstFrame() const {
    return state_->firstFrame;
}

const std::optional<FrameCopy>& CameraStream::lastFrame() const {
    return state_->lastFrame;
}

std::optional<uint32_t> CameraStream::firstFrameCounter() const {
    return state_->firstCounter;
}

std::optional<uint32_t> CameraStream::lastFrameCounter() const {
    return state_->lastCounter;
}

} // namespace lmt::viewer

/*
 * Receives video from one PipeWire node as a capture stream and hands each buffer to the caller.
 * The constructor offers the formats in Settings through ClientStream::connect(). onParamChanged
 * checks the format the link settles on against Settings, then asks for buffers big enough for a
 * whole frame plus a header meta. onProcess wraps each dequeued buffer in a FrameData and passes
 * it to take(), which counts it, calls the handler and keeps a bounded copy. The public methods
 * read the counter and copies under the client's lock and wait on the client's signal, which the
 * callbacks raise.
 */
#include "tools/pipewire_client/FrameReader.h"

#include "platform/cmio/pipewire/SpaParams.h"
#include "platform/media/MediaTime.h"
#include "tools/pipewire_client/ClientStream.h"

#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/param/format-utils.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

#include <algorithm>
#include <climits>

namespace lmt::tools {

namespace {

using Clock = PipeWireClient::Clock;

// Offered as the preferred size when Settings leaves the size open.
constexpr VideoDimensions preferredSize{1920, 1080};
constexpr int32_t preferredRate = 30;
// The upper rate bound offered next to preferredRate when the format is built.
constexpr int32_t fastestRate = 1000;
// How many bytes of the first plane a kept copy holds when keepPixels is off.
constexpr size_t peekBytes = 64;

// True only for raw video in one of settings.formats, and, when settings.size is set, at exactly
// that size. For example, 1280x720 against a requested 1920x1080 is refused, while with size {0,0}
// any positive size passes. Fills format only on success.
bool demanded(const FrameReader::Settings& settings, const spa_pod* param, VideoFormat& format) {
    uint32_t mediaType = 0, mediaSubtype = 0;
    spa_video_info_raw info{};
    if (spa_format_parse(param, &mediaType, &mediaSubtype) < 0 ||
        mediaType != SPA_MEDIA_TYPE_video || mediaSubtype != SPA_MEDIA_SUBTYPE_raw ||
        spa_format_video_raw_parse(param, &info) < 0)
        return false;
    auto raw = rawFormatFromSpa(info.format);
    if (!raw ||
        std::find(settings.formats.begin(), settings.formats.end(), *raw) == settings.formats.end())
        return false;
    VideoDimensions size{int32_t(info.size.width), int32_t(info.size.height)};
    if (size.width <= 0 || size.height <= 0 ||
        (settings.size.width > 0 && !(size == settings.size)))
        return false;
    // A zero denominator becomes 1, so the rate stays a valid fraction.
    format = {*raw, size, info.framerate.num, info.framerate.denom ? info.framerate.denom : 1};
    return true;
}

// Clips the chunk to the mapped memory: the offset is capped at maxsize and the size at what
// remains. For example, maxsize 100, offset 90 and size 20 give 10 bytes at offset 90. A buffer
// without memory or a chunk gives an empty plane.
FrameData::Plane planeOf(const spa_data& data) {
    if (!data.data || !data.chunk)
        return {};
    size_t offset = std::min<size_t>(data.chunk->offset, data.maxsize);
    return {static_cast<const uint8_t*>(data.data) + offset,
            std::min<size_t>(data.chunk->size, data.maxsize - offset), data.chunk->stride};
}

} // namespace

struct FrameReader::Events {
    static void onStateChanged(void* data, pw_stream_state, pw_stream_state state,
                               const char* error) {
        static_cast<FrameReader*>(data)->stream_->stateChanged(state, error);
    }

    static void onParamChanged(void* data, uint32_t id, const spa_pod* param) {
        auto* self = static_cast<FrameReader*>(data);
        // Only the Format param matters; a null param is ignored, leaving the previous format_ in
        // place.
        if (id != SPA_PARAM_Format || !param)
            return;
        VideoFormat format;
        if (!demanded(self->settings_, param, format)) {
            // Clearing format_ keeps onProcess from handing on frames of the refused format.
            self->format_.reset();
            pw_stream_set_error(self->stream_->stream(), -EINVAL,
                                "not negotiated: the node chose a format not asked for");
            return;
        }
        self->format_ = format;
        // Room for a whole frame, as a video application asks for it.
        auto layout = RawFrameLayout::make(format.format, format.size);
        BufferRequest request;
        request.count = 4;
        request.maxCount = 16;
        // When no layout can be computed for the format, the request falls back to 1 byte, so
        // buffers are still asked for.
        request.size = request.minSize = layout ? int32_t(layout->frameSize) : 1;
        request.maxSize = INT32_MAX;
        // A bit mask of the memory types accepted: memfd or plain pointers.
        request.dataTypes = (1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr);
        uint8_t storage[1024];
        spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage, sizeof(storage));
        const spa_pod* params[] = {buildBuffers(builder, request), buildHeaderMeta(builder)};
        pw_stream_update_params(self->stream_->stream(), params, 2);
        // Wakes waiters so that a state or format change is seen without waiting for a frame.
        self->client().signal();
    }

    static void onProcess(void* data) {
        auto* self = static_cast<FrameReader*>(data);
        // One timestamp per process call: all buffers dequeued in the same pass share
        // receivedNanoseconds.
        uint64_t now = HostClock::nowNanoseconds();
        while (pw_buffer* buffer = pw_stream_dequeue_buffer(self->stream_->stream())) {
            const spa_buffer& spa = *buffer->buffer;
            FrameData frame;
            frame.receivedNanoseconds = now;
            // At most three planes are described; any further datas in the buffer are ignored.
            frame.planeCount = std::min<size_t>(spa.n_datas, frame.planes.size());
            for (size_t plane = 0; plane < frame.planeCount; ++plane)
                frame.planes[plane] = planeOf(spa.datas[plane]);
            // The header meta is optional; without it hasHeader stays false and pts and sequence
            // stay 0.
            if (auto* header = static_cast<spa_meta_header*>(
                    spa_buffer_find_meta_data(&spa, SPA_META_Header, sizeof(spa_meta_header)))) {
                frame.hasHeader = true;
                frame.pts = header->pts;
                frame.sequence = header->seq;
            }
            // An empty buffer is no frame.
            if (self->format_ && frame.planeCount > 0 && frame.planes[0].size > 0) {
                frame.format = *self->format_;
                self->take(frame);
            }
            // Every dequeued buffer is queued back, kept or not. take() has already copied what it
            // keeps, so nothing points into the buffer afterwards.
            pw_stream_queue_buffer(self->stream_->stream(), buffer);
        }
        // Signalled once per pass, after all buffers, to wake waitForFrames() and nextFrame().
        self->client().signal();
    }
};

namespace {

// Built once, with its version set; the reader needs state, param and process callbacks only.
const pw_stream_events streamEvents = [] {
    pw_stream_events events{};
    events.version = PW_VERSION_STREAM_EVENTS;
    events.state_changed = FrameReader::Events::onStateChanged;
    events.param_changed = FrameReader::Events::onParamChanged;
    events.process = FrameReader::Events::onProcess;
    return events;
}();

} // namespace

FrameReader::FrameReader(Settings settings) : FrameReader(nullptr, std::move(settings)) {}

// settings_ is declared before stream_, so settings_.name is already set when the ClientStream
// makes a client of its own named after the stream.
FrameReader::FrameReader(std::shared_ptr<PipeWireClient> client, Settings settings)
    : settings_(std::move(settings)),
      stream_(client ? std::make_unique<ClientStream>(std::move(client))
                     : std::make_unique<ClientStream>(settings_.name)) {
    const Settings& s = settings_;
    // A zero or negative width or height means any size: 1920x1080 is offered as the preferred
    // size, with SizeChoice::any.
    bool anySize = s.size.width <= 0 || s.size.height <= 0;
    uint8_t storage[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage, sizeof(storage));
    // The result of connect() is not checked here; connected() and failure() report it later.
    stream_->connect(
        {.name = s.name,
         .properties = pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY,
                                         "Capture", PW_KEY_MEDIA_ROLE, "Camera",
                                         PW_KEY_TARGET_OBJECT, s.target.c_str(), nullptr),
         .events = &streamEvents,
         .data = this,
         .direction = PW_DIRECTION_INPUT,
         .flags = pw_stream_flags(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS),
         .format = buildRawVideoFormat(builder, s.formats, anySize ? preferredSize : s.size,
                                       preferredRate, fastestRate,
                                       anySize ? SizeChoice::any : SizeChoice::exact),
         .goneText = "the camera went away",
         .dontReconnect = s.dontReconnect});
}

FrameReader::~FrameReader() {
    // First: no callback may find the other members gone.
    stream_->destroy();
}

// Counts every frame, even when none are kept; the handler sees the frame's memory in place before
// any copy is made.
void FrameReader::take(const FrameData& frame) {
    ++received_;
    if (settings_.handler)
        settings_.handler(frame);
    if (settings_.keepFrames == 0)
        return;
    const FrameData::Plane& plane = frame.planes[0];
    ReceivedFrame copy;
    copy.format = frame.format.format;
    copy.width = frame.format.size.width;
    copy.height = frame.format.size.height;
    copy.stride = plane.stride;
    // Copies all of plane 0, or only its first 64 bytes without keepPixels. For example, a
    // 1920x1080 BGRx plane of about 8.3 MB becomes 64 bytes.
    copy.bytes.assign(plane.bytes,
                      plane.bytes +
                          (settings_.keepPixels ? plane.size : std::min(plane.size, peekBytes)));
    copy.hasHeader = frame.hasHeader;
    copy.pts = frame.pts;
    copy.sequence = frame.sequence;
    copy.receivedNanoseconds = frame.receivedNanoseconds;
    frames_.push_back(std::move(copy));
    // Keeps at most keepFrames copies: the oldest goes as soon as one more arrives.
    if (frames_.size() > settings_.keepFrames)
        frames_.pop_front();
}

bool FrameReader::connected() const {
    return stream_->connected();
}

std::optional<std::string> FrameReader::failure() const {
    return stream_->failure();
}

PipeWireClient& FrameReader::client() const {
    return stream_->client();
}

std::optional<VideoFormat> FrameReader::format() const {
    // When not connected there may be no client to lock, so this returns before taking the lock.
    if (!connected())
        return std::nullopt;
    PipeWireClient::Lock lock(client());
    return format_;
}

bool FrameReader::waitForFrames(size_t count, std::chrono::milliseconds timeout) {
    if (!connected())
        return false;
    // Waits for enough frames or a lasting failure; the second check tells the two apart. For
    // example, with count 5 and a failure after 3 frames, waitFor returns true but receivedCount()
    // is 3, so the result is false.
    return client().waitFor([&] { return received_ >= count || stream_->failedForGoodLocked(); },
                            Clock::now() + timeout) &&
           receivedCount() >= count;
}

size_t FrameReader::receivedCount() const {
    if (!connected())
        return 0;
    PipeWireClient::Lock lock(client());
    return received_;
}

std::vector<ReceivedFrame> FrameReader::frames() const {
    if (!connected())
        return {};
    PipeWireClient::Lock lock(client());
    return {frames_.begin(), frames_.end()};
}

std::optional<ReceivedFrame> FrameReader::nextFrame(std::chrono::milliseconds timeout) {
    if (!connected())
        return std::nullopt;
    // The baseline is taken before waiting, so only frames counted after this point end the wait.
    size_t seen = receivedCount();
    if (!client().waitFor([&] { return received_ > seen || stream_->failedForGoodLocked(); },
                          Clock::now() + timeout))
        return std::nullopt;
    PipeWireClient::Lock lock(client());
    // With keepFrames 0, frames_ stays empty and nothing is returned even though a frame arrived.
    // If several frames arrived, the newest is returned.
    if (received_ <= seen || frames_.empty())
        return std::nullopt;
    return frames_.back();
}

void FrameReader::disconnect() {
    if (!connected())
        return;
    PipeWireClient::Lock lock(client());
    // Under the lock, so that no process callback runs while the stream disconnects.
    pw_stream_disconnect(stream_->stream());
}

} // namespace lmt::tools

/*
 * Receives what a writing client pushes into an input pw_stream and turns it into samples for the
 * service. make builds the stream and offers one format. PipeWire then reports the writer's choice
 * through onParamChanged, and negotiated checks that choice and answers with buffer and metadata
 * requests. Each process event drains every queued buffer into received, which keeps only the
 * newest as unread. takeNewest turns that buffer into a sample, and giveBack returns a held frame
 * buffer to its writer. onRemoveBuffer keeps unread_, held_ and wrapped_ from pointing at memory
 * PipeWire is about to unmap.
 */
#include "platform/cmio/pipewire/SinkNode.h"

#include "platform/cmio/pipewire/SpaParams.h"
#include "platform/foundation/SystemLog.h"
#include "platform/media/MediaTime.h"
#include "platform/media/PixelBuffer.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/param/format-utils.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

namespace lmt {
namespace {

// The default count negotiated asks for; BufferRequest's default range of 2 to 8 still lets the
// writer settle on another count.
constexpr int32_t sinkBufferCount = 4;

} // namespace

SinkNode::SinkNode(const PipeWireConnection& connection, const Description& description)
    : connection_(connection), streamID_(description.streamID), kind_(description.kind),
      expectedSize_(description.size), framesPerSecond_(description.framesPerSecond),
      written_(description.written) {}

std::unique_ptr<SinkNode> SinkNode::make(const PipeWireConnection& connection,
                                         const Description& description) {
    // The node exists before the stream so that node.get(), the listener's data pointer, stays
    // valid when the unique_ptr is moved out. On either failure below, returning null destroys the
    // node, and its destructor skips teardown only when stream_ is still null.
    std::unique_ptr<SinkNode> node(new SinkNode(connection, description));
    // The stream's UUID string becomes node.name; the human-readable name goes to node.description
    // and to the stream itself.
    std::string name = description.streamID.uuidString();
    pw_properties* properties =
        pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Playback",
                          PW_KEY_MEDIA_CLASS, "Video/Sink", PW_KEY_NODE_NAME, name.c_str(),
                          PW_KEY_NODE_DESCRIPTION, description.name.c_str(), nullptr);
    // These are set after the fixed keys, so a key given in both replaces the fixed value.
    for (const auto& [key, value] : description.properties)
        pw_properties_set(properties, key.c_str(), value.c_str());
    node->stream_ = pw_stream_new(connection.core(), description.name.c_str(), properties);
    if (!node->stream_) {
        SystemLog::write("Camera service: PipeWire refused the sink stream " + name);
        return nullptr;
    }
    pw_stream_add_listener(node->stream_, &node->listener_, &events(), node.get());

    uint8_t storage[512];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage, sizeof(storage));
    // A frame sink offers BGRA (preferred) or BGRx at exactly the expected size, at the given rate
    // within 0 to 1000 fps; an image sink offers MJPEG of any size, with the given size and rate
    // preferred.
    const spa_pod* format =
        description.kind == Kind::frames
            ? buildRawVideoFormat(builder, {RawFormat::bgra, RawFormat::bgrx}, description.size,
                                  description.framesPerSecond, 1000)
            : buildJpegFormat(builder, description.size, description.framesPerSecond);
    // PW_ID_ANY names no target node; MAP_BUFFERS has PipeWire map each buffer's memory so that
    // wrap can read datas[0].data directly.
    if (pw_stream_connect(node->stream_, PW_DIRECTION_INPUT, PW_ID_ANY, PW_STREAM_FLAG_MAP_BUFFERS,
                          &format, 1) < 0) {
        SystemLog::write("Camera service: PipeWire refused to connect the sink stream " + name);
        return nullptr;
    }
    return node;
}

// The hook is removed before pw_stream_destroy, so no callback reaches this node while the stream
// is torn down.
SinkNode::~SinkNode() {
    connection_.assertLocked();
    if (!stream_)
        return;
    spa_hook_remove(&listener_);
    pw_stream_destroy(stream_);
}

uint32_t SinkNode::nodeID() const {
    connection_.assertLocked();
    return pw_stream_get_node_id(stream_);
}

// unread_ is cleared before wrapping, so the next received buffer starts a fresh skipped count.
std::optional<SinkNode::Taken> SinkNode::takeNewest() {
    connection_.assertLocked();
    if (!unread_)
        return std::nullopt;
    Unread unread = std::move(*unread_);
    unread_.reset();
    // A copy (a JPEG, or a frame saved when its buffer was removed) is handed over as is and needs
    // no giveBack.
    if (unread.copy)
        return Taken{std::move(unread.copy), unread.sequenceNumber, unread.skipped};
    std::shared_ptr<const SampleBuffer> sample = wrap(unread.buffer, unread.format, false);
    // A frame that cannot be wrapped goes straight back to the writer, and the caller gets
    // nothing.
    if (!sample) {
        pw_stream_queue_buffer(stream_, unread.buffer);
        return std::nullopt;
    }
    // The writer's buffer stays dequeued until giveBack with this sequence number returns it.
    held_.push_back({unread.buffer, unread.sequenceNumber});
    return Taken{std::move(sample), unread.sequenceNumber, unread.skipped};
}

// A buffer the writer has just queued becomes the unread one.
void SinkNode::received(pw_buffer* buffer) {
    // skipped starts at 0 and grows only when this buffer replaces one still unread.
    Unread unread{buffer, nullptr, format_, sequenceNumber(buffer), 0};
    // An image is copied at once and its buffer requeued, so its unread entry holds no writer
    // buffer. A JPEG that fails to copy is dropped and leaves the previous unread image in place.
    if (kind_ == Kind::images) {
        unread.copy = wrap(buffer, format_, true);
        unread.buffer = nullptr;
        pw_stream_queue_buffer(stream_, buffer);
        if (!unread.copy)
            return; // an unreadable image changes nothing
    }
    if (unread_) {
        // For example, an unread entry that had skipped 2 is replaced by one with skipped 3, and
        // its writer buffer (frames only) is queued back.
        unread.skipped = unread_->skipped + 1;
        if (unread_->buffer)
            pw_stream_queue_buffer(stream_, unread_->buffer);
    }
    unread_ = std::move(unread);
}

uint64_t SinkNode::sequenceNumber(pw_buffer* buffer) {
    auto* header = static_cast<spa_meta_header*>(
        spa_buffer_find_meta_data(buffer->buffer, SPA_META_Header, sizeof(spa_meta_header)));
    // Uses the writer's header seq when the buffer carries one; otherwise it uses a local counter,
    // pre-incremented, so the first unstamped buffer gets 1.
    return header ? header->seq : ++unstampedSequence_;
}

void SinkNode::giveBack(uint64_t sequenceNumber) {
    connection_.assertLocked();
    auto entry = std::find_if(held_.begin(), held_.end(), [&](const Held& held) {
        return held.sequenceNumber == sequenceNumber;
    });
    // An unknown number is ignored, as when onRemoveBuffer has already dropped that held entry.
    if (entry == held_.end())
        return;
    pw_stream_queue_buffer(stream_, entry->buffer);
    held_.erase(entry);
}

// None when the buffer cannot be read or its chunk points outside it.
std::shared_ptr<const SampleBuffer>
SinkNode::wrap(pw_buffer* buffer, const std::shared_ptr<const VideoFormatDescription>& format,
               bool copyPixels) {
    const spa_buffer* spaBuffer = buffer->buffer;
    // Only the first data block is read, matching the single block buildBuffers asks for.
    if (!format || spaBuffer->n_datas < 1 || !spaBuffer->datas[0].data)
        return nullptr;
    const spa_data& data = spaBuffer->datas[0];
    const spa_chunk& chunk = *data.chunk;
    // Once the offset is known not to pass maxsize, maxsize - offset below cannot underflow.
    if (chunk.flags & SPA_CHUNK_FLAG_CORRUPTED || chunk.offset > data.maxsize)
        return nullptr;
    auto* base = static_cast<uint8_t*>(data.data) + chunk.offset;
    const uint64_t available = data.maxsize - chunk.offset;

    auto* header = static_cast<spa_meta_header*>(
        spa_buffer_find_meta_data(spaBuffer, SPA_META_Header, sizeof(spa_meta_header)));
    // The first time is one frame at the configured rate (1/30 s at 30 fps). The second is the
    // header's pts read as nanoseconds, left invalid when there is no header or pts is 0.
    SampleTimingInfo timing{MediaTime::make(1, framesPerSecond_),
                            header && header->pts > 0 ? MediaTime::make(header->pts, 1'000'000'000)
                                                      : MediaTime::invalid(),
                            MediaTime::invalid()};

    if (kind_ == Kind::images) {
        // A JPEG is copied byte for byte up to chunk.size, which must fit in what lies past the
        // offset.
        if (chunk.size > available)
            return nullptr;
        return SampleBuffer::make(DataBuffer::make(std::vector<uint8_t>(base, base + chunk.size)),
                                  format, timing);
    }

    const VideoDimensions size = format->dimensions();
    const uint64_t rowBytes = uint64_t(size.width) * 4;
    // A zero chunk stride means tightly packed rows of 4 bytes per pixel.
    const uint64_t stride = chunk.stride > 0 ? uint64_t(chunk.stride) : rowBytes;
    // The last row needs only its width. For example, 640×480 with a 2560-byte stride needs
    // 2560*479 + 2560 = 1,228,800 bytes past the offset. A stride shorter than a row is refused.
    if (stride < rowBytes || stride * uint64_t(size.height - 1) + rowBytes > available)
        return nullptr;
    // The copy goes row by row into a new PixelBuffer with its own bytesPerRow, leaving the
    // writer's stride padding behind.
    if (copyPixels) {
        auto pixels = PixelBuffer::make(size);
        if (!pixels)
            return nullptr;
        for (int32_t row = 0; row < size.height; ++row)
            std::memcpy(pixels->base() + size_t(row) * pixels->bytesPerRow(),
                        base + size_t(row) * stride, size_t(rowBytes));
        return SampleBuffer::make(std::move(pixels), format, timing);
    }
    // The pixels point into mapped memory. wrapped_ keeps a weak reference with its buffer so
    // onRemoveBuffer can mark the pixels unmapped. Entries whose pixels have already died are
    // pruned on each wrap.
    auto pixels = PixelBuffer::makeWrapping(size, size_t(stride), base, nullptr);
    std::erase_if(wrapped_, [](const Wrapped& wrapped) { return wrapped.pixels.expired(); });
    wrapped_.push_back({pixels, buffer});
    return SampleBuffer::make(std::move(pixels), format, timing);
}

void SinkNode::onStateChanged(void* data, pw_stream_state, pw_stream_state state,
                              const char* error) {
    auto* node = static_cast<SinkNode*>(data);
    // Only the error state is logged; every other transition is ignored.
    if (state == PW_STREAM_STATE_ERROR)
        SystemLog::write("Camera service: the sink stream " + node->streamID_.uuidString() +
                         " failed: " + (error ? error : "unknown error"));
}

uint32_t SinkNode::driverID() const {
    connection_.assertLocked();
    // position_ is the area onIoChanged recorded; it is null until PipeWire provides one.
    return position_ ? position_->clock.id : PW_ID_ANY;
}

void SinkNode::onIoChanged(void* data, uint32_t id, void* area, uint32_t size) {
    // An area smaller than spa_io_position, including a null area with size 0, leaves position_
    // null, so driverID never reads it.
    if (id == SPA_IO_Position)
        static_cast<SinkNode*>(data)->position_ =
            size >= sizeof(spa_io_position) ? static_cast<const spa_io_position*>(area) : nullptr;
}

void SinkNode::onProcess(void* data) {
    auto* node = static_cast<SinkNode*>(data);
    // All queued buffers are drained before the callback, so written runs once per process event,
    // even when none arrived, and only the newest buffer is left unread.
    while (pw_buffer* buffer = pw_stream_dequeue_buffer(node->stream_))
        node->received(buffer);
    if (node->written_)
        node->written_();
}

void SinkNode::onParamChanged(void* data, uint32_t id, const spa_pod* param) {
    if (id == SPA_PARAM_Format)
        static_cast<SinkNode*>(data)->negotiated(param);
}

void SinkNode::negotiated(const spa_pod* format) {
    // format_ is reset first, so after a cleared (null) or rejected format, wrap refuses every
    // buffer received until a valid format arrives.
    format_.reset();
    if (!format)
        return;
    uint32_t mediaType = 0, mediaSubtype = 0;
    if (spa_format_parse(format, &mediaType, &mediaSubtype) < 0 ||
        mediaType != SPA_MEDIA_TYPE_video) {
        // A rejected format puts the stream into its error state; nothing is offered in its place.
        pw_stream_set_error(stream_, -EINVAL, "unsupported format");
        return;
    }
    VideoDimensions size;
    int32_t bufferSize = 0;
    if (kind_ == Kind::frames) {
        spa_video_info_raw info{};
        if (mediaSubtype != SPA_MEDIA_SUBTYPE_raw ||
            spa_format_video_raw_parse(format, &info) < 0 ||
            (info.format != SPA_VIDEO_FORMAT_BGRA && info.format != SPA_VIDEO_FORMAT_BGRx)) {
            pw_stream_set_error(stream_, -EINVAL, "unsupported format");
            return;
        }
        size = {int32_t(info.size.width), int32_t(info.size.height)};
        // Frames must match the one size the offered format fixed.
        if (size != expectedSize_) {
            pw_stream_set_error(stream_, -EINVAL, "unsupported size");
            return;
        }
        // A whole unpadded frame, computed in 64 bits: 1920×1080 gives 1920*4*1080 = 8,294,400
        // bytes.
        bufferSize = int32_t(int64_t(size.width) * 4 * size.height);
        format_ = VideoFormatDescription::make(pixelFormatBGRA, size);
    } else {
        spa_video_info_mjpg info{};
        if (mediaSubtype != SPA_MEDIA_SUBTYPE_mjpg ||
            spa_format_video_mjpg_parse(format, &info) < 0) {
            pw_stream_set_error(stream_, -EINVAL, "unsupported format");
            return;
        }
        size = {int32_t(info.size.width), int32_t(info.size.height)};
        // Image buffers are sized for the largest JPEG (8 << 20 = 8,388,608 bytes), not from the
        // image's dimensions.
        bufferSize = maxImageBytes;
        format_ = VideoFormatDescription::make(codecJPEG, size);
    }
    // First choice: buffers that hold a whole frame or the largest image,
    // whatever smaller size the writer states (a JPEG writer often states
    // none). Second: whatever a writer insists on.
    BufferRequest whole;
    whole.count = sinkBufferCount;
    whole.size = bufferSize;
    whole.minSize = bufferSize;
    // Frame buffers may be any size above a whole frame; in the first request, image buffers are
    // fixed at exactly maxImageBytes.
    whole.maxSize = kind_ == Kind::frames ? std::numeric_limits<int32_t>::max() : bufferSize;
    // Both memfd and plain memory are acceptable, since MAP_BUFFERS makes either readable.
    whole.dataTypes = (1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr);
    BufferRequest any = whole;
    // The fallback differs only in minSize. Its buffers may then be smaller than a frame, which
    // wrap's bounds checks refuse.
    any.minSize = 1;
    uint8_t storage[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage, sizeof(storage));
    // Buffer requests go in order of preference. The header meta asks for the spa_meta_header that
    // sequence numbers and pts are read from.
    const spa_pod* params[] = {buildBuffers(builder, whole), buildBuffers(builder, any),
                               buildHeaderMeta(builder)};
    pw_stream_update_params(stream_, params, 3);
}

void SinkNode::onRemoveBuffer(void* data, pw_buffer* buffer) {
    auto* node = static_cast<SinkNode*>(data);
    // A frame not yet taken whose buffer goes (its writer left): keep a copy,
    // its memory is about to be unmapped.
    if (node->unread_ && node->unread_->buffer == buffer) {
        // The copy uses the unread entry's own format, captured when it was received, because
        // format_ may have changed since. If copying fails, the frame is dropped.
        node->unread_->copy = node->wrap(buffer, node->unread_->format, true);
        node->unread_->buffer = nullptr;
        if (!node->unread_->copy)
            node->unread_.reset();
    }
    // A buffer removed while held is gone: nothing to give back, and its memory
    // is about to be unmapped.
    std::erase_if(node->held_, [&](const Held& held) { return held.buffer == buffer; });
    // Frames made over it that are still about must not be read any more.
    std::erase_if(node->wrapped_, [&](const Wrapped& wrapped) {
        if (wrapped.buffer != buffer)
            return false;
        if (std::shared_ptr<PixelBuffer> pixels = wrapped.pixels.lock())
            pixels->markUnmapped();
        return true;
    });
}

const pw_stream_events& SinkNode::events() {
    // Built once on first use and shared by every node; the callbacks left unset stay null.
    static const pw_stream_events table = [] {
        pw_stream_events events{};
        events.version = PW_VERSION_STREAM_EVENTS;
        events.state_changed = onStateChanged;
        events.io_changed = onIoChanged;
        events.param_changed = onParamChanged;
        events.remove_buffer = onRemoveBuffer;
        events.process = onProcess;
        return events;
    }();
    return table;
}

} // namespace lmt

/*
 * Runs one raw-format output as a driving PipeWire stream. make offers a single format at a fixed
 * size and rate and connects; when a reader fixes the format, negotiated() checks it against the
 * description, records the frame layout in layout_ and asks for buffers. add_buffer and
 * remove_buffer give each buffer a BufferRecord. send() reads layout_ and the records: it dequeues
 * a buffer, copies only when the record shows other content, stamps the header, queues the buffer
 * and triggers a graph cycle. Every entry point expects the loop lock.
 */
#include "platform/cmio/pipewire/FormatNode.h"

#include "platform/cmio/pipewire/SpaParams.h"
#include "platform/foundation/SystemLog.h"
#include "platform/media/FrameCopyCounter.h"
#include "platform/media/PixelBuffer.h"

#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/param/format-utils.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

namespace lmt {
namespace {

// The number of buffers negotiated() asks PipeWire for; with all of them out, send() reports
// noFreeBuffer.
constexpr int32_t outputBufferCount = 4;

} // namespace

// What an output buffer holds: the pixel buffer last written into it, and in
// which format. The weak reference keeps the pixel buffer's identity without
// keeping its memory: while it exists no other pixel buffer can share that
// identity, even after the first one is gone.
struct FormatNode::BufferRecord {
    std::weak_ptr<PixelBuffer> pixels;
    RawFormat format = RawFormat::bgra;

    // Neither owner_before ordering holds only when both pointers share one control block, so this
    // is an identity test, not a content test. If pixel buffer A was copied in as I420, sending A
    // as I420 skips the copy, while sending A for YUY2 or sending another buffer B copies again.
    bool holds(const std::shared_ptr<PixelBuffer>& candidate, RawFormat wanted) const {
        return format == wanted && !pixels.owner_before(candidate) &&
               !candidate.owner_before(pixels) && !pixels.expired();
    }
};

// Only copies the description; the stream is created in make, so a node whose stream failed still
// destructs cleanly.
FormatNode::FormatNode(const PipeWireConnection& connection, const Description& description)
    : connection_(connection), streamID_(description.streamID), format_(description.format),
      size_(description.size), published_(description.published) {}

std::unique_ptr<FormatNode> FormatNode::make(const PipeWireConnection& connection,
                                             const Description& description) {
    connection.assertLocked();
    std::unique_ptr<FormatNode> node(new FormatNode(connection, description));
    std::string formatName = rawFormatName(description.format);
    // For example "<stream uuid>.<format name>", which keeps the node name distinct per stream and
    // format.
    std::string name = description.streamID.uuidString() + "." + formatName;
    std::string nodeDescription = description.deviceName + " (" + formatName + ")";
    // An empty media class keeps pw_stream from naming it a stream that
    // WirePlumber would handle.
    pw_properties* properties =
        pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CLASS, "", PW_KEY_NODE_NAME,
                          name.c_str(), PW_KEY_NODE_DESCRIPTION, nodeDescription.c_str(), nullptr);
    // Returning nullptr here or below destroys the node; its destructor sees a null stream_ and
    // does nothing.
    node->stream_ = pw_stream_new(connection.core(), nodeDescription.c_str(), properties);
    if (!node->stream_) {
        SystemLog::write("Camera service: PipeWire refused the output stream " + name);
        return nullptr;
    }
    // The node pointer is the callback data, so the listener must be removed before the node goes,
    // which the destructor does.
    pw_stream_add_listener(node->stream_, &node->listener_, &events(), node.get());

    uint8_t storage[512];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage, sizeof(storage));
    // The pod lives in the stack storage, which only has to last until pw_stream_connect has taken
    // the formats.
    const spa_pod* formats[] = {buildRawVideoFormat(builder, {description.format}, description.size,
                                                    description.framesPerSecond)};
    // DRIVER makes this stream start graph cycles itself through pw_stream_trigger_process;
    // MAP_BUFFERS gives send() mapped memory in data.data.
    auto flags = pw_stream_flags(PW_STREAM_FLAG_DRIVER | PW_STREAM_FLAG_MAP_BUFFERS);
    if (pw_stream_connect(node->stream_, PW_DIRECTION_OUTPUT, PW_ID_ANY, flags, formats, 1) < 0) {
        SystemLog::write("Camera service: PipeWire refused to connect the output stream " + name);
        return nullptr;
    }
    return node;
}

FormatNode::~FormatNode() {
    connection_.assertLocked();
    // Only reached from a failed make, before the stream existed.
    if (!stream_)
        return;
    // Disconnecting hands every buffer back through onRemoveBuffer, which frees
    // its record; only then may the listener go.
    pw_stream_disconnect(stream_);
    spa_hook_remove(&listener_);
    pw_stream_destroy(stream_);
}

uint32_t FormatNode::nodeID() const {
    connection_.assertLocked();
    return pw_stream_get_node_id(stream_);
}

FormatNode::Delivery FormatNode::send(const std::shared_ptr<PixelBuffer>& pixels,
                                      uint64_t hostTimeInNanoseconds) {
    connection_.assertLocked();
    // layout_ is set only while a reader's format is accepted, so with no reader nothing is
    // dequeued.
    if (!layout_ || !pixels)
        return Delivery::notSent;
    if (pixels->dimensions() != layout_->size) {
        // The flag is never cleared, so a node logs a mismatch once in its life and drops every
        // later mismatched frame silently.
        if (!reportedSizeMismatch_)
            SystemLog::write(
                "Camera service: dropping frames of " + std::to_string(pixels->width()) + "x" +
                std::to_string(pixels->height()) + " on an output of " +
                std::to_string(layout_->size.width) + "x" + std::to_string(layout_->size.height));
        reportedSizeMismatch_ = true;
        return Delivery::notSent;
    }
    // The dequeue does not wait; a null buffer means every buffer is still with the readers.
    pw_buffer* buffer = pw_stream_dequeue_buffer(stream_);
    if (!buffer)
        return Delivery::noFreeBuffer;
    spa_buffer* spaBuffer = buffer->buffer;
    spa_data& data = spaBuffer->datas[0];
    auto* record = static_cast<BufferRecord*>(buffer->user_data);
    // A buffer too small for a frame, unmapped, or without a record is queued back with an empty
    // chunk so it still returns to the pool.
    if (!data.data || data.maxsize < layout_->frameSize || !record) {
        // Not ours to fill: hand it back empty.
        data.chunk->size = 0;
        pw_stream_queue_buffer(stream_, buffer);
        return Delivery::notSent;
    }
    // After a copy the record takes the pixel buffer and format, so the next send of the same
    // buffer into this PipeWire buffer only restamps it.
    if (!record->holds(pixels, layout_->format)) {
        writeFrame(*pixels, *layout_, static_cast<uint8_t*>(data.data));
        FrameCopyCounter::increment();
        record->pixels = pixels;
        record->format = layout_->format;
    }
    // The chunk always describes one whole frame from the start of the data, with the negotiated
    // stride.
    data.chunk->offset = 0;
    data.chunk->size = layout_->frameSize;
    data.chunk->stride = int32_t(layout_->stride);
    data.chunk->flags = 0;
    // The header is optional metadata; when present, pts carries the host time in nanoseconds and
    // seq counts the frames stamped by this node.
    if (auto* header = static_cast<spa_meta_header*>(
            spa_buffer_find_meta_data(spaBuffer, SPA_META_Header, sizeof(spa_meta_header)))) {
        header->flags = 0;
        header->offset = 0;
        header->pts = int64_t(hostTimeInNanoseconds);
        header->dts_offset = 0;
        header->seq = sequence_++;
    }
    pw_stream_queue_buffer(stream_, buffer);
    // As the driver, the node must start the cycle itself for readers to receive the queued
    // buffer.
    pw_stream_trigger_process(stream_);
    return Delivery::sent;
}

void FormatNode::runIdleCycle() {
    connection_.assertLocked();
    // Without a negotiated layout or while another node drives, no cycle is started.
    if (layout_ && pw_stream_is_driving(stream_))
        pw_stream_trigger_process(stream_);
}

void FormatNode::onStateChanged(void* data, pw_stream_state, pw_stream_state state,
                                const char* error) {
    auto* node = static_cast<FormatNode*>(data);
    // The first transition to PAUSED is taken as publication; later pauses do not call the
    // callback again.
    if (state == PW_STREAM_STATE_PAUSED && !node->reportedPublished_ && node->published_) {
        node->reportedPublished_ = true;
        node->published_();
    }
    // This also logs the errors negotiated() raises with pw_stream_set_error.
    if (state == PW_STREAM_STATE_ERROR)
        SystemLog::write("Camera service: the output stream " + node->streamID_.uuidString() +
                         " failed: " + (error ? error : "unknown error"));
}

void FormatNode::onParamChanged(void* data, uint32_t id, const spa_pod* param) {
    if (id == SPA_PARAM_Format)
        static_cast<FormatNode*>(data)->negotiated(param);
}

void FormatNode::negotiated(const spa_pod* format) {
    // Cleared first so send() stops at once during renegotiation and stays stopped if the new
    // format is refused.
    layout_.reset();
    if (!format)
        return; // the readers are gone or the node was suspended
    uint32_t mediaType = 0, mediaSubtype = 0;
    spa_video_info_raw info{};
    if (spa_format_parse(format, &mediaType, &mediaSubtype) < 0 ||
        mediaType != SPA_MEDIA_TYPE_video || mediaSubtype != SPA_MEDIA_SUBTYPE_raw ||
        spa_format_video_raw_parse(format, &info) < 0) {
        pw_stream_set_error(stream_, -EINVAL, "unsupported format");
        return;
    }
    std::optional<RawFormat> raw = rawFormatFromSpa(info.format);
    VideoDimensions size{int32_t(info.size.width), int32_t(info.size.height)};
    layout_ = raw ? RawFrameLayout::make(*raw, size) : std::nullopt;
    // A format other than the one this node was made for, or another size, is refused, for example
    // I420 at 1280x720 on a node made for I420 at 1920x1080.
    if (!layout_ || raw != format_ || size != size_) {
        layout_.reset();
        pw_stream_set_error(stream_, -EINVAL, "unsupported format");
        return;
    }
    uint8_t storage[512];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage, sizeof(storage));
    // Buffer count, frame size and stride come from the accepted layout, and the header meta lets
    // send() find a spa_meta_header.
    BufferRequest request;
    request.count = outputBufferCount;
    request.size = int32_t(layout_->frameSize);
    request.stride = int32_t(layout_->stride);
    const spa_pod* params[] = {buildBuffers(builder, request), buildHeaderMeta(builder)};
    pw_stream_update_params(stream_, params, 2);
}

void FormatNode::onAddBuffer(void*, pw_buffer* buffer) {
    // Each record lives exactly as long as its buffer is known to the stream; onRemoveBuffer
    // deletes it.
    buffer->user_data = new BufferRecord();
}

void FormatNode::onRemoveBuffer(void*, pw_buffer* buffer) {
    delete static_cast<BufferRecord*>(buffer->user_data);
    buffer->user_data = nullptr;
}

const pw_stream_events& FormatNode::events() {
    // The table is built once on first use and shared by every node, since the node itself is
    // passed as callback data.
    static const pw_stream_events table = [] {
        pw_stream_events events{};
        events.version = PW_VERSION_STREAM_EVENTS;
        events.state_changed = onStateChanged;
        events.param_changed = onParamChanged;
        events.add_buffer = onAddBuffer;
        events.remove_buffer = onRemoveBuffer;
        return events;
    }();
    return table;
}

} // namespace lmt

// A sink stream as a PipeWire node: an input pw_stream that a writing client
// links to. The frame sink takes BGRA (or BGRx) frames at the expected size;
// the image sink takes Motion JPEG, one JPEG per buffer.
//
// Whatever a writer queues is dequeued at once and kept as the one unread
// buffer, the newest: an older unread one goes back to the writer (counted as
// skipped). A JPEG is copied out at once into the sample's data buffer and its
// buffer goes straight back, so the image outlives a writer that pushes once
// and leaves. A frame is not copied: the unread buffer stays the writer's
// until taken (takeNewest), and is then handed out and held until giveBack
// with its sequence number (the writer's spa_meta_header seq); the sample's
// pixel buffer wraps the buffer's shared memory where PipeWire mapped it.
// While held, the writer cannot touch it. Should the writer go away with a
// frame still unread, that frame is copied before its memory goes, so the
// newest frame is never lost.
//
// PipeWire unmaps a buffer's memory when it removes the buffer (the writer went
// away, the format changed), which may happen while a frame made over it is
// still about: the node then marks the frame's pixel buffer unmapped
// (PixelBuffer::markUnmapped), and it must not be read any more. The service
// reads sink frames only with the loop lock held (copying them into an output
// buffer) and checks the mark first; nothing else reads their pixels.
//
// The image sink asks for buffers that hold the largest image it takes
// (maxImageBytes) whatever the writer states, so a writer that states no size
// (a JPEG has none in its format) still delivers whole images; a writer that
// insists on a size of its own gets that size.
//
// Made, used and destroyed with the thread-loop lock held (checked in debug
// builds); its PipeWire events run on the loop thread, which holds that lock.
#pragma once

#include "platform/cmio/pipewire/PipeWireConnection.h"
#include "platform/foundation/Uuid.h"
#include "platform/media/FormatDescription.h"
#include "platform/media/SampleBuffer.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <pipewire/stream.h>
#include <spa/node/io.h>
#include <string>
#include <vector>

namespace lmt {

class SinkNode {
public:
    enum class Kind { frames, images };
    struct Description {
        Uuid streamID;
        // node.description: the stream's name.
        std::string name;
        Kind kind = Kind::frames;
        VideoDimensions size;
        int32_t framesPerSecond = 30;
        // Further node properties (the device's manufacturer, model, transport).
        std::map<std::string, std::string> properties;
        // Called on the loop thread whenever the writer has queued a buffer.
        std::function<void()> written;
    };

    // None (after logging why) when PipeWire refuses the stream.
    static std::unique_ptr<SinkNode> make(const PipeWireConnection& connection,
                                          const Description& description);
    ~SinkNode();
    SinkNode(const SinkNode&) = delete;
    SinkNode& operator=(const SinkNode&) = delete;

    const Uuid& streamID() const { return streamID_; }
    // The node's global id; PW_ID_ANY until PipeWire has published it.
    uint32_t nodeID() const;

    struct Taken {
        std::shared_ptr<const SampleBuffer> sampleBuffer;
        uint64_t sequenceNumber = 0;
        // Older buffers given back unread on the way to this one.
        size_t skipped = 0;
    };
    // The largest JPEG the image sink's buffers hold unless its writer asks
    // for another size.
    static constexpr int32_t maxImageBytes = 8 << 20;

    // The newest buffer written since the last call, now held (a frame in
    // place) or handed over (a copy); none when nothing usable was written
    // (unusable buffers go straight back).
    std::optional<Taken> takeNewest();
    // True while a written buffer waits to be taken.
    bool hasUnread() const {
        connection_.assertLocked();
        return unread_.has_value();
    }
    // Gives the held buffer with that sequence number back to the writer.
    void giveBack(uint64_t sequenceNumber);
    // The id of the node that drives this node's graph; PW_ID_ANY when none.
    uint32_t driverID() const;

private:
    SinkNode(const PipeWireConnection& connection, const Description& description);
    static const pw_stream_events& events();
    static void onStateChanged(void* data, pw_stream_state old, pw_stream_state state,
                               const char* error);
    static void onParamChanged(void* data, uint32_t id, const spa_pod* param);
    static void onIoChanged(void* data, uint32_t id, void* area, uint32_t size);
    static void onProcess(void* data);
    static void onRemoveBuffer(void* data, pw_buffer* buffer);
    void negotiated(const spa_pod* format);
    void received(pw_buffer* buffer);
    // The buffer's contents as a sample of the given format: a frame's pixels
    // in place (or copied, with copyPixels), a JPEG always copied.
    std::shared_ptr<const SampleBuffer>
    wrap(pw_buffer* buffer, const std::shared_ptr<const VideoFormatDescription>& format,
         bool copyPixels);
    uint64_t sequenceNumber(pw_buffer* buffer);

    struct Held {
        pw_buffer* buffer;
        uint64_t sequenceNumber;
    };
    // The newest buffer written and not yet taken: the writer's buffer (a
    // frame), or a copy of what it held (a JPEG; a frame whose writer left).
    struct Unread {
        pw_buffer* buffer = nullptr;
        std::shared_ptr<const SampleBuffer> copy;
        std::shared_ptr<const VideoFormatDescription> format;
        uint64_t sequenceNumber = 0;
        size_t skipped = 0;
    };
    // A frame handed out, while it lives, until its buffer is removed.
    struct Wrapped {
        std::weak_ptr<PixelBuffer> pixels;
        pw_buffer* buffer;
    };
    const PipeWireConnection& connection_;
    const Uuid streamID_;
    const Kind kind_;
    const VideoDimensions expectedSize_;
    const int32_t framesPerSecond_;
    const std::function<void()> written_;
    pw_stream* stream_ = nullptr;
    spa_hook listener_{};
    // The negotiated format, as the samples describe it.
    std::shared_ptr<const VideoFormatDescription> format_;
    // The driver's position, shared by the graph (PipeWire's memory).
    const spa_io_position* position_ = nullptr;
    std::optional<Unread> unread_;
    std::deque<Held> held_;
    std::vector<Wrapped> wrapped_;
    uint64_t unstampedSequence_ = 0;
};

} // namespace lmt

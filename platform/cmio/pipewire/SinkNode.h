// A sink stream as a PipeWire node: an input pw_stream that a writing client
// links to. The frame sink takes BGRA (or BGRx) frames at the expected size;
// the image sink takes Motion JPEG, one JPEG per buffer.
//
// Nothing is taken until asked (takeNewest): then everything written since
// the last time is dequeued, all but the newest buffer go back to the writer,
// and the newest is handed out and held until giveBack with its sequence
// number (the writer's spa_meta_header seq). A JPEG is copied into the
// sample's data buffer (it is not a frame's pixels); a frame is not copied: the
// sample's pixel buffer wraps the buffer's shared memory where PipeWire mapped
// it. While held, the writer cannot touch it. PipeWire unmaps a buffer's memory
// when it removes the buffer (the writer went away, the format changed), which
// may happen while a frame made over it is still about: such a frame must not
// be read any more. The service reads sink frames only with the loop lock held
// (copying them into an output buffer) and asks isRemoved first; nothing else
// reads their pixels.
//
// Made, used and destroyed with the thread-loop lock held; its PipeWire events
// run on the loop thread, which holds that lock.
#pragma once

#include "platform/foundation/Uuid.h"
#include "platform/media/FormatDescription.h"
#include "platform/media/SampleBuffer.h"

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <pipewire/stream.h>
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
    };

    // None (after logging why) when PipeWire refuses the stream.
    static std::unique_ptr<SinkNode> make(pw_core* core, const Description& description);
    ~SinkNode();
    SinkNode(const SinkNode&) = delete;
    SinkNode& operator=(const SinkNode&) = delete;

    const Uuid& streamID() const { return streamID_; }
    // The node's global id; PW_ID_ANY until PipeWire has published it.
    uint32_t nodeID() const;

    struct Taken {
        std::shared_ptr<const SampleBuffer> sampleBuffer;
        uint64_t sequenceNumber = 0;
    };
    // The newest buffer written since the last call, now held; none when
    // nothing usable was written (unusable buffers go straight back).
    std::optional<Taken> takeNewest();
    // Gives the held buffer with that sequence number back to the writer.
    void giveBack(uint64_t sequenceNumber);
    size_t heldCount() const { return held_.size(); }
    // True when pixels wrap a buffer of this node that PipeWire has removed
    // since: its memory is gone.
    bool isRemoved(const std::shared_ptr<PixelBuffer>& pixels) const;

private:
    explicit SinkNode(const Description& description);
    static const pw_stream_events& events();
    static void onStateChanged(void* data, pw_stream_state old, pw_stream_state state,
                               const char* error);
    static void onParamChanged(void* data, uint32_t id, const spa_pod* param);
    static void onRemoveBuffer(void* data, pw_buffer* buffer);
    void negotiated(const spa_pod* format);
    std::shared_ptr<const SampleBuffer> wrap(pw_buffer* buffer);

    struct Held {
        pw_buffer* buffer;
        uint64_t sequenceNumber;
    };
    // A frame handed out, while it lives; buffer is null once removed.
    struct Wrapped {
        std::weak_ptr<PixelBuffer> pixels;
        pw_buffer* buffer;
    };
    const Uuid streamID_;
    const Kind kind_;
    const VideoDimensions expectedSize_;
    const int32_t framesPerSecond_;
    pw_stream* stream_ = nullptr;
    spa_hook listener_{};
    // The negotiated format, as the samples describe it.
    std::shared_ptr<const VideoFormatDescription> format_;
    std::deque<Held> held_;
    std::vector<Wrapped> wrapped_;
    uint64_t unstampedSequence_ = 0;
};

} // namespace lmt

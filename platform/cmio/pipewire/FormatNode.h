// The output stream's frames in one raw format, as a PipeWire node of its own:
// an output pw_stream that drives its part of the graph, read by every client
// linked to it. OutputNode makes one for each format its readers take, and
// ReaderRouter links each reader to the one of its format; the node carries no
// media class, so WirePlumber and applications leave it alone.
//
// It offers its format at the expected size and frame rate, converted from
// BGRA while copying. Buffers are memfd shared memory with a spa_meta_header
// each.
//
// A frame costs one copy, sink buffer into output buffer, with any conversion
// folded in. Each output buffer remembers which pixel buffer it last received
// in which format; sending that same pixel buffer into it again only re-stamps
// the header (a fallback picture, re-sent every frame period, is copied once
// into each buffer and never again). Pixel buffers are written once before they
// are handed out, so the remembered copy stays true. Every copy is counted by
// FrameCopyCounter.
//
// Made, used and destroyed with the thread-loop lock held; its PipeWire events
// run on the loop thread, which holds that lock.
#pragma once

#include "platform/cmio/pipewire/PipeWireConnection.h"
#include "platform/cmio/pipewire/RawFrameLayout.h"
#include "platform/foundation/Uuid.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <pipewire/stream.h>
#include <string>

namespace lmt {

class PixelBuffer;

class FormatNode {
public:
    struct Description {
        Uuid streamID;
        RawFormat format = RawFormat::bgra;
        // The device's name; node.description is that name with the format's.
        std::string deviceName;
        VideoDimensions size;
        int32_t framesPerSecond = 30;
        // Called on the loop thread once PipeWire has published the node
        // (nodeID() is known from then on).
        std::function<void()> published;
    };

    // None (after logging why) when PipeWire refuses the stream.
    static std::unique_ptr<FormatNode> make(const PipeWireConnection& connection,
                                            const Description& description);
    ~FormatNode();
    FormatNode(const FormatNode&) = delete;
    FormatNode& operator=(const FormatNode&) = delete;

    // The node's global id; PW_ID_ANY until PipeWire has published it.
    uint32_t nodeID() const;

    // What became of a frame sent.
    enum class Delivery { sent, noFreeBuffer, notSent };
    // Puts one frame out, stamped with the host time, and runs the graph for
    // it. Dropped, never waited for, when no reader is linked, no buffer is
    // free, or the frame's size is not the negotiated one.
    Delivery send(const std::shared_ptr<PixelBuffer>& pixels, uint64_t hostTimeInNanoseconds);

    // Runs one cycle of the graph this node drives, without a new frame, when
    // it drives one: a writer that does not drive its own graph and was placed
    // under this node gets its turn to deliver.
    void runIdleCycle();

private:
    FormatNode(const PipeWireConnection& connection, const Description& description);
    static const pw_stream_events& events();
    static void onStateChanged(void* data, pw_stream_state old, pw_stream_state state,
                               const char* error);
    static void onParamChanged(void* data, uint32_t id, const spa_pod* param);
    static void onAddBuffer(void* data, pw_buffer* buffer);
    static void onRemoveBuffer(void* data, pw_buffer* buffer);
    void negotiated(const spa_pod* format);

    struct BufferRecord;
    const PipeWireConnection& connection_;
    const Uuid streamID_;
    const RawFormat format_;
    const VideoDimensions size_;
    const std::function<void()> published_;
    bool reportedPublished_ = false;
    pw_stream* stream_ = nullptr;
    spa_hook listener_{};
    std::optional<RawFrameLayout> layout_;
    uint64_t sequence_ = 0;
    bool reportedSizeMismatch_ = false;
};

} // namespace lmt

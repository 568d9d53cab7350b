// An output PipeWire stream into one of the camera's sink streams, found by its
// node name (target.object), driven by the host application at its own rate.
//
// The command's main thread makes the stream, runs it with push() and drops it;
// PipeWire calls the stream on the client's loop thread, where a timer marks a
// buffer due every 1/rate s and the process callback fills it through the
// Filler. Every buffer is stamped with a spa_meta_header: pts = the host clock
// (CLOCK_MONOTONIC) in nanoseconds when it was filled, seq = its number from 0.
// The stream owns its PipeWire objects and frees them, loop locked, when
// dropped; the client must outlive it.
#pragma once

#include "platform/media/FormatDescription.h"
#include "tools/pipewire_client/PipeWireClient.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace lmt::host {

class SinkStream {
public:
    enum class Payload {
        bgraFrames, // raw BGRA pictures of the given size, bytes per row = width * 4
        jpegImage,  // MJPG: one encoded JPEG per buffer, of up to maxBytes
    };

    struct Settings {
        std::string targetNode;
        Payload payload = Payload::bgraFrames;
        VideoDimensions size;
        int framesPerSecond = 30;
        size_t maxBytes = 0; // jpegImage only
    };

    // Fills one buffer of capacity bytes (rows of stride bytes for BGRA) as
    // buffer number sequence; answers the bytes written (at most capacity).
    // Called on the loop thread.
    using Filler =
        std::function<size_t(uint8_t* memory, size_t capacity, size_t stride, uint64_t sequence)>;

    struct Result {
        bool ok = false;
        uint64_t pushed = 0;
        std::string error; // one line, when not ok
    };

    SinkStream(tools::PipeWireClient& client, Settings settings, Filler filler);
    ~SinkStream();
    SinkStream(const SinkStream&) = delete;
    SinkStream& operator=(const SinkStream&) = delete;

    // Connects, the first time, and waits up to startTimeout for the link to
    // the sink to stream; then pushes until count more buffers went out (0: no
    // limit) or duration has passed (zero: no limit), whichever comes first.
    // Called again, it pushes more on the same stream. Not ok when the stream
    // never streamed, failed, or lost its sink. SIGINT or SIGTERM ends it early,
    // ok. pushed counts every buffer of the stream so far.
    Result push(uint64_t count, std::chrono::milliseconds duration,
                std::chrono::milliseconds startTimeout);

    struct State;

private:
    // None once streaming; the failure otherwise.
    std::optional<Result> connect(std::chrono::milliseconds startTimeout);

    std::unique_ptr<State> state_;
};

} // namespace lmt::host

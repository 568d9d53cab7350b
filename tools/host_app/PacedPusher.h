// Pushes buffers into one of the camera's sink streams at the host
// application's own rate, through a FrameWriter that drives its graph, and
// numbers them: buffer n carries seq n (from 0) and the host clock's time
// when it was filled as pts.
//
// The command's main thread makes it, runs push() and drops it; the buffers
// are filled on that thread too, in the stream's shared memory. The pusher
// owns its writer and shares the client.
#pragma once

#include "tools/pipewire_client/FrameWriter.h"
#include "tools/pipewire_client/PipeWireClient.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace lmt::host {

class PacedPusher {
public:
    // Fills buffer number sequence (see FrameWriter::Fill).
    using Fill = std::function<std::optional<size_t>(uint8_t* memory, size_t capacity,
                                                     size_t stride, uint64_t sequence)>;

    struct Result {
        bool ok = false;
        uint64_t pushed = 0;
        std::string error; // one line, when not ok
    };

    // settings.framesPerSecond is the pace.
    PacedPusher(std::shared_ptr<tools::PipeWireClient> client,
                tools::FrameWriter::Settings settings, Fill fill);
    ~PacedPusher();
    PacedPusher(const PacedPusher&) = delete;
    PacedPusher& operator=(const PacedPusher&) = delete;

    // Connects, the first time, and waits up to startTimeout for the link to
    // the sink to stream; then pushes until count more buffers went out (0: no
    // limit) or duration has passed (zero: no limit), whichever comes first.
    // Called again, it pushes more on the same stream. Not ok when the stream
    // never streamed, failed, or lost its sink. SIGINT or SIGTERM ends it early,
    // ok. pushed counts every buffer of the stream so far.
    Result push(uint64_t count, std::chrono::milliseconds duration,
                std::chrono::milliseconds startTimeout);

private:
    using Clock = std::chrono::steady_clock;

    // None once streaming; the failure otherwise.
    std::optional<Result> start(std::chrono::milliseconds startTimeout);

    std::shared_ptr<tools::PipeWireClient> client_;
    tools::FrameWriter::Settings settings_;
    Fill fill_;
    std::unique_ptr<tools::FrameWriter> writer_;
    uint64_t pushed_ = 0;
};

} // namespace lmt::host

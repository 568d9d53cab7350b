// Reads a camera node the way a video application does: an input pw_stream
// linked to the node (target.object), offering BGRA, BGRx, I420 and YUY2 at any
// size and rate, in that order of preference, and asking for a
// spa_meta_header on every buffer.
//
// The viewer's main thread makes it, runs read() and looks at the results
// after read() returns. PipeWire calls the stream on the client's loop thread,
// where each buffer is measured (arrival on the host clock, its pts, the
// host application's frame counter in its top rows) and, on request, copied
// as the first or last frame. The stream owns its PipeWire objects and frees
// them, loop locked, when dropped; the client must outlive it.
#pragma once

#include "tools/camera_viewer/FrameConverter.h"
#include "tools/camera_viewer/FrameStatistics.h"
#include "tools/pipewire_client/PipeWireClient.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace lmt::viewer {

class CameraStream {
public:
    struct Settings {
        std::string targetNode;
        std::optional<PixelFormat> onlyFormat; // none: any of the four
        bool keepFirstFrame = false;
        bool keepLastFrame = false;
    };

    struct Format {
        PixelFormat pixelFormat = PixelFormat::bgra;
        VideoDimensions size;
        uint32_t rateNumerator = 0;
        uint32_t rateDenominator = 1;
        std::string text() const; // "BGRA 1920x1080 at 30/1 fps"
    };

    struct Result {
        bool ok = false;
        std::string error; // one line, when not ok
    };

    CameraStream(tools::PipeWireClient& client, Settings settings);
    ~CameraStream();
    CameraStream(const CameraStream&) = delete;
    CameraStream& operator=(const CameraStream&) = delete;

    // Connects and reads until count frames came (0: no limit) or duration
    // has passed since the first one (zero: no limit). Not ok when no frame
    // comes within timeout of the start, the frames stop for that long, or the
    // camera goes away. SIGINT or SIGTERM ends it early, ok.
    Result read(uint64_t count, std::chrono::milliseconds duration,
                std::chrono::milliseconds timeout);

    // After read():
    const FrameStatistics& statistics() const;
    std::optional<Format> format() const;
    const std::optional<FrameCopy>& firstFrame() const;
    const std::optional<FrameCopy>& lastFrame() const;
    // The counters the first and last frames carried.
    std::optional<uint32_t> firstFrameCounter() const;
    std::optional<uint32_t> lastFrameCounter() const;

    struct State;

private:
    // The loop of read(), with the loop locked.
    Result waitForFrames(uint64_t count, std::chrono::milliseconds duration,
                         std::chrono::milliseconds timeout);
    std::unique_ptr<State> state_;
};

} // namespace lmt::viewer

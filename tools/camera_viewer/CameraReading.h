// One reading of a camera node, as a video application reads it: a
// FrameReader linked to the node, demanding BGRA, BGRx, I420 and YUY2 at any
// size and rate, in that order of preference (or only one of them), and a
// measure of every frame that comes.
//
// The viewer's main thread makes it, runs read() and looks at the results
// after read() returns. Each frame is measured on the client's loop thread
// (arrival on the host clock, its pts, the host application's frame counter
// in its top rows) and, on request, copied as the first or last frame; the
// measures are kept under the loop's lock. The reading owns its reader and
// shares the client.
#pragma once

#include "tools/camera_viewer/FrameConverter.h"
#include "tools/camera_viewer/FrameStatistics.h"
#include "tools/pipewire_client/FrameReader.h"
#include "tools/pipewire_client/PipeWireClient.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lmt::viewer {

class CameraReading {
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

    CameraReading(std::shared_ptr<tools::PipeWireClient> client, Settings settings);
    ~CameraReading();
    CameraReading(const CameraReading&) = delete;
    CameraReading& operator=(const CameraReading&) = delete;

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

private:
    using Clock = std::chrono::steady_clock;

    // The loop of read(), with the loop locked.
    Result waitForFrames(uint64_t count, std::chrono::milliseconds duration,
                         std::chrono::milliseconds timeout);
    // On the loop thread, loop locked.
    void take(const tools::FrameData& frame);
    std::optional<FrameView> viewOf(const tools::FrameData& frame) const;

    std::shared_ptr<tools::PipeWireClient> client_;
    Settings settings_;
    std::unique_ptr<tools::FrameReader> reader_;

    // Written on the loop thread, read by the main thread, loop locked.
    FrameStatistics statistics_;
    Clock::time_point firstFrameAt_;
    Clock::time_point lastFrameAt_;
    std::optional<FrameCopy> firstFrame_;
    std::optional<FrameCopy> lastFrame_;
    std::optional<uint32_t> firstCounter_;
    std::optional<uint32_t> lastCounter_;
    // The strip rows of each frame in BGRA, for the counter.
    std::vector<uint8_t> stripRows_;
};

} // namespace lmt::viewer

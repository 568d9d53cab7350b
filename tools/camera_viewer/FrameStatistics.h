// What a reader of the camera saw: frames and their rate, latency from the
// frames' host-clock stamps, and the host application's frame counters.
//
// Fed one frame at a time by the stream's thread, read by the main thread
// once the stream has stopped (or under the same lock); no locking of its own.
#pragma once

#include <cstdint>
#include <optional>

namespace lmt::viewer {

class FrameStatistics {
public:
    // Stamps further than this from now are not on our host clock (a producer
    // stamping with a clock of its own, or none): they give no latency.
    static constexpr int64_t maxPlausibleLatencyNs = 10'000'000'000;

    // A frame that arrived at host time arrivalNs (CLOCK_MONOTONIC), stamped
    // with ptsNs (none when it had no header), carrying a counter or none.
    void add(uint64_t arrivalNs, std::optional<int64_t> ptsNs, std::optional<uint32_t> counter);

    uint64_t frames() const { return frames_; }
    // Seconds from the first frame to the last.
    double seconds() const;
    // Frames per second over that time; 0 with fewer than two frames.
    double framesPerSecond() const;

    uint64_t stampedFrames() const { return stampedFrames_; }
    double averageLatencyMs() const;
    double minLatencyMs() const { return double(minLatencyNs_) / 1e6; }
    double maxLatencyMs() const { return double(maxLatencyNs_) / 1e6; }

    // Frames with a counter (live frames) and the rest (fallback pictures).
    uint64_t liveFrames() const { return liveFrames_; }
    uint64_t otherFrames() const { return frames_ - liveFrames_; }
    std::optional<uint32_t> firstCounter() const { return firstCounter_; }
    std::optional<uint32_t> lastCounter() const { return lastCounter_; }
    // Counters skipped between consecutive live frames, and live frames that
    // repeated the previous one's counter.
    uint64_t missingCounters() const { return missing_; }
    uint64_t repeatedCounters() const { return repeated_; }

private:
    uint64_t frames_ = 0;
    uint64_t firstArrivalNs_ = 0;
    uint64_t lastArrivalNs_ = 0;
    uint64_t stampedFrames_ = 0;
    int64_t totalLatencyNs_ = 0;
    int64_t minLatencyNs_ = 0;
    int64_t maxLatencyNs_ = 0;
    uint64_t liveFrames_ = 0;
    std::optional<uint32_t> firstCounter_;
    std::optional<uint32_t> lastCounter_;
    uint64_t missing_ = 0;
    uint64_t repeated_ = 0;
};

} // namespace lmt::viewer

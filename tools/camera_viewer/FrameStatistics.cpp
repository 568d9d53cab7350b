/*
 * Accumulates each frame's arrival time, pts latency and counter gaps in add(), and derives
 * duration, rate and average latency from those totals when asked.
 */
#include "tools/camera_viewer/FrameStatistics.h"

#include <algorithm>

namespace lmt::viewer {

void FrameStatistics::add(uint64_t arrivalNs, std::optional<int64_t> ptsNs,
                          std::optional<uint32_t> counter) {
    // The first frame fixes the start of the span seconds() measures.
    if (frames_ == 0)
        firstArrivalNs_ = arrivalNs;
    lastArrivalNs_ = arrivalNs;
    ++frames_;

    // Stamps of zero or below count as no stamp; a latency outside 0 to 10 s still counts the
    // frame but not as stamped, so it changes neither the average nor min and max.
    if (ptsNs && *ptsNs > 0) {
        int64_t latency = int64_t(arrivalNs) - *ptsNs;
        if (latency >= 0 && latency <= maxPlausibleLatencyNs) {
            // The first stamped frame seeds min and max so their initial zeros never win.
            minLatencyNs_ = stampedFrames_ == 0 ? latency : std::min(minLatencyNs_, latency);
            maxLatencyNs_ = stampedFrames_ == 0 ? latency : std::max(maxLatencyNs_, latency);
            totalLatencyNs_ += latency;
            ++stampedFrames_;
        }
    }

    if (!counter)
        return;
    ++liveFrames_;
    if (!firstCounter_)
        firstCounter_ = counter;
    if (lastCounter_) {
        // Counter 10 followed by 13 adds 2 missing; a lower counter adds nothing but becomes the
        // reference for the next frame.
        if (*counter == *lastCounter_)
            ++repeated_;
        else if (*counter > *lastCounter_)
            missing_ += *counter - *lastCounter_ - 1;
    }
    lastCounter_ = counter;
}

double FrameStatistics::seconds() const {
    return frames_ < 2 ? 0.0 : double(lastArrivalNs_ - firstArrivalNs_) / 1e9;
}

double FrameStatistics::framesPerSecond() const {
    double span = seconds();
    // The rate counts intervals, not frames: 31 frames over 1.0 s give 30 intervals, 30 fps.
    return span > 0 ? double(frames_ - 1) / span : 0.0;
}

double FrameStatistics::averageLatencyMs() const {
    return stampedFrames_ == 0 ? 0.0 : double(totalLatencyNs_) / double(stampedFrames_) / 1e6;
}

} // namespace lmt::viewer

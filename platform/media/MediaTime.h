// Rational time and the host clock, in the manner of CoreMedia's CMTime.
#pragma once

#include <cstdint>

namespace lmt {

struct MediaTime {
    int64_t value = 0;
    int32_t timescale = 0;
    bool valid = false;

    static MediaTime make(int64_t value, int32_t timescale) { return {value, timescale, true}; }
    static MediaTime invalid() { return {}; }
    // value / timescale; 0 for an invalid time.
    double seconds() const;
    bool operator==(const MediaTime&) const = default;
};

// The host time clock: CLOCK_MONOTONIC. Readings have timescale 1 000 000 000.
class HostClock {
public:
    static MediaTime now();
    static uint64_t nowNanoseconds();
    // A reading in nanoseconds: seconds times 1e9, truncated.
    static uint64_t nanoseconds(const MediaTime& time);
};

} // namespace lmt

/*
 * Converts rational media times to seconds and to nanoseconds of the monotonic host clock.
 */
#include "platform/media/MediaTime.h"

#include <ctime>

namespace lmt {
namespace {

constexpr int64_t nanosecondsPerSecond = 1'000'000'000;

} // namespace

double MediaTime::seconds() const {
    // A zero timescale yields 0 rather than a division by zero.
    if (!valid || timescale == 0)
        return 0;
    return double(value) / double(timescale);
}

MediaTime HostClock::now() {
    return MediaTime::make(int64_t(nowNanoseconds()), int32_t(nanosecondsPerSecond));
}

uint64_t HostClock::nowNanoseconds() {
    timespec reading{};
    clock_gettime(CLOCK_MONOTONIC, &reading);
    return uint64_t(reading.tv_sec) * nanosecondsPerSecond + uint64_t(reading.tv_nsec);
}

uint64_t HostClock::nanoseconds(const MediaTime& time) {
    // Invalid times and non-positive values or timescales read as 0.
    if (!time.valid || time.timescale <= 0 || time.value <= 0)
        return 0;
    if (time.timescale == nanosecondsPerSecond)
        return uint64_t(time.value);
    // Exact integer arithmetic: a double loses nanoseconds after about 104 days of uptime.
    __int128 product = __int128(time.value) * nanosecondsPerSecond / time.timescale;
    return product > __int128(UINT64_MAX) ? UINT64_MAX : uint64_t(product);
}

} // namespace lmt

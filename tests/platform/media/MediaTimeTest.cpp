/*
 * Checks MediaTime's conversion to seconds and, through HostClock, to nanoseconds, and HostClock's
 * reading of the monotonic clock.
 */
#include "platform/media/MediaTime.h"

#include <gtest/gtest.h>

#include <ctime>

namespace lmt {
namespace {

TEST(MediaTimeTest, SecondsIsValueOverTimescaleAndZeroWhenInvalid) {
    struct Case {
        MediaTime time;
        double seconds;
    } cases[] = {
        {MediaTime::make(1, 30), 1.0 / 30},   {MediaTime::make(-3, 2), -1.5},
        {MediaTime::make(90000, 90000), 1.0}, {MediaTime::invalid(), 0},
        {MediaTime::make(5, 0), 0},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(c.time.seconds(), c.seconds) << c.time.value << "/" << c.time.timescale;
}

// 1 / 3 s is 333,333,333.3 ns, truncated. 2^30 s is about 1.07e18 ns, past what a double holds
// exactly; the extra tick adds 11,111.1 ns, kept as 11,111. 2^40 s exceeds 64 bits and saturates,
// and invalid or negative times give 0.
TEST(MediaTimeTest, NanosecondsAreExactAndTruncated) {
    struct Case {
        MediaTime time;
        uint64_t nanoseconds;
    } cases[] = {
        {MediaTime::make(3, 2), 1'500'000'000},
        {MediaTime::make(1, 3), 333'333'333},
        {MediaTime::make(123'456'789'012'345'678, 1'000'000'000), 123'456'789'012'345'678},
        // Beyond a double's precision: 2^30 seconds and one tick of a 90 kHz clock.
        {MediaTime::make(90000 * (int64_t(1) << 30) + 1, 90000),
         (uint64_t(1) << 30) * 1'000'000'000 + 11'111},
        // Past what 64 bits of nanoseconds hold.
        {MediaTime::make(int64_t(1) << 40, 1), UINT64_MAX},
        {MediaTime::invalid(), 0},
        {MediaTime::make(-5, 1), 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HostClock::nanoseconds(c.time), c.nanoseconds)
            << c.time.value << "/" << c.time.timescale;
}

// now and nowNanoseconds are read between two clock_gettime calls, so each must fall inside that
// window and in call order.
TEST(MediaTimeTest, HostClockReadsTheMonotonicClockInNanoseconds) {
    timespec before{};
    clock_gettime(CLOCK_MONOTONIC, &before);
    MediaTime first = HostClock::now();
    uint64_t second = HostClock::nowNanoseconds();
    timespec after{};
    clock_gettime(CLOCK_MONOTONIC, &after);

    EXPECT_TRUE(first.valid);
    EXPECT_EQ(first.timescale, 1'000'000'000);
    uint64_t low = uint64_t(before.tv_sec) * 1'000'000'000 + uint64_t(before.tv_nsec);
    uint64_t high = uint64_t(after.tv_sec) * 1'000'000'000 + uint64_t(after.tv_nsec);
    EXPECT_GE(HostClock::nanoseconds(first), low);
    EXPECT_LE(HostClock::nanoseconds(first), second);
    EXPECT_LE(second, high);
}

} // namespace
} // namespace lmt

// What the viewer reports from the frames it received.

#include "tools/camera_viewer/FrameStatistics.h"

#include <gtest/gtest.h>

namespace lmt::viewer {
namespace {

constexpr uint64_t ms = 1'000'000;

TEST(FrameStatisticsTest, RateAndLatencyFromArrivalsAndHostClockStamps) {
    FrameStatistics stats;
    // Four frames 1/30 s apart, each arriving 2, 4, 6, 8 ms after its stamp.
    for (uint64_t i = 0; i < 4; ++i) {
        uint64_t arrival = 1000 * ms + i * 1'000'000'000 / 30;
        stats.add(arrival, int64_t(arrival - (i + 1) * 2 * ms), std::nullopt);
    }
    EXPECT_EQ(stats.frames(), 4u);
    EXPECT_NEAR(stats.seconds(), 0.1, 1e-6);
    EXPECT_NEAR(stats.framesPerSecond(), 30.0, 1e-3);
    EXPECT_EQ(stats.stampedFrames(), 4u);
    EXPECT_NEAR(stats.averageLatencyMs(), 5.0, 1e-6);
    EXPECT_NEAR(stats.minLatencyMs(), 2.0, 1e-6);
    EXPECT_NEAR(stats.maxLatencyMs(), 8.0, 1e-6);
}

TEST(FrameStatisticsTest, StampsNotOnTheHostClockGiveNoLatency) {
    FrameStatistics stats;
    uint64_t now = 500'000 * ms;
    stats.add(now, std::nullopt, std::nullopt);               // no header
    stats.add(now, 0, std::nullopt);                          // header left blank
    stats.add(now, int64_t(now + 5 * ms), std::nullopt);      // from the future
    stats.add(now, int64_t(now - 20'000 * ms), std::nullopt); // a clock of its own
    EXPECT_EQ(stats.frames(), 4u);
    EXPECT_EQ(stats.stampedFrames(), 0u);
    EXPECT_EQ(stats.averageLatencyMs(), 0.0);
    EXPECT_EQ(stats.framesPerSecond(), 0.0); // all arrived at once
}

TEST(FrameStatisticsTest, CountersTellLiveFramesAndWhatWasLostOrRepeatedOnTheWay) {
    FrameStatistics stats;
    uint64_t t = 0;
    auto add = [&](std::optional<uint32_t> counter) {
        stats.add(t += 33 * ms, std::nullopt, counter);
    };
    add(std::nullopt); // a fallback picture before the live frames
    add(10);
    add(11);
    add(11);           // repeated
    add(14);           // 12 and 13 missing
    add(std::nullopt); // the test card in between
    add(15);
    add(3); // the host application started again: neither lost nor repeated
    add(4);
    EXPECT_EQ(stats.frames(), 9u);
    EXPECT_EQ(stats.liveFrames(), 7u);
    EXPECT_EQ(stats.otherFrames(), 2u);
    EXPECT_EQ(stats.firstCounter(), 10u);
    EXPECT_EQ(stats.lastCounter(), 4u);
    EXPECT_EQ(stats.missingCounters(), 2u);
    EXPECT_EQ(stats.repeatedCounters(), 1u);
}

} // namespace
} // namespace lmt::viewer

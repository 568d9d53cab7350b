/*
 * Checks that FrameCopyCounter counts increments from several threads at once and that reset
 * brings it back to zero.
 */
#include "platform/media/FrameCopyCounter.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace lmt {
namespace {

TEST(FrameCopyCounterTest, CountsEveryIncrementFromAnyThreadUntilReset) {
    // The counter is shared by the whole process, so it is reset first; 4 threads of 10000
    // increments give exactly 40000.
    FrameCopyCounter::reset();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([] {
            for (int i = 0; i < 10000; ++i)
                FrameCopyCounter::increment();
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(FrameCopyCounter::count(), 40000u);

    FrameCopyCounter::reset();
    EXPECT_EQ(FrameCopyCounter::count(), 0u);
    FrameCopyCounter::increment();
    EXPECT_EQ(FrameCopyCounter::count(), 1u);
}

} // namespace
} // namespace lmt

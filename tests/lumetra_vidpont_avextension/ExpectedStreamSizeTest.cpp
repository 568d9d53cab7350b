/*
 * Checks that ExpectedStreamSize::parse accepts only a positive width, a lowercase x and a
 * positive height in plain digits, and gives nothing for any other text.
 */
#include "lumetra_vidpont_avextension/ExpectedStreamSize.h"

#include <gtest/gtest.h>

namespace lmt {
namespace {

TEST(ExpectedStreamSizeTest, ParsesWidthAndHeight) {
    EXPECT_EQ(ExpectedStreamSize::parse("1280x720"), (VideoDimensions{1280, 720}));
    EXPECT_EQ(ExpectedStreamSize::parse("1920x1080"), (VideoDimensions{1920, 1080}));
    EXPECT_EQ(ExpectedStreamSize::parse("1x1"), (VideoDimensions{1, 1}));
}

// The cases include a width one past 2147483647 and one far beyond it.
TEST(ExpectedStreamSizeTest, RejectsEverythingElse) {
    for (const char* text :
         {"1280X720", "1280x720x1", "x720", "1280x", "0x720", "1280x-1", "", "x", "1280 x 720",
          " 1280x720", "+1280x720", "12a0x720", "2147483648x720", "99999999999999999999x1"}) {
        EXPECT_FALSE(ExpectedStreamSize::parse(text)) << text;
    }
}

} // namespace
} // namespace lmt

// The layouts of the raw formats the output offers, and the one copy into them.

#include "platform/cmio/pipewire/RawFrameLayout.h"
#include "platform/media/PixelBuffer.h"

#include <cstdlib>
#include <gtest/gtest.h>

namespace lmt {
namespace {

// Each case gives the stride and total bytes a layout must report: bgra and bgrx use 4 bytes a
// pixel (1920 x 4 = 7680, 3 x 4 = 12, times 2 rows = 24), yuy2 uses 2 (6 x 2 = 12), and i420 has a
// luma plane of width x height plus two chroma planes of a quarter each.
TEST(RawFrameLayoutTest, PlanesFollowTheDefaultLayoutOfEachFormat) {
    struct Case {
        RawFormat format;
        VideoDimensions size;
        uint32_t stride;
        uint32_t frameSize;
    } cases[] = {
        {RawFormat::bgra, {1920, 1080}, 7680, 7680 * 1080},
        {RawFormat::bgrx, {3, 2}, 12, 24},
        {RawFormat::i420, {1920, 1080}, 1920, 1920 * 1080 * 3 / 2},
        // Chroma rows of 4-byte-aligned length: 6 / 2 = 3 rounds up to 4.
        {RawFormat::i420, {6, 4}, 8, 8 * 4 + 2 * 4 * 2},
        {RawFormat::yuy2, {1280, 720}, 2560, 2560 * 720},
        {RawFormat::yuy2, {6, 2}, 12, 24},
    };
    for (const auto& c : cases) {
        auto layout = RawFrameLayout::make(c.format, c.size);
        ASSERT_TRUE(layout) << int(c.format) << " " << c.size.width;
        EXPECT_EQ(layout->stride, c.stride) << int(c.format) << " " << c.size.width;
        EXPECT_EQ(layout->frameSize, c.frameSize) << int(c.format) << " " << c.size.width;
    }
}

// A zero width, an odd width or height for i420, an odd width for yuy2, and a 40000 x 40000 bgra
// frame of 6.4 billion bytes all yield no layout.
TEST(RawFrameLayoutTest, RefusesSizesAFormatCannotHold) {
    EXPECT_FALSE(RawFrameLayout::make(RawFormat::bgra, {0, 10}));
    EXPECT_FALSE(RawFrameLayout::make(RawFormat::i420, {7, 4}));
    EXPECT_FALSE(RawFrameLayout::make(RawFormat::i420, {8, 5}));
    EXPECT_FALSE(RawFrameLayout::make(RawFormat::yuy2, {7, 4}));
    EXPECT_FALSE(RawFrameLayout::make(RawFormat::bgra, {40000, 40000}));
}

// Every format must survive the trip to its spa number and back, and the number 0 maps to no
// format.
TEST(RawFrameLayoutTest, SpaFormatNumbersGoBothWays) {
    for (RawFormat format : {RawFormat::bgra, RawFormat::bgrx, RawFormat::i420, RawFormat::yuy2})
        EXPECT_EQ(rawFormatFromSpa(spaVideoFormat(format)), format);
    EXPECT_FALSE(rawFormatFromSpa(0));
}

// A frame of one colour (blue, green, red), its fourth byte left at 0.
std::shared_ptr<PixelBuffer> solidFrame(VideoDimensions size, uint8_t b, uint8_t g, uint8_t r) {
    // Rows are stepped by bytesPerRow rather than width x 4, so any padding at a row's end is left
    // alone.
    auto pixels = PixelBuffer::make(size);
    for (int32_t y = 0; y < size.height; ++y) {
        uint8_t* row = pixels->base() + size_t(y) * pixels->bytesPerRow();
        for (int32_t x = 0; x < size.width; ++x) {
            row[4 * x] = b;
            row[4 * x + 1] = g;
            row[4 * x + 2] = r;
            row[4 * x + 3] = 0;
        }
    }
    return pixels;
}

// One pixel is changed so the check proves each row lands at its own offset (stride 5 x 4 = 20, so
// byte 24 is row 1, pixel 1, blue); the fourth byte of every pixel, 0 in the source, must come out
// 255, and red must stay 30.
TEST(RawFrameLayoutTest, BgraIsCopiedRowByRowWithTheIgnoredByteOpaque) {
    auto pixels = solidFrame({5, 3}, 10, 20, 30);
    pixels->base()[pixels->bytesPerRow() + 4] = 99; // row 1, pixel 1, blue
    auto layout = *RawFrameLayout::make(RawFormat::bgrx, {5, 3});
    std::vector<uint8_t> out(layout.frameSize, 0);
    writeFrame(*pixels, layout, out.data());
    EXPECT_EQ(out[layout.stride + 4], 99);
    for (size_t i = 0; i < out.size(); i += 4) {
        EXPECT_EQ(out[i + 3], 255) << i;
        EXPECT_EQ(out[i + 2], 30) << i;
    }
}

// i420 puts an 8 x 4 = 32-byte Y plane first, then a 4 x 2 U plane at 32 and the V plane at 40;
// yuy2 packs a pixel pair as Y, U, Y, V, hence bytes 0, 1 and 3. A tolerance of 2 absorbs
// rounding.
TEST(RawFrameLayoutTest, YuvConversionsGiveTheColoursLimitedRangeValues) {
    // BT.601 limited range for blue 32, green 128, red 224: Y 141, U 72, V 177.
    auto pixels = solidFrame({8, 4}, 32, 128, 224);
    auto i420 = *RawFrameLayout::make(RawFormat::i420, {8, 4});
    std::vector<uint8_t> planes(i420.frameSize);
    writeFrame(*pixels, i420, planes.data());
    auto near = [](int value, int expected) { return std::abs(value - expected) <= 2; };
    EXPECT_TRUE(near(planes[0], 141)) << int(planes[0]);
    EXPECT_TRUE(near(planes[8 * 4], 72)) << int(planes[8 * 4]);       // U
    EXPECT_TRUE(near(planes[8 * 4 + 4 * 2], 177)) << int(planes[40]); // V

    auto yuy2 = *RawFrameLayout::make(RawFormat::yuy2, {8, 4});
    std::vector<uint8_t> packed(yuy2.frameSize);
    writeFrame(*pixels, yuy2, packed.data());
    EXPECT_TRUE(near(packed[0], 141)) << int(packed[0]);
    EXPECT_TRUE(near(packed[1], 72)) << int(packed[1]);
    EXPECT_TRUE(near(packed[3], 177)) << int(packed[3]);
}

} // namespace
} // namespace lmt

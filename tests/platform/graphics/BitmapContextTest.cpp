#include "platform/graphics/BitmapContext.h"

#include "tests/support/ImageFixtures.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace lmt {
namespace {

using Bgra = std::array<uint8_t, 4>;

// A picture of 2 by 2 blocks of solid colour (BGRA), each block blockSize pixels.
Bitmap blocks(int blockWidth, int blockHeight, const Bgra (&colors)[4]) {
    Bitmap image(blockWidth * 2, blockHeight * 2);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            int index = (y < blockHeight ? 0 : 2) + (x < blockWidth ? 0 : 1);
            std::memcpy(image.pixels() + size_t(y) * image.bytesPerRow() + size_t(x) * 4,
                        colors[index].data(), 4);
        }
    return image;
}

constexpr Bgra red = {0, 0, 255, 255}, green = {0, 255, 0, 255}, blue = {255, 0, 0, 255},
               white = {255, 255, 255, 255};
constexpr Bgra corners[4] = {red, green, blue, white};

Bgra pixelAt(const PixelBuffer& buffer, int x, int y) {
    Bgra pixel;
    std::memcpy(pixel.data(), buffer.base() + size_t(y) * buffer.bytesPerRow() + size_t(x) * 4, 4);
    return pixel;
}

// Scaling filters may round a solid colour by a step or two; the fourth byte is
// always exactly 255.
::testing::AssertionResult pixelNear(const PixelBuffer& buffer, int x, int y, Bgra expected) {
    Bgra pixel = pixelAt(buffer, x, y);
    bool near = pixel[3] == 255;
    for (int c = 0; c < 3; ++c)
        near = near && std::abs(pixel[c] - expected[c]) <= 3;
    if (near)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "at (" << x << ", " << y << ") BGRA " << int(pixel[0]) << "," << int(pixel[1]) << ","
           << int(pixel[2]) << "," << int(pixel[3]);
}

TEST(BitmapContextTest, RefusesMemoryItCannotDrawInto) {
    std::vector<uint8_t> memory(4096);
    struct Case {
        uint8_t* base;
        VideoDimensions size;
        size_t bytesPerRow;
    } cases[] = {
        {nullptr, {4, 4}, 16},       {memory.data(), {0, 4}, 16}, {memory.data(), {4, -1}, 16},
        {memory.data(), {4, 4}, 12}, {memory.data(), {4, 4}, 18},
    };
    for (const auto& c : cases)
        EXPECT_FALSE(BitmapContext::make(c.base, c.size, c.bytesPerRow))
            << c.size.width << "x" << c.size.height << " stride " << c.bytesPerRow;
    EXPECT_TRUE(BitmapContext::make(memory.data(), {4, 4}, 16));
}

TEST(BitmapContextTest, SameSizeDrawingIsAnUprightCopy) {
    // 17 pixels wide: rows are padded, so a wrong stride shifts every row.
    auto buffer = PixelBuffer::make({34, 10});
    ASSERT_TRUE(buffer);
    auto context = BitmapContext::make(*buffer);
    ASSERT_TRUE(context);
    context->drawBitmap(blocks(17, 5, corners));
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 34; ++x)
            ASSERT_EQ(pixelAt(*buffer, x, y), corners[(y < 5 ? 0 : 2) + (x < 17 ? 0 : 1)])
                << x << "," << y;
}

TEST(BitmapContextTest, DrawingStretchesTheWholeImageOverTheWholeTarget) {
    struct Case {
        VideoDimensions image;
        VideoDimensions target;
    } cases[] = {
        {{8, 6}, {96, 30}},    // grows, wider aspect
        {{64, 48}, {10, 22}},  // shrinks, taller aspect
        {{40, 40}, {300, 20}}, // grows one way, shrinks the other
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.image.width) + "x" + std::to_string(c.image.height) +
                     " into " + std::to_string(c.target.width) + "x" +
                     std::to_string(c.target.height));
        auto buffer = PixelBuffer::make(c.target);
        ASSERT_TRUE(buffer);
        std::memset(buffer->base(), 0, buffer->dataSize());
        auto context = BitmapContext::make(*buffer);
        ASSERT_TRUE(context);
        context->drawBitmap(blocks(c.image.width / 2, c.image.height / 2, corners));

        int w = c.target.width, h = c.target.height;
        // The corners and the middle of each edge show the image's own corners:
        // nothing cropped, nothing letter-boxed, nothing flipped.
        EXPECT_TRUE(pixelNear(*buffer, 0, 0, red));
        EXPECT_TRUE(pixelNear(*buffer, w - 1, 0, green));
        EXPECT_TRUE(pixelNear(*buffer, 0, h - 1, blue));
        EXPECT_TRUE(pixelNear(*buffer, w - 1, h - 1, white));
        EXPECT_TRUE(pixelNear(*buffer, w / 4, 0, red));
        EXPECT_TRUE(pixelNear(*buffer, w - 1, h / 4, green));
        EXPECT_TRUE(pixelNear(*buffer, 0, h - 1 - h / 4, blue));
        EXPECT_TRUE(pixelNear(*buffer, w - 1 - w / 4, h - 1, white));
        // Every pixel written, and written opaque.
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                ASSERT_EQ(pixelAt(*buffer, x, y)[3], 255) << x << "," << y;
    }
}

TEST(BitmapContextTest, DrawsEncodedPicturesAtAnySizeAndReportsDamage) {
    auto jpeg = test::quadrantJpeg(128, 96);
    // Same size and half size are decoded straight into the target; the others
    // go through a bitmap and the scaler.
    for (VideoDimensions size : {VideoDimensions{128, 96}, VideoDimensions{64, 48},
                                 VideoDimensions{200, 50}, VideoDimensions{90, 96}}) {
        SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
        auto buffer = PixelBuffer::make(size);
        ASSERT_TRUE(buffer);
        auto context = BitmapContext::make(*buffer);
        auto image = Image::make(jpeg);
        ASSERT_TRUE(context && image);
        ASSERT_TRUE(context->drawImage(*image));
        for (int q = 0; q < 4; ++q) {
            int x = (q % 2 ? 3 : 1) * size.width / 4, y = (q / 2 ? 3 : 1) * size.height / 4;
            const uint8_t* p = buffer->base() + size_t(y) * buffer->bytesPerRow() + size_t(x) * 4;
            test::Rgb expected = test::quadrantColors[q];
            EXPECT_NEAR(p[0], expected.b, 16) << q;
            EXPECT_NEAR(p[1], expected.g, 16) << q;
            EXPECT_NEAR(p[2], expected.r, 16) << q;
            EXPECT_EQ(p[3], 255) << q;
        }
    }

    // Cut past its header: the damage shows only while drawing. (A JPEG cut
    // short is drawn as far as it goes.)
    auto whole = test::quadrantPng(320, 240);
    auto cut = Image::make(std::vector<uint8_t>(whole.begin(), whole.begin() + whole.size() / 2));
    ASSERT_TRUE(cut);
    auto buffer = PixelBuffer::make({320, 240});
    auto context = BitmapContext::make(*buffer);
    EXPECT_FALSE(context->drawImage(*cut));
    auto scaled = PixelBuffer::make({100, 100});
    EXPECT_FALSE(BitmapContext::make(*scaled)->drawImage(*cut));
}

} // namespace
} // namespace lmt

/*
 * Checks Image, which reads a JPEG or PNG header in Image::make and then decodes the pixels into a
 * Bitmap of four bytes per pixel in blue, green, red, alpha order. Most pictures come from
 * fixtures split into four coloured quadrants, and the tests sample the centre of each quadrant. A
 * successful make must come before width, height, decodedSize or decode are used.
 */
#include "platform/graphics/Image.h"

#include "tests/support/ImageFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

namespace lmt {
namespace {

using test::Rgb;

// Gives none both when make refuses the header and when decoding fails; an empty drawSize asks for
// full size.
std::optional<Bitmap> decodeBytes(std::span<const uint8_t> bytes, VideoDimensions drawSize = {}) {
    auto image = Image::make(bytes);
    if (!image)
        return std::nullopt;
    return image->decode(drawSize);
}

// Colour at (x, y) within tolerance (JPEG is lossy; 0 for lossless formats).
::testing::AssertionResult pixelNear(const Bitmap& bitmap, int x, int y, Rgb expected,
                                     int tolerance) {
    // Red is read from byte 2 and blue from byte 0 because pixels are stored blue first. Rows are
    // reached through bytesPerRow, which may exceed width times four.
    const uint8_t* p = bitmap.pixels() + size_t(y) * bitmap.bytesPerRow() + size_t(x) * 4;
    bool near = std::abs(p[2] - expected.r) <= tolerance &&
                std::abs(p[1] - expected.g) <= tolerance &&
                std::abs(p[0] - expected.b) <= tolerance;
    if (near)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "at (" << x << ", " << y << ") BGR " << int(p[0]) << "," << int(p[1]) << ","
           << int(p[2]) << " expected RGB " << int(expected.r) << "," << int(expected.g) << ","
           << int(expected.b);
}

// Decoded bitmaps must be fully opaque whatever the source held, so the alpha byte of every pixel
// is checked.
bool everyFourthByteIs255(const Bitmap& bitmap) {
    for (int y = 0; y < bitmap.height(); ++y)
        for (int x = 0; x < bitmap.width(); ++x)
            if (bitmap.pixels()[size_t(y) * bitmap.bytesPerRow() + size_t(x) * 4 + 3] != 255)
                return false;
    return true;
}

// The centre of each quadrant, away from the blur of chroma subsampling.
void expectQuadrants(const Bitmap& bitmap, int tolerance) {
    // For a 64 by 48 picture the points are (16, 12), (48, 12), (16, 36) and (48, 36), matched in
    // that order against quadrantColors 0 to 3.
    int w = bitmap.width(), h = bitmap.height();
    EXPECT_TRUE(pixelNear(bitmap, w / 4, h / 4, test::quadrantColors[0], tolerance));
    EXPECT_TRUE(pixelNear(bitmap, 3 * w / 4, h / 4, test::quadrantColors[1], tolerance));
    EXPECT_TRUE(pixelNear(bitmap, w / 4, 3 * h / 4, test::quadrantColors[2], tolerance));
    EXPECT_TRUE(pixelNear(bitmap, 3 * w / 4, 3 * h / 4, test::quadrantColors[3], tolerance));
    EXPECT_TRUE(everyFourthByteIs255(bitmap));
}

TEST(ImageTest, DecodesJpegUprightAndUnmirrored) {
    auto image = Image::make(test::quadrantJpeg(64, 48));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width(), 64);
    EXPECT_EQ(image->height(), 48);
    auto bitmap = image->decode();
    ASSERT_TRUE(bitmap);
    EXPECT_EQ(bitmap->width(), 64);
    EXPECT_EQ(bitmap->height(), 48);
    expectQuadrants(*bitmap, 12);
}

TEST(ImageTest, DecodesEveryKindOfPngExactly) {
    const int w = 30, h = 20;
    std::vector<uint8_t> rgb = test::quadrantPixels(w, h);
    std::vector<uint8_t> rgba;
    // Each three-byte pixel gains an alpha of 255, so the RGBA file holds the same colours as the
    // RGB one.
    for (size_t i = 0; i < rgb.size(); i += 3)
        rgba.insert(rgba.end(), {rgb[i], rgb[i + 1], rgb[i + 2], 255});
    struct Case {
        std::string name;
        std::vector<uint8_t> png;
    } cases[] = {
        {"RGB 8-bit", test::encodePng(rgb, w, h, 3)},
        {"RGBA 8-bit", test::encodePng(rgba, w, h, 4)},
        {"RGB 16-bit", test::encodePng(rgb, w, h, 3, true)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto bitmap = decodeBytes(c.png);
        ASSERT_TRUE(bitmap);
        EXPECT_EQ(bitmap->width(), w);
        EXPECT_EQ(bitmap->height(), h);
        expectQuadrants(*bitmap, 1);
        // The quadrants end exactly where they should: no row or column is shifted.
        EXPECT_TRUE(pixelNear(*bitmap, w / 2 - 1, h / 2 - 1, test::quadrantColors[0], 1));
        EXPECT_TRUE(pixelNear(*bitmap, w / 2, h / 2, test::quadrantColors[3], 1));
    }
}

TEST(ImageTest, DecodesEveryKindOfJpeg) {
    const int w = 320, h = 240;
    std::vector<uint8_t> rgb = test::quadrantPixels(w, h);
    // Drops the last `shorter` bytes of its own copy. cut(colour, 2) removes only the end marker,
    // while colour.size() / 2 keeps the first half of the file.
    auto cut = [](std::vector<uint8_t> bytes, size_t shorter) {
        bytes.resize(bytes.size() - shorter);
        return bytes;
    };
    // Uses the BT.601 luma weights, rounded. For example, pure red (255, 0, 0) gives 0.299 × 255 =
    // 76.2, so 76 in all three channels.
    auto grey = [](test::Rgb c) {
        auto y = uint8_t(std::lround(0.299 * c.r + 0.587 * c.g + 0.114 * c.b));
        return test::Rgb{y, y, y};
    };
    const auto colour = test::encodeJpeg(rgb, w, h);
    struct Case {
        std::string name;
        std::vector<uint8_t> jpeg;
        std::vector<test::Rgb> expected; // by quadrant; fewer: the rest is not checked
    } cases[] = {
        {"colour",
         colour,
         {test::quadrantColors[0], test::quadrantColors[1], test::quadrantColors[2],
          test::quadrantColors[3]}},
        {"grey",
         test::encodeJpeg(rgb, w, h, 95, test::JpegKind::grey),
         {grey(test::quadrantColors[0]), grey(test::quadrantColors[1]),
          grey(test::quadrantColors[2]), grey(test::quadrantColors[3])}},
        {"CMYK",
         test::encodeJpeg(rgb, w, h, 95, test::JpegKind::cmyk),
         {test::quadrantColors[0], test::quadrantColors[1], test::quadrantColors[2],
          test::quadrantColors[3]}},
        // The decoder warns and goes on: what is there is shown.
        {"cut short by its end marker",
         cut(colour, 2),
         {test::quadrantColors[0], test::quadrantColors[1], test::quadrantColors[2],
          test::quadrantColors[3]}},
        {"cut in half",
         cut(colour, colour.size() / 2),
         {test::quadrantColors[0], test::quadrantColors[1]}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case is decoded at full size and for a 160 by 120 draw size. Centres come from the
        // returned bitmap, so the check holds at whatever scale was chosen.
        for (VideoDimensions drawSize : {VideoDimensions{}, VideoDimensions{160, 120}}) {
            auto bitmap = decodeBytes(c.jpeg, drawSize);
            ASSERT_TRUE(bitmap);
            int bw = bitmap->width(), bh = bitmap->height();
            const std::pair<int, int> centres[] = {{bw / 4, bh / 4},
                                                   {3 * bw / 4, bh / 4},
                                                   {bw / 4, 3 * bh / 4},
                                                   {3 * bw / 4, 3 * bh / 4}};
            // Only the entries present in expected are compared, so the half file checks just the
            // two upper quadrants.
            for (size_t q = 0; q < c.expected.size(); ++q)
                EXPECT_TRUE(
                    pixelNear(*bitmap, centres[q].first, centres[q].second, c.expected[q], 12))
                    << "quadrant " << q;
            EXPECT_TRUE(everyFourthByteIs255(*bitmap));
        }
    }
}

// Each grey value must reach blue, green and red unchanged, with tolerance 0.
TEST(ImageTest, GreyPngBecomesGreyBgr) {
    std::vector<uint8_t> grey = {0, 64, 128, 255};
    auto bitmap = decodeBytes(test::encodePng(grey, 2, 2, 1));
    ASSERT_TRUE(bitmap);
    EXPECT_TRUE(pixelNear(*bitmap, 0, 0, {0, 0, 0}, 0));
    EXPECT_TRUE(pixelNear(*bitmap, 1, 0, {64, 64, 64}, 0));
    EXPECT_TRUE(pixelNear(*bitmap, 0, 1, {128, 128, 128}, 0));
    EXPECT_TRUE(pixelNear(*bitmap, 1, 1, {255, 255, 255}, 0));
    EXPECT_TRUE(everyFourthByteIs255(*bitmap));
}

TEST(ImageTest, TransparencyIsFlattenedOntoBlack) {
    std::vector<uint8_t> rgba = {200, 100, 50, 255, 200, 100, 50, 128, 255, 255, 255, 0};
    auto bitmap = decodeBytes(test::encodePng(rgba, 3, 1, 4));
    ASSERT_TRUE(bitmap);
    EXPECT_TRUE(pixelNear(*bitmap, 0, 0, {200, 100, 50}, 0));
    // Alpha 128 scales each channel by 128 / 255 over black: 200 becomes 100.4, 100 becomes 50.2
    // and 50 becomes 25.1. Tolerance 1 allows for rounding, and alpha 0 gives black.
    EXPECT_TRUE(pixelNear(*bitmap, 1, 0, {100, 50, 25}, 1));
    EXPECT_TRUE(pixelNear(*bitmap, 2, 0, {0, 0, 0}, 0));
    EXPECT_TRUE(everyFourthByteIs255(*bitmap));
}

// The cases expect full, half, quarter or eighth of 256 by 192, the smallest that covers the draw
// size. An empty or larger draw size gives full size, and 200 by 100 needs 256 because 128 is
// short. A side may be up to 1% short: 128 of 129 covers, 128 of 130 does not.
TEST(ImageTest, LargeJpegIsDecodedAtTheSmallestScaleThatCoversTheDrawSize) {
    struct Case {
        VideoDimensions drawSize;
        VideoDimensions decoded;
    } cases[] = {
        {{}, {256, 192}},
        {{256, 192}, {256, 192}},
        {{200, 100}, {256, 192}},
        {{128, 96}, {128, 96}},
        {{100, 48}, {128, 96}},
        {{64, 48}, {64, 48}},
        {{10, 10}, {32, 24}},
        {{512, 400}, {256, 192}},
        // A side 1% short still covers: four times fewer pixels to decode.
        {{129, 96}, {128, 96}},
        {{130, 96}, {256, 192}},
    };
    auto image = Image::make(test::quadrantJpeg(256, 192));
    ASSERT_TRUE(image);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.drawSize.width) + "x" + std::to_string(c.drawSize.height));
        EXPECT_EQ(image->decodedSize(c.drawSize), c.decoded);
        auto bitmap = image->decode(c.drawSize);
        ASSERT_TRUE(bitmap);
        EXPECT_EQ(bitmap->width(), c.decoded.width);
        EXPECT_EQ(bitmap->height(), c.decoded.height);
        expectQuadrants(*bitmap, 16);
    }
    // A long thin picture, as from its header: half its size is 4 rows short.
    auto wide = Image::make(test::withJpegSize(test::quadrantJpeg(64, 48), 16384, 2152));
    ASSERT_TRUE(wide);
    // Half of the claimed 16384 by 2152 is 8192 by 1076, just 0.4% short of 1080, while a quarter
    // would be 538 rows. The size comes from the header, because the data holds only 64 by 48.
    EXPECT_EQ(wide->decodedSize({1920, 1080}), (VideoDimensions{8192, 1076}));
    EXPECT_LE(wide->decodedPixelCount({1920, 1080}), Image::maxDecodedPixelCount);
    // Progressive, it costs its whole size whatever the scale.
    auto progressive =
        test::encodeJpeg(test::quadrantPixels(64, 48), 64, 48, 90, test::JpegKind::progressive);
    auto wideProgressive = Image::make(test::withJpegSize(progressive, 16384, 2152));
    ASSERT_TRUE(wideProgressive);
    EXPECT_EQ(wideProgressive->decodedSize({1920, 1080}), (VideoDimensions{8192, 1076}));
    // The progressive file reports the same scaled size, yet its cost is the full 16384 × 2152 =
    // 35,258,368 pixels.
    EXPECT_EQ(wideProgressive->decodedPixelCount({1920, 1080}), int64_t(16384) * 2152);
    // PNG has no cheap way to scale while decoding.
    auto png = Image::make(test::quadrantPng(256, 192));
    ASSERT_TRUE(png);
    // The draw size has no effect here: 64 by 48 still yields 256 by 192.
    EXPECT_EQ(png->decodedSize({64, 48}), (VideoDimensions{256, 192}));
}

TEST(ImageTest, DecodesIntoPaddedRowsOfSomeoneElsesMemory) {
    auto image = Image::make(test::quadrantPng(10, 4));
    ASSERT_TRUE(image);
    const size_t stride = 64;
    // Ten pixels take 40 bytes, so the 64-byte stride leaves 24 bytes of padding. Filling them
    // with 0xEE shows any write past the pixels.
    std::vector<uint8_t> memory(stride * 4, 0xEE);
    ASSERT_TRUE(image->decodeInto(memory.data(), stride));
    for (int y = 0; y < 4; ++y) {
        const uint8_t* row = memory.data() + y * stride;
        Rgb left = test::quadrantColors[y < 2 ? 0 : 2];
        EXPECT_EQ(row[0], left.b);
        EXPECT_EQ(row[2], left.r);
        // Byte 39 is the alpha of the tenth, last pixel. Rows 0 and 1 are the top half, so their
        // left pixel is quadrant 0; rows 2 and 3 show quadrant 2.
        EXPECT_EQ(row[39], 255);
        // The padding after each row is left alone.
        EXPECT_EQ(row[40], 0xEE);
        EXPECT_EQ(row[63], 0xEE);
    }
}

// The limits fall between 16384 and 16385 on each side and between 10000 × 10000 and 10001 × 10000
// in area. 16384 × 6000 = 98,304,000 is still allowed.
TEST(ImageTest, SizeLimits) {
    EXPECT_TRUE(Image::sizeAllowed(1, 1));
    EXPECT_TRUE(Image::sizeAllowed(16384, 6000));
    EXPECT_TRUE(Image::sizeAllowed(10000, 10000));
    EXPECT_FALSE(Image::sizeAllowed(16385, 10));
    EXPECT_FALSE(Image::sizeAllowed(10, 16385));
    EXPECT_FALSE(Image::sizeAllowed(10001, 10000));
    EXPECT_FALSE(Image::sizeAllowed(0, 10));
    EXPECT_FALSE(Image::sizeAllowed(10, -1));
}

// Make itself must refuse each case. 16000 × 16000 is within the side limit but not the area, and
// 20000 × 8 fails on its width.
TEST(ImageTest, HeadersThatAreNoPictureOrTooLargeAreRefusedAtOnce) {
    auto jpeg = test::quadrantJpeg(64, 48);
    auto png = test::quadrantPng(64, 48);
    auto prefixed = [](std::vector<uint8_t> head, std::vector<uint8_t> tail) {
        head.insert(head.end(), tail.begin(), tail.end());
        return head;
    };
    struct Case {
        std::string name;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"empty", {}},
        {"zero bytes", std::vector<uint8_t>(4096, 0)},
        {"random bytes", test::randomBytes(4096, 1)},
        {"JPEG marker then random bytes", prefixed({0xFF, 0xD8, 0xFF}, test::randomBytes(4096, 2))},
        {"PNG signature then random bytes",
         prefixed({0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}, test::randomBytes(4096, 3))},
        {"JPEG marker only", {0xFF, 0xD8, 0xFF}},
        {"JPEG cut in its header", std::vector<uint8_t>(jpeg.begin(), jpeg.begin() + 100)},
        {"PNG cut in its header", std::vector<uint8_t>(png.begin(), png.begin() + 20)},
        {"JPEG claiming 60000x60000", test::withJpegSize(jpeg, 60000, 60000)},
        {"JPEG claiming 16000x16000", test::withJpegSize(jpeg, 16000, 16000)},
        {"JPEG claiming 20000x8", test::withJpegSize(jpeg, 20000, 8)},
        {"PNG claiming 60000x60000", test::withPngSize(png, 60000, 60000)},
        {"PNG claiming 4000000000x1", test::withPngSize(png, 4000000000u, 1)},
    };
    for (const auto& c : cases)
        EXPECT_FALSE(Image::make(c.bytes)) << c.name;
}

// Make succeeds because the header is whole and gives width 320, yet decode fails both at full
// size and at 160 by 120.
TEST(ImageTest, DamageAfterTheHeaderFailsTheDecoding) {
    // Large enough that half of each file is past its header. (A JPEG cut short
    // decodes with warnings only, and is shown: see DecodesEveryKindOfJpeg.)
    auto png = test::quadrantPng(320, 240);
    auto cut = [](const std::vector<uint8_t>& bytes, size_t length) {
        return std::vector<uint8_t>(bytes.begin(), bytes.begin() + ptrdiff_t(length));
    };
    struct Case {
        std::string name;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"PNG cut in half", cut(png, png.size() / 2)},
        {"PNG cut at the end of its image data", cut(png, png.size() - 20)},
        {"JPEG without quantization tables",
         test::withoutQuantizationTables(test::quadrantJpeg(320, 240))},
    };
    for (const auto& c : cases) {
        auto image = Image::make(c.bytes);
        ASSERT_TRUE(image) << c.name;
        EXPECT_EQ(image->width(), 320) << c.name;
        EXPECT_FALSE(image->decode()) << c.name;
        EXPECT_FALSE(image->decode({160, 120})) << c.name;
    }
}

TEST(ImageTest, DamagedBytesNeverCrashTheDecoders) {
    // Flip bytes all over valid pictures: whatever the decoders make of it, they
    // must return (a picture or none) without touching memory they do not own.
    for (const auto& original : {test::quadrantJpeg(64, 48), test::quadrantPng(64, 48)}) {
        for (uint32_t seed = 0; seed < 200; ++seed) {
            std::vector<uint8_t> bytes = original;
            auto noise = test::randomBytes(8, seed);
            // Offsets start at 8, so the first eight bytes stay intact. OR with 1 keeps each mask
            // nonzero, so a chosen byte really changes.
            for (int i = 0; i < 4; ++i)
                bytes[8 + (size_t(noise[i]) * 131 + seed * 17) % (bytes.size() - 8)] ^=
                    noise[4 + i] | 1;
            auto image = Image::make(bytes);
            if (!image)
                continue;
            // Failure is allowed, but an accepted picture must keep to the size limits, and a
            // decoded bitmap must have the size decodedSize predicts.
            EXPECT_TRUE(Image::sizeAllowed(image->width(), image->height()));
            auto bitmap = image->decode({32, 24});
            if (bitmap) {
                EXPECT_EQ(VideoDimensions({bitmap->width(), bitmap->height()}),
                          image->decodedSize({32, 24}));
            }
        }
    }
}

} // namespace
} // namespace lmt

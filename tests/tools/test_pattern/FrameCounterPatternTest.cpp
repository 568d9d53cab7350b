// The host application's test picture: what it draws, a reader decodes to the
// same counter, and pictures that are not it never decode.

#include "tools/test_pattern/FrameCounterPattern.h"
#include "platform/graphics/BitmapContext.h"
#include "platform/graphics/Image.h"
#include "tests/support/ImageFixtures.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <vector>

namespace lmt::tools {
namespace {

// Checks that FrameCounterPattern's drawing and decoding agree, on buffers of four bytes per pixel
// whose rows carry 64 bytes of padding. Picture owns such a buffer together with its stride, so
// every call passes size and bytesPerRow exactly as a pixel buffer would. The round-trip suite
// crosses four sizes with seven counters, from 0 through the top bit to all ones. The other tests
// check that the bars move between frames, that drawStrip touches only its strip, that pictures
// without an intact strip decode to nothing, and that a picture too small is left untouched.
struct Picture {
    // The extra 64 bytes per row mean a decoder that assumed packed rows would read the wrong
    // pixels; at 640 wide a row is 2560 + 64 = 2624 bytes, and 480 rows make 1,259,520 bytes.
    explicit Picture(VideoDimensions size, uint8_t fill = 0)
        : size(size), bytesPerRow(size_t(size.width) * 4 + 64),
          bytes(bytesPerRow * size_t(size.height), fill) {}
    // size and bytesPerRow must stay declared above bytes, because members are initialised in
    // declaration order and the length of bytes is computed from bytesPerRow.
    VideoDimensions size;
    size_t bytesPerRow; // padded rows, as a pixel buffer may have
    std::vector<uint8_t> bytes;

    // Passes the padded stride, not width * 4, so the decoder has to honour row padding to find
    // the strip.
    std::optional<uint32_t> decode() const {
        return FrameCounterPattern::decode(bytes.data(), size, bytesPerRow);
    }
    // Rows advance by the padded stride; offsets 0 to 2 hold colour and offset 3 holds alpha,
    // which is how the flip and opacity checks below index a pixel.
    uint8_t* pixel(int x, int y) { return bytes.data() + size_t(y) * bytesPerRow + size_t(x) * 4; }
};

class RoundTripTest : public ::testing::TestWithParam<std::tuple<VideoDimensions, uint32_t>> {};

TEST_P(RoundTripTest, TheDrawnCounterIsReadBack) {
    auto [size, counter] = GetParam();
    // A non-zero fill means the round trip cannot depend on the strip being drawn into zeroed
    // memory.
    Picture picture(size, 0x7F);
    FrameCounterPattern::draw(counter, picture.bytes.data(), size, picture.bytesPerRow);
    EXPECT_EQ(picture.decode(), counter);
}

// The name generator turns {128, 8} with 0xFFFFFFFFu into "128x8_4294967295", which is made only
// of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    SizesAndCounters, RoundTripTest,
    ::testing::Combine(::testing::Values(VideoDimensions{1920, 1080}, VideoDimensions{1280, 720},
                                         VideoDimensions{640, 480}, VideoDimensions{128, 8}),
                       ::testing::Values(0u, 1u, 255u, 256u, 123456789u, 0x80000000u, 0xFFFFFFFFu)),
    [](const auto& info) {
        VideoDimensions size = std::get<0>(info.param);
        return std::to_string(size.width) + "x" + std::to_string(size.height) + "_" +
               std::to_string(std::get<1>(info.param));
    });

TEST(FrameCounterPatternTest, ConsecutiveFramesDifferOutsideTheStripToo) {
    VideoDimensions size{640, 480};
    // Both pictures start zero-filled, so any difference between them comes from draw alone.
    Picture first(size), second(size);
    FrameCounterPattern::draw(7, first.bytes.data(), size, first.bytesPerRow);
    FrameCounterPattern::draw(8, second.bytes.data(), size, second.bytesPerRow);
    // The bars move: a row well below the strip and the digits differs.
    int row = size.height - 2;
    EXPECT_NE(std::vector<uint8_t>(first.pixel(0, row), first.pixel(0, row) + size.width * 4),
              std::vector<uint8_t>(second.pixel(0, row), second.pixel(0, row) + size.width * 4));
    // Every pixel is opaque.
    for (int y = 0; y < size.height; y += 7)
        for (int x = 0; x < size.width; x += 5)
            ASSERT_EQ(first.pixel(x, y)[3], 255) << x << "," << y;
}

TEST(FrameCounterPatternTest, AStripOverAPictureIsReadBackAndLeavesTheRestAlone) {
    VideoDimensions size{1280, 720};
    Picture picture(size);
    // The photo fills the whole buffer first, so the strip is drawn over real content.
    auto image = Image::make(test::quadrantJpeg(1280, 720));
    ASSERT_TRUE(image);
    BitmapContext::make(picture.bytes.data(), size, picture.bytesPerRow)->drawImage(*image);
    // Row 100 is copied before the strip is drawn and compared afterwards; the test expects that
    // row to lie outside the strip at this size.
    std::vector<uint8_t> below(picture.pixel(0, 100), picture.pixel(0, 100) + size.width * 4);
    FrameCounterPattern::drawStrip(4242, picture.bytes.data(), size, picture.bytesPerRow);
    EXPECT_EQ(picture.decode(), 4242u);
    EXPECT_EQ(std::vector<uint8_t>(picture.pixel(0, 100), picture.pixel(0, 100) + size.width * 4),
              below);
}

TEST(FrameCounterPatternTest, PicturesWithoutAnIntactStripDoNotDecode) {
    VideoDimensions size{1920, 1080};
    std::vector<std::pair<const char*, Picture>> pictures;
    pictures.emplace_back("black", Picture(size, 0));
    pictures.emplace_back("white", Picture(size, 255));
    pictures.emplace_back("grey", Picture(size, 128));

    Picture noise(size);
    auto random = test::randomBytes(noise.bytes.size(), 99);
    // The random vector has the same length as the buffer it replaces, so the padded stride still
    // covers every row.
    noise.bytes = random;
    pictures.emplace_back("noise", noise);

    // The extension's built-in fallback picture.
    std::ifstream file(std::filesystem::path(LMT_SOURCE_DIR) /
                           "lumetra_vidpont_avextension/Resources/Fallback_1920x1080.jpg",
                       std::ios::binary);
    // Reads the whole JPEG into memory; the extra parentheses stop this declaration from being
    // parsed as a function declaration.
    std::vector<uint8_t> jpeg((std::istreambuf_iterator<char>(file)),
                              std::istreambuf_iterator<char>());
    auto fallback = Image::make(jpeg);
    ASSERT_TRUE(fallback);
    Picture fallbackPicture(size);
    BitmapContext::make(fallbackPicture.bytes.data(), size, fallbackPicture.bytesPerRow)
        ->drawImage(*fallback);
    pictures.emplace_back("fallback", fallbackPicture);

    // A strip with one counter block flipped: markers intact, check wrong.
    Picture flipped(size);
    FrameCounterPattern::draw(1000, flipped.bytes.data(), size, flipped.bytesPerRow);
    // Each block is an equal column of the width; integer division drops any remainder, so at 1920
    // the blocks may not reach the right edge.
    int block = size.width / FrameCounterPattern::stripBlocks;
    int flippedBit = 4 + 31; // the counter's lowest bit
    // XOR with 0xFF inverts the three colour bytes over the strip's full height and the block's
    // columns, so the bit reads the other way while alpha stays opaque.
    for (int y = 0; y < FrameCounterPattern::stripHeight(size); ++y)
        for (int x = flippedBit * block; x < (flippedBit + 1) * block; ++x)
            for (int c = 0; c < 3; ++c)
                flipped.pixel(x, y)[c] ^= 0xFF;
    pictures.emplace_back("one bit flipped", flipped);

    // Each picture must decode to nullopt rather than to some counter, zero included.
    for (const auto& [name, picture] : pictures)
        EXPECT_EQ(picture.decode(), std::nullopt) << name;
}

TEST(FrameCounterPatternTest, APictureTooSmallForTheStripIsLeftAloneAndNotDecoded) {
    VideoDimensions size{100, 50};
    ASSERT_FALSE(FrameCounterPattern::fits(size));
    Picture picture(size, 0x33);
    FrameCounterPattern::draw(5, picture.bytes.data(), size, picture.bytesPerRow);
    // draw must write nothing at all, padding bytes included, when fits() is false.
    EXPECT_EQ(picture.bytes, std::vector<uint8_t>(picture.bytes.size(), 0x33));
    EXPECT_EQ(picture.decode(), std::nullopt);
}

} // namespace
} // namespace lmt::tools

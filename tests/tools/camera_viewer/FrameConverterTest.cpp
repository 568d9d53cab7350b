// The viewer's reading of the formats a camera offers: the frame counter
// survives the camera's conversions to I420 and YUY2, and snapshots keep the
// picture's colours and orientation.

#include "tools/camera_viewer/FrameConverter.h"
#include "platform/graphics/Image.h"
#include "tools/camera_viewer/PngWriter.h"
#include "tools/test_pattern/FrameCounterPattern.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <libyuv/convert_from_argb.h>
#include <unistd.h>
#include <vector>

namespace lmt::viewer {
namespace {

// The full-HD frame that every parameterized test encodes. Even width and height keep the I420
// chroma planes at exactly half size each way (960x540).
constexpr VideoDimensions size{1920, 1080};
// Four bytes per BGRA pixel and no row padding: 1920 * 4 = 7680 bytes per row.
constexpr size_t bgraStride = size_t(size.width) * 4;

// A fresh, tightly packed BGRA frame with the counter pattern drawn in. Every encoding in these
// tests starts from it.
std::vector<uint8_t> patternFrame(uint32_t counter) {
    std::vector<uint8_t> bgra(bgraStride * size.height);
    tools::FrameCounterPattern::draw(counter, bgra.data(), size, bgraStride);
    return bgra;
}

// The frame in the given format, in one block as a camera buffer holds it.
std::vector<uint8_t> encode(const std::vector<uint8_t>& bgra, PixelFormat format, size_t& stride) {
    // Stays empty if format is none of the cases handled below.
    std::vector<uint8_t> out;
    switch (format) {
    case PixelFormat::bgra:
    case PixelFormat::bgrx:
        // BGRA and BGRX share one byte layout here, so the pattern's bytes pass through unchanged.
        // stride is an out-parameter that the caller hands to FrameView.
        stride = bgraStride;
        return bgra;
    case PixelFormat::i420: {
        stride = size.width;
        // A full-size Y plane, then two quarter-size chroma planes, back to back: 1920*1080 +
        // 2*(960*540) = 3,110,400 bytes, which is 1.5 bytes per pixel.
        out.resize(size_t(size.width) * size.height * 3 / 2);
        uint8_t* y = out.data();
        uint8_t* u = y + size_t(size.width) * size.height;
        // V starts where U ends; U is 960*540 = 518,400 bytes long.
        uint8_t* v = u + size_t(size.width / 2) * (size.height / 2);
        libyuv::ARGBToI420(bgra.data(), int(bgraStride), y, size.width, u, size.width / 2, v,
                           size.width / 2, size.width, size.height);
        return out;
    }
    case PixelFormat::yuy2:
        // YUY2 packs two pixels into four bytes, so each row is 1920 * 2 = 3840 bytes.
        stride = size_t(size.width) * 2;
        out.resize(stride * size.height);
        libyuv::ARGBToYUY2(bgra.data(), int(bgraStride), out.data(), int(stride), size.width,
                           size.height);
        return out;
    }
    return out;
}

// Each TEST_P below runs once for each format given in the instantiation.
class FormatTest : public ::testing::TestWithParam<PixelFormat> {};

TEST_P(FormatTest, TheCounterIsReadFromTheStripRowsAlone) {
    // Zero, a small value and one with its top bit set. A decoder that drops or reorders bits
    // fails on at least one of them.
    for (uint32_t counter : {0u, 77u, 0xDEADBEEFu}) {
        size_t stride = 0;
        auto encoded = encode(patternFrame(counter), GetParam(), stride);
        auto view = FrameView::contiguous(GetParam(), size, encoded.data(), stride);
        // The strip height is derived from the frame size. decode then sees only the rows
        // converted from that strip.
        int rows = tools::FrameCounterPattern::stripHeight(size);
        // Only the strip's rows are converted: the rest of out stays unwritten.
        std::vector<uint8_t> out(bgraStride * size_t(rows + 1));
        // Converts only the first rows rows of the view, so the counter must be recoverable from
        // those rows alone.
        convertToBgra(view, rows, out.data(), bgraStride);
        EXPECT_EQ(tools::FrameCounterPattern::decode(out.data(), size, bgraStride), counter)
            << pixelFormatName(GetParam());
    }
}

TEST_P(FormatTest, ACopyOutlivesTheBufferAndConvertsLikeTheOriginal) {
    size_t stride = 0;
    auto encoded = encode(patternFrame(5), GetParam(), stride);
    auto view = FrameView::contiguous(GetParam(), size, encoded.data(), stride);
    // The copy must be taken before the fill below clears the source. Converting it afterwards
    // shows that it holds its own bytes and does not point into encoded.
    auto copy = FrameCopy::of(view);
    std::vector<uint8_t> expected(bgraStride * size.height);
    convertToBgra(view, size.height, expected.data(), bgraStride);
    std::fill(encoded.begin(), encoded.end(), 0);
    std::vector<uint8_t> converted(bgraStride * size.height);
    convertToBgra(copy.view, size.height, converted.data(), bgraStride);
    EXPECT_EQ(converted, expected);
    // Every fourth byte from index 3 is alpha. It must come out as 255 for every source format.
    for (size_t i = 3; i < converted.size(); i += 4)
        ASSERT_EQ(converted[i], 255) << i;
}

// The name generator gives each instance its format's name, so a failure shows which format broke.
INSTANTIATE_TEST_SUITE_P(Formats, FormatTest,
                         ::testing::Values(PixelFormat::bgra, PixelFormat::bgrx, PixelFormat::i420,
                                           PixelFormat::yuy2),
                         [](const auto& info) { return pixelFormatName(info.param); });

TEST(FrameConverterTest, FormatNamesReadBack) {
    for (auto format : {PixelFormat::bgra, PixelFormat::bgrx, PixelFormat::i420, PixelFormat::yuy2})
        EXPECT_EQ(pixelFormatNamed(pixelFormatName(format)), format);
    // A name outside the four formats is refused.
    EXPECT_EQ(pixelFormatNamed("NV12"), std::nullopt);
    // pixelFormatName(bgra) round-trips, and this spelling is refused, so only the exact name
    // matches.
    EXPECT_EQ(pixelFormatNamed("bgra"), std::nullopt);
}

TEST(PngWriterTest, ASnapshotKeepsColoursAndOrientation) {
    // Top left red, top right green, bottom left blue, bottom right white (RGB).
    const std::array<std::array<int, 3>, 4> quadrants{
        {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}}};
    VideoDimensions picture{64, 32};
    // 16 bytes of padding per row, so writePng has to follow stride rather than assume width * 4.
    size_t stride = 64 * 4 + 16;
    std::vector<uint8_t> bgra(stride * picture.height);
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x) {
            // The index is (lower half) * 2 + (right half). For example x=40, y=20 gives 2 + 1 =
            // 3, which is white.
            const auto& rgb = quadrants[size_t((y >= 16) * 2 + (x >= 32))];
            uint8_t* p = bgra.data() + size_t(y) * stride + size_t(x) * 4;
            // Alpha is written as 0. Only the colour channels are compared later.
            p[0] = uint8_t(rgb[2]), p[1] = uint8_t(rgb[1]), p[2] = uint8_t(rgb[0]), p[3] = 0;
        }
    // The process id in the file name keeps runs of the suite in parallel apart.
    std::filesystem::path file = std::filesystem::temp_directory_path() /
                                 ("lmt-snapshot-" + std::to_string(getpid()) + ".png");
    std::string error;
    ASSERT_TRUE(writePng(file, bgra.data(), picture, stride, error)) << error;
    std::ifstream in(file, std::ios::binary);
    std::vector<uint8_t> png((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
    // Removed before decoding, so the file is gone even if a later assertion ends the test.
    std::filesystem::remove(file);
    auto image = decodeImage(png);
    ASSERT_TRUE(image);
    ASSERT_EQ(image->width(), 64);
    ASSERT_EQ(image->height(), 32);
    auto at = [&](int x, int y) {
        // The decoded pixels are read in BGRA order like the input, then swapped to RGB so they
        // compare with quadrants.
        const uint8_t* p = image->pixels() + size_t(y) * image->bytesPerRow() + size_t(x) * 4;
        return std::array<int, 3>{p[2], p[1], p[0]};
    };
    // One sample well inside each quadrant. A flipped or mirrored write puts the wrong colour at
    // each of them.
    EXPECT_EQ(at(5, 5), quadrants[0]);
    EXPECT_EQ(at(60, 5), quadrants[1]);
    EXPECT_EQ(at(5, 30), quadrants[2]);
    EXPECT_EQ(at(60, 30), quadrants[3]);
}

TEST(PngWriterTest, AnUnwritablePathIsAOneLineError) {
    std::vector<uint8_t> bgra(16 * 4 * 16);
    std::string error;
    // This folder at the root does not exist, so the write fails. The error must name the path and
    // fit on one line.
    EXPECT_FALSE(writePng("/nonexistent-folder/x.png", bgra.data(), {16, 16}, 64, error));
    EXPECT_NE(error.find("cannot write /nonexistent-folder/x.png"), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos);
}

} // namespace
} // namespace lmt::viewer

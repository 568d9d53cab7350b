/*
 * Checks makePixelBuffer, which turns PNG or JPEG bytes into a pixel buffer of a requested size
 * and format, and builtInFallbackImageName. The fixture captures each system log line with its
 * level while the test runs, so every case can require no line or exactly one. pixelNear and
 * fourthByteIs255Everywhere read the BGRA bytes of a result. The first compares one pixel with an
 * RGB colour within a tolerance; the second requires the fourth byte of every pixel to be 255.
 * Failures are checked both by a missing buffer and by the exact line logged, which tells an
 * unreadable picture apart from one that is too large or a buffer that cannot be made.
 */
#include "lumetra_vidpont_avextension/FallbackFrameRenderer.h"

#include "platform/foundation/SystemLog.h"
#include "platform/graphics/Image.h"
#include "tests/support/ImageFixtures.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace lmt {
namespace {

using test::Rgb;

class FallbackFrameRendererTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Levels and lines are recorded side by side; TearDown clears the capture because the
        // lambda holds this.
        SystemLog::setCapture([this](LogLevel level, std::string_view line) {
            levels.push_back(level);
            lines.emplace_back(line);
        });
    }
    void TearDown() override { SystemLog::clearCapture(); }

    std::vector<LogLevel> levels;
    std::vector<std::string> lines;
};

::testing::AssertionResult pixelNear(const PixelBuffer& buffer, int x, int y, Rgb expected) {
    // Rows are addressed by bytesPerRow, not width times 4, so padded rows are read correctly:
    // with 512 bytes per row, (10, 10) is at byte 5160.
    const uint8_t* p = buffer.base() + size_t(y) * buffer.bytesPerRow() + size_t(x) * 4;
    // JPEG, chroma subsampling and scaling all move colours a little.
    constexpr int tolerance = 16;
    // Bytes 2, 1 and 0 hold red, green and blue; the fourth byte must be exactly 255.
    if (std::abs(p[2] - expected.r) <= tolerance && std::abs(p[1] - expected.g) <= tolerance &&
        std::abs(p[0] - expected.b) <= tolerance && p[3] == 255)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "at (" << x << ", " << y << ") BGRA " << int(p[0]) << "," << int(p[1]) << ","
           << int(p[2]) << "," << int(p[3]) << " expected RGB " << int(expected.r) << ","
           << int(expected.g) << "," << int(expected.b);
}

// Checks every pixel rather than samples, using the same row addressing as pixelNear.
bool fourthByteIs255Everywhere(const PixelBuffer& buffer) {
    for (int y = 0; y < buffer.height(); ++y)
        for (int x = 0; x < buffer.width(); ++x)
            if (buffer.base()[size_t(y) * buffer.bytesPerRow() + size_t(x) * 4 + 3] != 255)
                return false;
    return true;
}

TEST_F(FallbackFrameRendererTest, PictureFillsTheBufferUprightAndUnmirrored) {
    struct Case {
        VideoDimensions picture;
        VideoDimensions buffer;
    } cases[] = {
        {{1280, 720}, {1280, 720}},  // full size
        {{640, 480}, {1920, 1080}},  // stretched, another aspect ratio
        {{2560, 1440}, {1280, 720}}, // decoded at half scale
        {{1000, 1000}, {640, 360}},  // shrunk
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.picture.width) + "x" + std::to_string(c.picture.height) +
                     " into " + std::to_string(c.buffer.width) + "x" +
                     std::to_string(c.buffer.height));
        // The picture is four coloured quadrants, so position and orientation can be read from
        // colour.
        auto buffer = makePixelBuffer(test::quadrantJpeg(c.picture.width, c.picture.height),
                                      c.buffer, pixelFormatBGRA);
        ASSERT_TRUE(buffer);
        EXPECT_EQ(buffer->dimensions(), c.buffer);
        EXPECT_EQ(buffer->pixelFormat(), pixelFormatBGRA);

        int w = c.buffer.width, h = c.buffer.height;
        const auto& q = test::quadrantColors;
        // Quadrant centres, corners and the ends of each edge: the whole picture
        // covers the whole buffer, top row at the top, left column on the left.
        EXPECT_TRUE(pixelNear(*buffer, w / 4, h / 4, q[0]));
        EXPECT_TRUE(pixelNear(*buffer, 3 * w / 4, h / 4, q[1]));
        EXPECT_TRUE(pixelNear(*buffer, w / 4, 3 * h / 4, q[2]));
        EXPECT_TRUE(pixelNear(*buffer, 3 * w / 4, 3 * h / 4, q[3]));
        EXPECT_TRUE(pixelNear(*buffer, 0, 0, q[0]));
        EXPECT_TRUE(pixelNear(*buffer, w - 1, 0, q[1]));
        EXPECT_TRUE(pixelNear(*buffer, 0, h - 1, q[2]));
        EXPECT_TRUE(pixelNear(*buffer, w - 1, h - 1, q[3]));
        // Edge points sit just inside a quadrant: for a width of 1920, w / 2 - w / 16 is 960 - 120
        // = 840 on the top row, still in the top-left quadrant.
        EXPECT_TRUE(pixelNear(*buffer, w / 2 - w / 16, 0, q[0]));
        EXPECT_TRUE(pixelNear(*buffer, w - 1, h / 2 - h / 16, q[1]));
        EXPECT_TRUE(pixelNear(*buffer, 0, h / 2 + h / 16, q[2]));
        EXPECT_TRUE(pixelNear(*buffer, w / 2 + w / 16, h - 1, q[3]));
        EXPECT_TRUE(fourthByteIs255Everywhere(*buffer));
    }
    // None of the four cases wrote a log line.
    EXPECT_TRUE(lines.empty());
}

TEST_F(FallbackFrameRendererTest, PngPicturesAreReadToo) {
    // A 64x36 PNG is doubled to 128x72: (10, 10) falls in the top-left quadrant and (117, 61) in
    // the bottom-right.
    auto buffer = makePixelBuffer(test::quadrantPng(64, 36), {128, 72}, pixelFormatBGRA);
    ASSERT_TRUE(buffer);
    EXPECT_TRUE(pixelNear(*buffer, 10, 10, test::quadrantColors[0]));
    EXPECT_TRUE(pixelNear(*buffer, 117, 61, test::quadrantColors[3]));
    EXPECT_TRUE(lines.empty());
}

TEST_F(FallbackFrameRendererTest, BytesThatAreNoReadablePictureGiveNoneAndOneLine) {
    auto jpeg = test::quadrantJpeg(320, 240);
    auto png = test::quadrantPng(320, 240);
    struct Case {
        std::string name;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"no bytes", {}},
        {"zero bytes", std::vector<uint8_t>(1024, 0)},
        {"random bytes", test::randomBytes(1024, 7)},
        {"JPEG cut in its header", std::vector<uint8_t>(jpeg.begin(), jpeg.begin() + 100)},
        // Their headers are whole: the damage shows only while drawing into the buffer.
        {"PNG cut in half", std::vector<uint8_t>(png.begin(), png.begin() + png.size() / 2)},
        {"JPEG without quantization tables", test::withoutQuantizationTables(jpeg)},
    };
    for (const auto& c : cases) {
        // Cleared for each case, so each is held to exactly one line at the standard level.
        lines.clear();
        levels.clear();
        EXPECT_FALSE(makePixelBuffer(c.bytes, {1920, 1080}, pixelFormatBGRA)) << c.name;
        EXPECT_EQ(lines, std::vector<std::string>{"LMT_Plug: Couldn't load image."}) << c.name;
        EXPECT_EQ(levels, std::vector<LogLevel>{LogLevel::standard}) << c.name;
    }
}

// The headers claim the sizes; the pictures behind them are small. So a refusal
// here comes from the header alone: decoding would have failed differently.
TEST_F(FallbackFrameRendererTest, PicturesTooLargeToShowAreRefusedFromTheHeaderWithOneLine) {
    // Each header size exceeds the count in the expected line. For example, 4097x4096 is
    // 16,781,312 pixels, 4,096 more than 16,777,216. A progressive JPEG is included alongside the
    // others.
    auto jpeg = test::quadrantJpeg(64, 48);
    auto png = test::quadrantPng(64, 48);
    struct Case {
        std::vector<uint8_t> bytes;
        const char* size;
    } cases[] = {
        {test::withPngSize(png, 10000, 10000), "10000x10000"},
        {test::withPngSize(png, 4097, 4096), "4097x4096"},
        {test::withPngSize(png, 60000, 60000), "60000x60000"},
        {test::withJpegSize(jpeg, 60000, 60000), "60000x60000"},
        {test::withJpegSize(jpeg, 16385, 1080), "16385x1080"},
        {test::withJpegSize(test::encodeJpeg(test::quadrantPixels(64, 48), 64, 48, 90,
                                             test::JpegKind::progressive),
                            16384, 2152),
         "16384x2152"},
    };
    for (const auto& c : cases) {
        lines.clear();
        EXPECT_FALSE(makePixelBuffer(c.bytes, {1920, 1080}, pixelFormatBGRA)) << c.size;
        // The line quotes the size exactly as the header gives it.
        EXPECT_EQ(lines,
                  std::vector<std::string>{
                      std::string("LMT_Plug: Picture of ") + c.size +
                      " is too large to show (more than 16777216 pixels once decoded at "
                      "the stream's size)."})
            << c.size;
    }
}

TEST_F(FallbackFrameRendererTest, AJpegCutShortIsShownAsFarAsItGoes) {
    auto jpeg = test::quadrantJpeg(320, 240);
    // Dropping the last five bytes cuts off the JPEG's end, yet the buffer is still made and the
    // top-left quadrant centre, (80, 60) at 320x240, is right.
    jpeg.resize(jpeg.size() - 5);
    auto buffer = makePixelBuffer(jpeg, {320, 240}, pixelFormatBGRA);
    ASSERT_TRUE(buffer);
    EXPECT_TRUE(pixelNear(*buffer, 80, 60, test::quadrantColors[0]));
    EXPECT_TRUE(lines.empty());
}

// The JPEG itself is readable; only the buffer fails. Two pixel formats other than BGRA, a zero
// width and a negative height each give no buffer and one line.
TEST_F(FallbackFrameRendererTest, BufferThatCannotBeHadGivesNoneAndOneLine) {
    auto jpeg = test::quadrantJpeg(64, 48);
    struct Case {
        VideoDimensions size;
        FourCharCode format;
    } cases[] = {
        {{1920, 1080}, fourCharCode("2vuy")},
        {{1920, 1080}, fourCharCode("420v")},
        {{0, 1080}, pixelFormatBGRA},
        {{1920, -1}, pixelFormatBGRA},
    };
    for (const auto& c : cases) {
        lines.clear();
        EXPECT_FALSE(makePixelBuffer(jpeg, c.size, c.format)) << fourCharCodeText(c.format);
        EXPECT_EQ(lines, std::vector<std::string>{"LMT_Plug: Couldn't create pixel buffer."})
            << fourCharCodeText(c.format);
    }
}

TEST_F(FallbackFrameRendererTest, BuiltInPicturesAreNamedBySizeAndRender) {
    for (VideoDimensions size : {VideoDimensions{1920, 1080}, VideoDimensions{1280, 720}}) {
        std::string name = builtInFallbackImageName(size);
        SCOPED_TRACE(name);
        // Reads the resource from the source tree, not from the bundle laid out beside the test
        // executable.
        std::ifstream file(std::string(LMT_SOURCE_DIR) + "/lumetra_vidpont_avextension/Resources/" +
                               name,
                           std::ios::binary);
        ASSERT_TRUE(file);
        // Reads the whole file; the empty braces are the end-of-stream iterator.
        std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(file), {}};
        // Decoded at full size: the picture really is of the size in its name.
        auto image = Image::make(bytes);
        ASSERT_TRUE(image);
        ASSERT_TRUE(image->decode());
        EXPECT_EQ(image->width(), size.width);
        EXPECT_EQ(image->height(), size.height);
        EXPECT_TRUE(makePixelBuffer(bytes, size, pixelFormatBGRA));
    }
    // Names follow Fallback_<width>x<height>.jpg for any size, including one whose file is not
    // read here.
    EXPECT_EQ(builtInFallbackImageName({1920, 1080}), "Fallback_1920x1080.jpg");
    EXPECT_EQ(builtInFallbackImageName({3840, 2160}), "Fallback_3840x2160.jpg");
    EXPECT_TRUE(lines.empty());
}

} // namespace
} // namespace lmt

/*
 * Checks that SampleBuffer joins a pixel or data buffer, a format description and timing.
 * copyWithTiming shares both buffers while giving the copy its own timing. Also checks
 * VideoFormatDescription and fourCharCodeText.
 */
#include "platform/media/SampleBuffer.h"

#include <gtest/gtest.h>

namespace lmt {
namespace {

SampleTimingInfo timingAt(int64_t value) {
    // Only the presentation time stamp varies with value, so different values give unequal
    // timings.
    return {MediaTime::make(1, 30), MediaTime::make(value, 1'000'000'000), MediaTime::invalid()};
}

TEST(SampleBufferTest, CopyWithTimingSharesThePixelBuffer) {
    auto pixels = PixelBuffer::make({4, 4});
    auto format = VideoFormatDescription::make(pixelFormatBGRA, {4, 4});
    auto sample = SampleBuffer::make(pixels, format, timingAt(100));
    ASSERT_TRUE(sample);

    auto copy = sample->copyWithTiming(timingAt(200));
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->pixelBuffer().get(), pixels.get());
    EXPECT_EQ(copy->formatDescription().get(), format.get());
    EXPECT_FALSE(copy->dataBuffer());
    EXPECT_EQ(copy->timing(), timingAt(200));
    EXPECT_EQ(sample->timing(), timingAt(100));

    // The write through the original pixels shows in the copy because both hold one PixelBuffer.
    pixels->base()[0] = 0x11;
    EXPECT_EQ(copy->pixelBuffer()->base()[0], 0x11);
}

TEST(SampleBufferTest, CopyWithTimingSharesTheDataBuffer) {
    // The compressed bytes sit in a DataBuffer, so the copy has no pixel buffer.
    auto data = DataBuffer::make({0xFF, 0xD8, 0xFF, 0xE0});
    auto format = VideoFormatDescription::make(codecJPEG, {1920, 1080});
    auto sample = SampleBuffer::make(data, format, timingAt(1));
    ASSERT_TRUE(sample);

    auto copy = sample->copyWithTiming(timingAt(2));
    EXPECT_EQ(copy->dataBuffer().get(), data.get());
    EXPECT_FALSE(copy->pixelBuffer());
    EXPECT_EQ(copy->formatDescription()->codec(), codecJPEG);
    EXPECT_EQ(copy->dataBuffer()->length(), 4u);
    EXPECT_EQ(copy->timing().presentationTimeStamp, MediaTime::make(2, 1'000'000'000));
}

TEST(SampleBufferTest, MissingPartsGiveNone) {
    auto format = VideoFormatDescription::make(pixelFormatBGRA, {4, 4});
    // Each make fails when its buffer or its format is null.
    EXPECT_FALSE(SampleBuffer::make(std::shared_ptr<PixelBuffer>(), format, timingAt(0)));
    EXPECT_FALSE(SampleBuffer::make(PixelBuffer::make({4, 4}), nullptr, timingAt(0)));
    EXPECT_FALSE(SampleBuffer::make(std::shared_ptr<const DataBuffer>(), format, timingAt(0)));
}

TEST(VideoFormatDescriptionTest, KeepsCodecAndSizeAndRefusesEmptySizes) {
    auto format = VideoFormatDescription::make(pixelFormatBGRA, {1920, 1080});
    ASSERT_TRUE(format);
    // The codec is kept as given, the value of pixelFormatBGRA; a zero or negative side is
    // refused.
    EXPECT_EQ(format->codec(), 0x42475241u);
    EXPECT_EQ(format->dimensions(), (VideoDimensions{1920, 1080}));
    EXPECT_FALSE(VideoFormatDescription::make(pixelFormatBGRA, {0, 1080}));
    EXPECT_FALSE(VideoFormatDescription::make(pixelFormatBGRA, {1920, -1}));
}

TEST(VideoFormatDescriptionTest, FourCharCodeTextShowsPrintableCodesAsText) {
    EXPECT_EQ(fourCharCodeText(pixelFormatBGRA), "BGRA");
    EXPECT_EQ(fourCharCodeText(codecJPEG), "jpeg");
    // A code with unprintable bytes is written as 0x and eight hex digits.
    EXPECT_EQ(fourCharCodeText(0x00000020), "0x00000020");
}

} // namespace
} // namespace lmt

/*
 * Assembles immutable samples: each maker checks its pointers, fills a fresh mutable SampleBuffer
 * and returns it as const, so the fields are set only here.
 */
#include "platform/media/SampleBuffer.h"

namespace lmt {

std::shared_ptr<const DataBuffer> DataBuffer::make(std::vector<uint8_t> bytes) {
    return std::shared_ptr<const DataBuffer>(new DataBuffer(std::move(bytes)));
}

std::shared_ptr<const SampleBuffer>
SampleBuffer::make(std::shared_ptr<PixelBuffer> pixelBuffer,
                   std::shared_ptr<const VideoFormatDescription> format,
                   const SampleTimingInfo& timing) {
    // A sample from this maker holds a pixel buffer and no data buffer; the other maker holds the
    // reverse.
    if (!pixelBuffer || !format)
        return nullptr;
    std::shared_ptr<SampleBuffer> sample(new SampleBuffer());
    sample->pixelBuffer_ = std::move(pixelBuffer);
    sample->format_ = std::move(format);
    sample->timing_ = timing;
    return sample;
}

std::shared_ptr<const SampleBuffer>
SampleBuffer::make(std::shared_ptr<const DataBuffer> dataBuffer,
                   std::shared_ptr<const VideoFormatDescription> format,
                   const SampleTimingInfo& timing) {
    if (!dataBuffer || !format)
        return nullptr;
    std::shared_ptr<SampleBuffer> sample(new SampleBuffer());
    sample->dataBuffer_ = std::move(dataBuffer);
    sample->format_ = std::move(format);
    sample->timing_ = timing;
    return sample;
}

std::shared_ptr<const SampleBuffer>
SampleBuffer::copyWithTiming(const SampleTimingInfo& timing) const {
    // Copies the shared pointers, not the buffers, so both samples refer to the same pixels or
    // bytes and format; only the timing differs.
    std::shared_ptr<SampleBuffer> sample(new SampleBuffer());
    sample->pixelBuffer_ = pixelBuffer_;
    sample->dataBuffer_ = dataBuffer_;
    sample->format_ = format_;
    sample->timing_ = timing;
    return sample;
}

} // namespace lmt

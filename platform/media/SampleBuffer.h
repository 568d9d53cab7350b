// A sample buffer: one media sample (a pixel buffer or a block of bytes), its
// format description and its timing. Immutable and shared; the pixel buffer or
// data buffer inside is shared, never copied, by the operations here.
#pragma once

#include "platform/media/FormatDescription.h"
#include "platform/media/MediaTime.h"
#include "platform/media/PixelBuffer.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace lmt {

struct SampleTimingInfo {
    MediaTime duration;
    MediaTime presentationTimeStamp;
    MediaTime decodeTimeStamp;
    bool operator==(const SampleTimingInfo&) const = default;
};

// A block of bytes (a data buffer), shared by reference.
class DataBuffer {
public:
    static std::shared_ptr<const DataBuffer> make(std::vector<uint8_t> bytes);
    const uint8_t* bytes() const { return bytes_.data(); }
    size_t length() const { return bytes_.size(); }
    const std::vector<uint8_t>& contents() const { return bytes_; }

private:
    explicit DataBuffer(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
    std::vector<uint8_t> bytes_;
};

class SampleBuffer {
public:
    // None when a pointer is missing.
    static std::shared_ptr<const SampleBuffer>
    make(std::shared_ptr<PixelBuffer> pixelBuffer,
         std::shared_ptr<const VideoFormatDescription> format, const SampleTimingInfo& timing);
    static std::shared_ptr<const SampleBuffer>
    make(std::shared_ptr<const DataBuffer> dataBuffer,
         std::shared_ptr<const VideoFormatDescription> format, const SampleTimingInfo& timing);
    // The same sample with new timing in place of its own.
    std::shared_ptr<const SampleBuffer> copyWithTiming(const SampleTimingInfo& timing) const;

    const std::shared_ptr<PixelBuffer>& pixelBuffer() const { return pixelBuffer_; }
    const std::shared_ptr<const DataBuffer>& dataBuffer() const { return dataBuffer_; }
    const std::shared_ptr<const VideoFormatDescription>& formatDescription() const {
        return format_;
    }
    const SampleTimingInfo& timing() const { return timing_; }

private:
    SampleBuffer() = default;
    std::shared_ptr<PixelBuffer> pixelBuffer_;
    std::shared_ptr<const DataBuffer> dataBuffer_;
    std::shared_ptr<const VideoFormatDescription> format_;
    SampleTimingInfo timing_;
};

} // namespace lmt

// A 32-bit-per-pixel pixel buffer (BGRA: blue, green, red, then one ignored byte),
// rows padded to a 64-byte alignment, backed by a shared-memory file (memfd) so
// that another process can map it without a copy. Shared by reference.
//
// The memory stays mapped for the buffer's life; base() is writable. Whoever
// writes must not race with readers: the extension writes a buffer once, before
// handing it out.
#pragma once

#include "platform/media/FormatDescription.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace lmt {

class PixelBuffer {
public:
    static constexpr size_t rowAlignment = 64;

    // None when the size is not positive, the format is not 32 bits a pixel, the
    // size is too large to address, or the memory cannot be had.
    static std::shared_ptr<PixelBuffer> make(VideoDimensions dimensions,
                                             FourCharCode pixelFormat = pixelFormatBGRA);
    ~PixelBuffer();
    PixelBuffer(const PixelBuffer&) = delete;
    PixelBuffer& operator=(const PixelBuffer&) = delete;

    int32_t width() const { return dimensions_.width; }
    int32_t height() const { return dimensions_.height; }
    VideoDimensions dimensions() const { return dimensions_; }
    FourCharCode pixelFormat() const { return pixelFormat_; }
    size_t bytesPerRow() const { return bytesPerRow_; }
    size_t dataSize() const { return bytesPerRow_ * size_t(dimensions_.height); }
    uint8_t* base() const { return base_; }
    // The shared-memory descriptor (stays owned by the buffer).
    int descriptor() const { return fd_; }

private:
    PixelBuffer() = default;
    VideoDimensions dimensions_;
    FourCharCode pixelFormat_ = pixelFormatBGRA;
    size_t bytesPerRow_ = 0;
    uint8_t* base_ = nullptr;
    int fd_ = -1;
};

} // namespace lmt

// A 32-bit-per-pixel pixel buffer (BGRA: blue, green, red, then one ignored byte),
// rows padded to a 64-byte alignment, backed by a shared-memory file (memfd) so
// that another process can map it without a copy. Shared by reference.
//
// The memory stays mapped for the buffer's life; base() is writable. Whoever
// writes must not race with readers: the extension writes a buffer once, before
// handing it out.
#pragma once

#include "platform/media/FormatDescription.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace lmt {

class PixelBuffer {
public:
    static constexpr size_t rowAlignment = 64;

    // A new buffer, its contents unspecified (zero in practice), its memory taken
    // in at once rather than page by page as it is first written. Any thread.
    // None when the size is not positive, the format is not BGRA (the one 32-bit
    // format there is), the size is too large to address, or the memory cannot be
    // had. The memory is sealed at its size: no one can grow or shrink it.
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
    // The shared-memory descriptor (stays owned by the buffer; close-on-exec). To
    // hand the frame to another process, send it over a Unix socket; the receiver
    // maps dataSize() bytes from offset 0.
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

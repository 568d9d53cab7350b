// A 32-bit-per-pixel pixel buffer (BGRA: blue, green, red, then one ignored byte),
// rows padded to a 64-byte alignment, backed by a shared-memory file (memfd) so
// that another process can map it without a copy. Shared by reference.
//
// A buffer may also wrap memory it does not own (makeWrapping): a frame that
// another process wrote into shared memory, read where it lies. Whoever owns
// that memory marks the buffer (markUnmapped) before the memory goes; readers
// then leave its pixels alone.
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

    // A new buffer, its contents unspecified (zero in practice), its memory taken
    // in at once rather than page by page as it is first written. Any thread.
    // None when the size is not positive, the format is not BGRA (the one 32-bit
    // format there is), the size is too large to address, or the memory cannot be
    // had. The memory is sealed at its size: no one can grow or shrink it.
    static std::shared_ptr<PixelBuffer> make(VideoDimensions dimensions,
                                             FourCharCode pixelFormat = pixelFormatBGRA);
    // A buffer over BGRA memory that someone else owns: nothing is copied or
    // mapped. owner is kept for the buffer's life and must keep the memory
    // mapped that long. Rows are bytesPerRow apart (at least 4 x width; no
    // alignment promised); there is no descriptor (descriptor() is -1). The
    // memory may be read-only (a frame another process wrote): only whoever
    // wrapped it may write through base(). None when the size is not positive,
    // a row is too short, or base is null. Any thread.
    static std::shared_ptr<PixelBuffer> makeWrapping(VideoDimensions dimensions, size_t bytesPerRow,
                                                     uint8_t* base,
                                                     std::shared_ptr<const void> owner);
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

    // For a wrapped buffer, by whoever owns its memory, before unmapping it:
    // from then on base() points at nothing and must not be read. Any thread;
    // the owner keeps readers and the unmapping apart.
    void markUnmapped() { unmapped_.store(true, std::memory_order_relaxed); }
    bool isUnmapped() const { return unmapped_.load(std::memory_order_relaxed); }

private:
    PixelBuffer() = default;
    VideoDimensions dimensions_;
    FourCharCode pixelFormat_ = pixelFormatBGRA;
    size_t bytesPerRow_ = 0;
    uint8_t* base_ = nullptr;
    int fd_ = -1;
    // What keeps a wrapped buffer's memory (none for a buffer made here).
    std::shared_ptr<const void> owner_;
    std::atomic<bool> unmapped_{false};
};

} // namespace lmt

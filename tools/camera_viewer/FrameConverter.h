// The pixel formats the viewer reads, and their conversion to BGRA (libyuv) for
// decoding the frame counter and for snapshots.
//
// Pure functions over memory the caller owns; any thread.
#pragma once

#include "platform/cmio/pipewire/RawFrameLayout.h"
#include "platform/media/FormatDescription.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lmt::viewer {

// The raw formats a camera offers are the ones the viewer reads.
using PixelFormat = RawFormat;

std::string pixelFormatName(PixelFormat format);
std::optional<PixelFormat> pixelFormatNamed(const std::string& name);

// A frame in memory: one plane for the packed formats, three (Y, U, V) for I420.
struct FrameView {
    PixelFormat format = PixelFormat::bgra;
    VideoDimensions size;
    std::array<const uint8_t*, 3> planes{};
    std::array<size_t, 3> strides{};

    // The plane layout of a frame held in one block of memory, planes one after
    // the other (stride: the first plane's; I420's chroma planes take half).
    static FrameView contiguous(PixelFormat format, VideoDimensions size, const uint8_t* data,
                                size_t stride);
    // Bytes of each plane, for the first rows rows.
    size_t planeBytes(int plane, int rows) const;
    int planeCount() const { return format == PixelFormat::i420 ? 3 : 1; }
};

// A copy of a frame that outlives the stream's buffer.
struct FrameCopy {
    FrameView view;
    std::vector<uint8_t> bytes;

    static FrameCopy of(const FrameView& frame);
};

// Converts the top rows rows (rounded up to even, at most the height) into BGRA
// with the fourth byte 255; out holds rows rows of outStride bytes.
void convertToBgra(const FrameView& frame, int rows, uint8_t* out, size_t outStride);

} // namespace lmt::viewer

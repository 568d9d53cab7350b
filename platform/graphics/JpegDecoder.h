// JPEG decoding for Image, on libjpeg-turbo's TurboJPEG interface.
// Stateless; any thread.
#pragma once

#include "platform/media/FormatDescription.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace lmt {

class JpegDecoder {
public:
    // A start-of-image marker followed by another marker.
    static bool recognizes(std::span<const uint8_t> bytes);
    // The size in the frame header; none when the header cannot be read.
    static std::optional<VideoDimensions> readSize(std::span<const uint8_t> bytes);
    // The smallest of the picture's size at 1/1, 1/2, 1/4 and 1/8 that still
    // covers drawSize (the full size when drawSize is empty).
    static VideoDimensions scaledSize(VideoDimensions size, VideoDimensions drawSize);
    // Decodes at `size`, which must be one of the scaled sizes, into BGRA memory.
    // Warnings of the decoder (a cut-short or damaged stream, which it would fill
    // with grey) count as failures.
    static bool decode(std::span<const uint8_t> bytes, VideoDimensions size, uint8_t* base,
                       size_t bytesPerRow);
};

} // namespace lmt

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
    // Whether the frame header is of a progressive JPEG (false when there is
    // none). The decoder keeps the whole picture's coefficients for one, 2 bytes
    // a sample at full resolution, whatever the scale it decodes at.
    static bool isProgressive(std::span<const uint8_t> bytes);
    // The smallest of the picture's size at 1/1, 1/2, 1/4 and 1/8 that still
    // covers drawSize, each side to within 1% (the full size when drawSize is
    // empty).
    static VideoDimensions scaledSize(VideoDimensions size, VideoDimensions drawSize);
    // Decodes at `size`, which must be one of the scaled sizes, into BGRA memory.
    // Colour, grey and CMYK (Adobe's inverted kind) pictures are read. A stream
    // the decoder reads with warnings only (cut short or damaged past its header;
    // it fills what is missing with grey) counts as decoded; errors do not.
    static bool decode(std::span<const uint8_t> bytes, VideoDimensions size, uint8_t* base,
                       size_t bytesPerRow);
};

} // namespace lmt

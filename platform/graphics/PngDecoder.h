// PNG decoding for Image, on libpng's simplified reading interface.
// Stateless; any thread.
#pragma once

#include "platform/media/FormatDescription.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace lmt {

class PngDecoder {
public:
    // The eight-byte PNG signature.
    static bool recognizes(std::span<const uint8_t> bytes);
    // The size in the header; none when the chunks before the image data cannot
    // be read.
    static std::optional<VideoDimensions> readSize(std::span<const uint8_t> bytes);
    // Decodes the whole picture, at its own size, into BGRA memory. Every colour
    // type and bit depth is read; 16-bit samples are reduced to 8 and transparency
    // is flattened onto black.
    static bool decode(std::span<const uint8_t> bytes, uint8_t* base, size_t bytesPerRow);
};

} // namespace lmt

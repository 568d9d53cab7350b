// PNG decoding for Image::decode, on libpng's simplified reading interface.
// Stateless; any thread.
#pragma once

#include "platform/graphics/Image.h"

namespace lmt {

class PngDecoder {
public:
    // The eight-byte PNG signature.
    static bool recognizes(std::span<const uint8_t> bytes);
    // See Image::decode. Every PNG colour type and bit depth is read; 16-bit
    // samples are reduced to 8 and transparency is flattened onto black.
    static std::optional<Image> decode(std::span<const uint8_t> bytes);
};

} // namespace lmt

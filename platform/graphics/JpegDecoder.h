// JPEG decoding for Image::decode, on libjpeg-turbo's TurboJPEG interface.
// Stateless; any thread.
#pragma once

#include "platform/graphics/Image.h"

namespace lmt {

class JpegDecoder {
public:
    // A start-of-image marker followed by another marker.
    static bool recognizes(std::span<const uint8_t> bytes);
    // See Image::decode. Warnings of the decoder (a cut-short or damaged stream,
    // which it would otherwise fill with grey) count as failures.
    static std::optional<Image> decode(std::span<const uint8_t> bytes, VideoDimensions drawSize);
};

} // namespace lmt

#include "platform/graphics/Image.h"

#include "platform/graphics/JpegDecoder.h"
#include "platform/graphics/PngDecoder.h"

#include <algorithm>
#include <cassert>

namespace lmt {

bool Image::sizeAllowed(int64_t width, int64_t height) {
    return width > 0 && height > 0 && width <= maxDimension && height <= maxDimension &&
           width * height <= maxPixelCount;
}

std::optional<Image> Image::decode(std::span<const uint8_t> bytes, VideoDimensions drawSize) {
    if (JpegDecoder::recognizes(bytes))
        return JpegDecoder::decode(bytes, drawSize);
    if (PngDecoder::recognizes(bytes))
        return PngDecoder::decode(bytes);
    return std::nullopt;
}

Image::Image(int32_t width, int32_t height)
    : width_(width), height_(height),
      // Left uninitialised on purpose: the decoder writes every byte, and clearing
      // a 4K picture first would cost as much as a quarter of decoding it.
      pixels_(new uint8_t[size_t(width) * size_t(height) * 4]) {
    assert(sizeAllowed(width, height));
}

} // namespace lmt

// A decoded picture: upright, opaque BGRA pixels (blue, green, red, then 255),
// row 0 at the top. Decoded from JPEG or PNG bytes, told apart by their leading
// bytes; what the picture had for transparency is flattened onto black, the way
// drawing it into a target without alpha would show it.
//
// Whoever decodes owns the result; it is a plain value, movable, not shared.
// Decoding has no state and may run on any thread.
#pragma once

#include "platform/media/FormatDescription.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

namespace lmt {

class Image {
public:
    // Pictures larger than this are refused from their header, before any pixel
    // memory is taken: an untrusted header must not make us allocate gigabytes.
    static constexpr int64_t maxDimension = 16384;
    static constexpr int64_t maxPixelCount = 100'000'000;
    static bool sizeAllowed(int64_t width, int64_t height);

    // None when the bytes are not a JPEG or PNG, are damaged or cut short, or
    // describe a picture beyond the limits above.
    //
    // drawSize, when given, is the size the picture is about to be scaled to. A
    // JPEG at least twice that size in both directions is then decoded at 1/2,
    // 1/4 or 1/8 of its size, never below drawSize: the decoder scales in the DCT
    // domain for a fraction of the work of a full decode, and the result is then
    // smaller than the encoded picture.
    static std::optional<Image> decode(std::span<const uint8_t> bytes,
                                       VideoDimensions drawSize = {});

    // Pixels left unset, for the decoders to fill. The size must be allowed.
    Image(int32_t width, int32_t height);

    int32_t width() const { return width_; }
    int32_t height() const { return height_; }
    size_t bytesPerRow() const { return size_t(width_) * 4; }
    const uint8_t* pixels() const { return pixels_.get(); }
    uint8_t* pixels() { return pixels_.get(); }

private:
    int32_t width_;
    int32_t height_;
    std::unique_ptr<uint8_t[]> pixels_;
};

} // namespace lmt

// An encoded picture, JPEG or PNG (told apart by their leading bytes), whose
// header has been read and checked. Its pixels are decoded when it is drawn or
// decoded, straight into the memory they are meant for where the sizes allow.
//
// Decoded pixels are upright, opaque BGRA (blue, green, red, then 255), row 0
// at the top; transparency is flattened onto black, the way drawing the picture
// into a target without alpha shows it.
//
// Whoever makes an Image owns it (it holds its own copy of the bytes). It has no
// mutable state: any thread may decode it, several at once.
#pragma once

#include "platform/graphics/Bitmap.h"
#include "platform/media/FormatDescription.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace lmt {

class Image {
public:
    // Pictures larger than this are refused from their header, before any pixel
    // memory is taken: an untrusted header must not make us allocate gigabytes.
    static constexpr int64_t maxDimension = 16384;
    static constexpr int64_t maxPixelCount = 100'000'000;
    static bool sizeAllowed(int64_t width, int64_t height);

    // What one decode may cost at most, in pixels of decodedSize(): 4096 by
    // 4096, 64 MiB of BGRA. Callers that decode untrusted pictures refuse larger
    // ones from the header (PNG cannot be decoded at a smaller scale).
    static constexpr int64_t maxDecodedPixelCount = 4096 * 4096;

    // None when the bytes are not a JPEG or PNG, their header is unreadable, or
    // the picture is beyond the limits above. Damage after the header shows only
    // when decoding.
    static std::optional<Image> make(std::span<const uint8_t> bytes);
    // The size a JPEG or PNG header states, whatever the limits; none when the
    // bytes are no such picture or the header is unreadable.
    static std::optional<VideoDimensions> readSize(std::span<const uint8_t> bytes);

    // The picture's own size.
    int32_t width() const { return width_; }
    int32_t height() const { return height_; }

    // drawSize, where given, is the size the picture is about to be scaled to. A
    // JPEG at least twice that size both ways is decoded at 1/2, 1/4 or 1/8 of
    // its own size, never below drawSize: the decoder scales in the DCT domain for
    // a fraction of the work of a full decode. Anything else decodes at its own
    // size. This is the size the decoding functions below produce.
    VideoDimensions decodedSize(VideoDimensions drawSize = {}) const;
    // What decoding for drawSize costs, in pixels: those of decodedSize, or, for
    // a progressive JPEG, whose decoder holds the whole picture's coefficients
    // whatever the scale, those of its own size.
    int64_t decodedPixelCount(VideoDimensions drawSize = {}) const;

    // Decodes into BGRA memory of decodedSize(drawSize) with rows of bytesPerRow
    // bytes. False when the data turns out to be damaged or cut short; the memory
    // then holds part of a picture.
    bool decodeInto(uint8_t* base, size_t bytesPerRow, VideoDimensions drawSize = {}) const;
    // The same into new memory; none when the data is damaged or cut short.
    std::optional<Bitmap> decode(VideoDimensions drawSize = {}) const;

private:
    enum class Format { jpeg, png };
    Image(Format format, int32_t width, int32_t height, std::span<const uint8_t> bytes,
          bool progressive)
        : format_(format), width_(width), height_(height), progressive_(progressive),
          bytes_(std::make_shared<const std::vector<uint8_t>>(bytes.begin(), bytes.end())) {}

    Format format_;
    int32_t width_;
    int32_t height_;
    bool progressive_;
    std::shared_ptr<const std::vector<uint8_t>> bytes_;
};

// The whole picture in encoded bytes, decoded at its own size; none when the
// bytes are not a readable picture.
std::optional<Bitmap> decodeImage(std::span<const uint8_t> bytes);

} // namespace lmt

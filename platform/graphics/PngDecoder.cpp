/*
 * Decodes PNG through libpng's simplified reading interface: begin fills a png_image from the
 * chunks before the image data, readSize stops there and frees it, and decode asks libpng for BGRA
 * rows written bytesPerRow apart into the caller's memory, then flattens any alpha onto black.
 */
#include "platform/graphics/PngDecoder.h"

#include <algorithm>
#include <climits>
#include <png.h>

namespace lmt {
namespace {

constexpr uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// Premultiplies each colour by its alpha (transparent becomes black) and makes
// every pixel opaque.
void flattenOntoBlack(uint8_t* base, size_t bytesPerRow, png_uint_32 width, png_uint_32 height) {
    for (png_uint_32 y = 0; y < height; ++y) {
        uint8_t* pixel = base + size_t(y) * bytesPerRow;
        for (png_uint_32 x = 0; x < width; ++x, pixel += 4) {
            unsigned alpha = pixel[3];
            if (alpha == 255)
                continue;
            for (int c = 0; c < 3; ++c)
                pixel[c] = uint8_t((pixel[c] * alpha + 127) / 255);
            pixel[3] = 255;
        }
    }
}

// Reads the chunks up to the image data; no pixel memory yet.
bool begin(png_image& png, std::span<const uint8_t> bytes) {
    // The simplified interface needs a zeroed png_image with its version set before reading
    // begins.
    png = {};
    png.version = PNG_IMAGE_VERSION;
    return png_image_begin_read_from_memory(&png, bytes.data(), bytes.size()) != 0;
}

} // namespace

bool PngDecoder::recognizes(std::span<const uint8_t> bytes) {
    return bytes.size() >= sizeof(signature) &&
           std::equal(std::begin(signature), std::end(signature), bytes.begin());
}

std::optional<VideoDimensions> PngDecoder::readSize(std::span<const uint8_t> bytes) {
    png_image png;
    if (!begin(png, bytes))
        return std::nullopt;
    png_image_free(&png);
    // A side past INT32_MAX would turn negative as int32_t; it is clamped so the size stays
    // positive and too large.
    if (png.width > png_uint_32(INT32_MAX) || png.height > png_uint_32(INT32_MAX))
        return VideoDimensions{INT32_MAX, INT32_MAX};
    return VideoDimensions{int32_t(png.width), int32_t(png.height)};
}

bool PngDecoder::decode(std::span<const uint8_t> bytes, uint8_t* base, size_t bytesPerRow) {
    png_image png;
    // The row stride is handed to libpng as png_int_32, so a larger one cannot be passed.
    if (bytesPerRow > size_t(INT32_MAX) || !begin(png, bytes))
        return false;
    // Taken before format is overwritten, since it is the only record of whether the source
    // carries alpha.
    bool hasAlpha = png.format & PNG_FORMAT_FLAG_ALPHA;
    png.format = PNG_FORMAT_BGRA;
    // Frees what it holds whether it succeeds or not.
    if (!png_image_finish_read(&png, nullptr, base, png_int_32(bytesPerRow), nullptr))
        return false;
    if (hasAlpha)
        flattenOntoBlack(base, bytesPerRow, png.width, png.height);
    return true;
}

} // namespace lmt

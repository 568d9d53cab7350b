#include "platform/graphics/PngDecoder.h"

#include <algorithm>
#include <png.h>

namespace lmt {
namespace {

constexpr uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// Premultiplies each colour by its alpha (transparent becomes black) and makes
// every pixel opaque.
void flattenOntoBlack(Image& image) {
    uint8_t* pixel = image.pixels();
    uint8_t* end = pixel + image.bytesPerRow() * size_t(image.height());
    for (; pixel != end; pixel += 4) {
        unsigned alpha = pixel[3];
        if (alpha == 255)
            continue;
        for (int c = 0; c < 3; ++c)
            pixel[c] = uint8_t((pixel[c] * alpha + 127) / 255);
        pixel[3] = 255;
    }
}

} // namespace

bool PngDecoder::recognizes(std::span<const uint8_t> bytes) {
    return bytes.size() >= sizeof(signature) &&
           std::equal(std::begin(signature), std::end(signature), bytes.begin());
}

std::optional<Image> PngDecoder::decode(std::span<const uint8_t> bytes) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    // Reads the chunks up to the image data; no pixel memory yet.
    if (!png_image_begin_read_from_memory(&png, bytes.data(), bytes.size()))
        return std::nullopt;
    if (!Image::sizeAllowed(png.width, png.height)) {
        png_image_free(&png);
        return std::nullopt;
    }
    bool hasAlpha = png.format & PNG_FORMAT_FLAG_ALPHA;
    png.format = PNG_FORMAT_BGRA;
    Image image(int32_t(png.width), int32_t(png.height));
    // Frees what it holds whether it succeeds or not.
    if (!png_image_finish_read(&png, nullptr, image.pixels(), png_int_32(image.bytesPerRow()),
                               nullptr))
        return std::nullopt;
    if (hasAlpha)
        flattenOntoBlack(image);
    return image;
}

} // namespace lmt

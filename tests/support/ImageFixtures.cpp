/*
 * Makes test pictures with known pixels. quadrantPixels() paints the four-colour pattern, and
 * encodeJpeg() and encodePng() turn any pixels into files through TurboJPEG and libpng's
 * simplified API. The with... functions edit the encoded bytes so that a header claims another
 * size or the tables go missing.
 */
#include "tests/support/ImageFixtures.h"

#include <algorithm>
#include <cmath>
#include <png.h>
#include <random>
#include <stdexcept>
#include <turbojpeg.h>

namespace lmt::test {
namespace {

// Computes the CRC-32 that PNG chunks carry; 0 - (crc & 1) is all ones when the low bit is set, so
// the polynomial is applied only then.
uint32_t crc32(const uint8_t* data, size_t length) {
    uint32_t crc = 0xFFFFFFFF;
    for (size_t i = 0; i < length; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320 & (0 - (crc & 1)));
    }
    return ~crc;
}

// Writes the most significant byte first, so 640 in two bytes is 02 80.
void putBigEndian(uint8_t* at, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        at[i] = uint8_t(value >> (8 * (bytes - 1 - i)));
}

} // namespace

Rgb quadrantColorAt(int x, int y, int width, int height) {
    // With odd sizes the middle row and column go to the bottom and right: with width 5, width / 2
    // is 2, so x = 2 is already right.
    int index = (y < height / 2 ? 0 : 2) + (x < width / 2 ? 0 : 1);
    return quadrantColors[index];
}

std::vector<uint8_t> quadrantPixels(int width, int height) {
    std::vector<uint8_t> rgb(size_t(width) * size_t(height) * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            Rgb color = quadrantColorAt(x, y, width, height);
            uint8_t* pixel = &rgb[(size_t(y) * size_t(width) + size_t(x)) * 3];
            pixel[0] = color.r;
            pixel[1] = color.g;
            pixel[2] = color.b;
        }
    return rgb;
}

std::vector<uint8_t> encodeJpeg(const std::vector<uint8_t>& rgb, int width, int height, int quality,
                                JpegKind kind) {
    std::vector<uint8_t> cmyk;
    if (kind == JpegKind::cmyk) {
        // Example (220, 30, 30): K' = 220, C' = (30 * 255 + 110) / 220 = 35, and 35 * 220 / 255
        // rounds back to 30. Black (k = 0) writes all zeros.
        for (size_t i = 0; i < rgb.size(); i += 3) {
            // Inverted inks: C' = 255 - cyan; with K' the brightest component,
            // R = C' * K' / 255.
            unsigned k = std::max({rgb[i], rgb[i + 1], rgb[i + 2]});
            for (int c = 0; c < 3; ++c)
                cmyk.push_back(k ? uint8_t((rgb[i + c] * 255 + k / 2) / k) : 0);
            cmyk.push_back(uint8_t(k));
        }
    }
    // With a null buffer and zero size, tjCompress2 allocates the output itself. That output is
    // copied out and freed, together with the handle, before any throw.
    tjhandle handle = tjInitCompress();
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    // cmyk keeps full chroma (4:4:4), grey encodes luma only, and colour and progressive use
    // 4:2:0; rows are packed with no padding.
    int status = kind == JpegKind::cmyk
                     ? tjCompress2(handle, cmyk.data(), width, width * 4, height, TJPF_CMYK, &jpeg,
                                   &size, TJSAMP_444, quality, 0)
                     : tjCompress2(handle, rgb.data(), width, width * 3, height, TJPF_RGB, &jpeg,
                                   &size, kind == JpegKind::grey ? TJSAMP_GRAY : TJSAMP_420,
                                   quality, kind == JpegKind::progressive ? TJFLAG_PROGRESSIVE : 0);
    std::vector<uint8_t> bytes;
    if (status == 0)
        bytes.assign(jpeg, jpeg + size);
    tjFree(jpeg);
    tjDestroy(handle);
    if (status != 0)
        throw std::runtime_error("JPEG encoding failed");
    return bytes;
}

std::vector<uint8_t> quadrantJpeg(int width, int height) {
    return encodeJpeg(quadrantPixels(width, height), width, height);
}

std::vector<uint8_t> encodePng(const std::vector<uint8_t>& pixels, int width, int height,
                               int components, bool sixteenBit) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = png_uint_32(width);
    image.height = png_uint_32(height);
    image.format = components == 1   ? PNG_FORMAT_GRAY
                   : components == 3 ? PNG_FORMAT_RGB
                                     : PNG_FORMAT_RGBA;
    std::vector<uint16_t> wide;
    const void* buffer = pixels.data();
    if (sixteenBit) {
        // libpng writes 16-bit samples as linear light (gamma 1.0) and converts
        // them back on reading with the sRGB gamma of 2.2: store each colour's
        // linear value.
        image.format |= PNG_FORMAT_FLAG_LINEAR;
        wide.resize(pixels.size());
        std::transform(pixels.begin(), pixels.end(), wide.begin(), [](uint8_t v) {
            // Example: 128 becomes about 14386 rather than 32896, which reads back as 128.
            return uint16_t(std::lround(std::pow(v / 255.0, 2.2) * 65535));
        });
        buffer = wide.data();
    }
    png_alloc_size_t size = 0;
    // The first call, with no buffer, only reports the size needed; the second writes, and size
    // then holds what was written.
    if (!png_image_write_to_memory(&image, nullptr, &size, 0, buffer, 0, nullptr))
        throw std::runtime_error("PNG sizing failed");
    std::vector<uint8_t> bytes(size);
    if (!png_image_write_to_memory(&image, bytes.data(), &size, 0, buffer, 0, nullptr))
        throw std::runtime_error("PNG encoding failed");
    bytes.resize(size);
    return bytes;
}

std::vector<uint8_t> quadrantPng(int width, int height) {
    return encodePng(quadrantPixels(width, height), width, height, 3);
}

std::vector<uint8_t> withJpegSize(std::vector<uint8_t> jpeg, uint16_t width, uint16_t height) {
    // Walk the marker segments to the start of frame (SOF0..SOF2):
    // FF Cn, length (2), precision (1), height (2), width (2).
    size_t at = 2;
    // Starts past the two-byte start-of-image marker; at + 9 < size keeps every byte read in
    // range. An APP0 at 2 with length 16 moves at to 20. A non-FF byte ends the walk, and the
    // function then throws.
    while (at + 9 < jpeg.size()) {
        if (jpeg[at] != 0xFF)
            break;
        uint8_t marker = jpeg[at + 1];
        size_t length = size_t(jpeg[at + 2]) << 8 | jpeg[at + 3];
        if (marker >= 0xC0 && marker <= 0xC2) {
            putBigEndian(&jpeg[at + 5], height, 2);
            putBigEndian(&jpeg[at + 7], width, 2);
            return jpeg;
        }
        at += 2 + length;
    }
    throw std::runtime_error("no start of frame");
}

std::vector<uint8_t> withPngSize(std::vector<uint8_t> png, uint32_t width, uint32_t height) {
    // Signature (8), then IHDR: length (4), type (4), width (4), height (4), ..., CRC.
    putBigEndian(&png[16], width, 4);
    putBigEndian(&png[20], height, 4);
    putBigEndian(&png[29], crc32(&png[12], 17), 4);
    return png;
}

std::vector<uint8_t> withoutQuantizationTables(const std::vector<uint8_t>& jpeg) {
    // Segments up to the start of scan: FF, marker, then a big-endian length that
    // counts itself.
    std::vector<uint8_t> result(jpeg.begin(), jpeg.begin() + 2);
    size_t at = 2;
    // Copies every segment but DQT (FF DB) until start of scan (FF DA) or a non-marker byte,
    // clamping a truncated length to the end. Everything from there on, scan data included, is
    // copied unchanged.
    while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF && jpeg[at + 1] != 0xDA) {
        size_t length = 2 + (size_t(jpeg[at + 2]) << 8 | jpeg[at + 3]);
        if (jpeg[at + 1] != 0xDB)
            result.insert(result.end(), jpeg.begin() + ptrdiff_t(at),
                          jpeg.begin() + ptrdiff_t(std::min(at + length, jpeg.size())));
        at += length;
    }
    result.insert(result.end(), jpeg.begin() + ptrdiff_t(std::min(at, jpeg.size())), jpeg.end());
    return result;
}

std::vector<uint8_t> randomBytes(size_t count, uint32_t seed) {
    // std::mt19937 is fully specified by the standard, so one seed gives the same bytes
    // everywhere; each byte is the low 8 bits of one output.
    std::mt19937 generator(seed);
    std::vector<uint8_t> bytes(count);
    for (auto& byte : bytes)
        byte = uint8_t(generator());
    return bytes;
}

} // namespace lmt::test

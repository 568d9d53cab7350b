// Encoded pictures made at test time, so that tests know every pixel they feed
// to a decoder: a picture of four differently coloured quadrants shows a flip,
// a mirror or a channel swap at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace lmt::test {

struct Rgb {
    uint8_t r, g, b;
};

// Top left, top right, bottom left, bottom right.
inline constexpr Rgb quadrantColors[4] = {
    {220, 30, 30}, {30, 200, 40}, {30, 40, 220}, {240, 220, 40}};

// The colour of the quadrant that holds (x, y) in a width by height picture.
Rgb quadrantColorAt(int x, int y, int width, int height);

// Interleaved 8-bit RGB, row 0 at the top.
std::vector<uint8_t> quadrantPixels(int width, int height);

// colour: YCbCr 4:2:0. progressive: the same in progressive scans. grey: one
// channel, the RGB's luma. cmyk: four channels, written as Adobe's programs
// write them (each ink inverted, so 255 is no ink) with the black taken out: the
// decoded colours are the RGB's.
enum class JpegKind { colour, progressive, grey, cmyk };
std::vector<uint8_t> encodeJpeg(const std::vector<uint8_t>& rgb, int width, int height,
                                int quality = 95, JpegKind kind = JpegKind::colour);
std::vector<uint8_t> quadrantJpeg(int width, int height);

// components: 1 (grey), 3 (RGB) or 4 (RGBA), 8-bit sRGB; sixteenBit writes the
// same colours as 16-bit samples.
std::vector<uint8_t> encodePng(const std::vector<uint8_t>& pixels, int width, int height,
                               int components, bool sixteenBit = false);
std::vector<uint8_t> quadrantPng(int width, int height);

// The same encoded picture with its header claiming another size.
std::vector<uint8_t> withJpegSize(std::vector<uint8_t> jpeg, uint16_t width, uint16_t height);
std::vector<uint8_t> withPngSize(std::vector<uint8_t> png, uint32_t width, uint32_t height);

// The same JPEG without its quantization tables (DQT segments): its header reads,
// but no decoder can decode it.
std::vector<uint8_t> withoutQuantizationTables(const std::vector<uint8_t>& jpeg);

std::vector<uint8_t> randomBytes(size_t count, uint32_t seed);

} // namespace lmt::test

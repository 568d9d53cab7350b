/*
 * Draws and reads back the frame-counter picture in BGRA memory with 4 bytes per pixel, addressed
 * through a row stride. stripBits lays out the 64 strip bits, drawStrip paints them as blocks
 * across the top, drawBars fills the rows below, and drawDigits overlays the decimal counter.
 * decode samples the luma of each block and rejects any block between dark and light. It rebuilds
 * the counter from the 32 counter blocks and accepts it only if the whole pattern regenerated from
 * that counter matches every block, so the markers and check bits are verified together.
 */
#include "tools/test_pattern/FrameCounterPattern.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

namespace lmt::tools {
namespace {

constexpr int markerBits = 4;
constexpr int counterBits = 32;
constexpr int checkBitCount = 24;
static_assert(2 * markerBits + counterBits + checkBitCount == FrameCounterPattern::stripBlocks);

// A sample darker than this is a 0, lighter than the next a 1; anything
// between means the picture is not the strip.
constexpr int darkLimit = 64;
constexpr int lightLimit = 192;

struct Bgr {
    uint8_t b, g, r;
};

// White, yellow, cyan, green, magenta, red, blue, black.
constexpr std::array<Bgr, 8> barColors{{{255, 255, 255},
                                        {0, 255, 255},
                                        {255, 255, 0},
                                        {0, 255, 0},
                                        {255, 0, 255},
                                        {0, 0, 255},
                                        {255, 0, 0},
                                        {0, 0, 0}}};

struct Rect {
    int x, y, width, height;
};

// Integer division: 1280 pixels give 20-pixel blocks, while 100 pixels give 1 and fail fits().
int blockWidth(VideoDimensions size) {
    return size.width / FrameCounterPattern::stripBlocks;
}

// Clamps the rectangle to the picture, so parts outside are cut off and a rectangle lying fully
// outside draws nothing.
void fillRect(uint8_t* bgra, VideoDimensions size, size_t bytesPerRow, Rect rect, Bgr color) {
    int x0 = std::clamp(rect.x, 0, size.width);
    int x1 = std::clamp(rect.x + rect.width, 0, size.width);
    int y0 = std::clamp(rect.y, 0, size.height);
    int y1 = std::clamp(rect.y + rect.height, 0, size.height);
    for (int y = y0; y < y1; ++y) {
        uint8_t* pixel = bgra + size_t(y) * bytesPerRow + size_t(x0) * 4;
        for (int x = x0; x < x1; ++x, pixel += 4) {
            pixel[0] = color.b;
            pixel[1] = color.g;
            pixel[2] = color.r;
            pixel[3] = 255;
        }
    }
}

// Indices 0 to 3 hold the 1010 marker, 4 to 35 the counter with its most significant bit first, 36
// to 59 the low 24 check bits, and 60 to 63 the 0101 marker.
std::array<bool, FrameCounterPattern::stripBlocks> stripBits(uint32_t counter) {
    std::array<bool, FrameCounterPattern::stripBlocks> bits{};
    int i = 0;
    for (bool bit : {true, false, true, false})
        bits[i++] = bit;
    for (int b = counterBits - 1; b >= 0; --b)
        bits[i++] = (counter >> b) & 1;
    uint32_t check = FrameCounterPattern::checkBits(counter);
    for (int b = checkBitCount - 1; b >= 0; --b)
        bits[i++] = (check >> b) & 1;
    for (bool bit : {false, true, false, true})
        bits[i++] = bit;
    return bits;
}

// Bars shifted left by a few pixels per frame: one row is drawn, then copied.
void drawBars(uint32_t counter, uint8_t* bgra, VideoDimensions size, size_t bytesPerRow,
              int firstRow) {
    if (firstRow >= size.height)
        return;
    uint8_t* row = bgra + size_t(firstRow) * bytesPerRow;
    // Computed in 64 bits so that counter * 8 cannot wrap. With width 640 and counter 100: 800 %
    // 640 = 160, so column x shows the colour of column x + 160.
    int offset = int((uint64_t(counter) * 8) % uint64_t(size.width));
    for (int x = 0; x < size.width; ++x) {
        int shifted = (x + offset) % size.width;
        // With width 640, a shifted column of 100 gives 100 * 8 / 640 = 1, the second bar.
        const Bgr& color = barColors[size_t(shifted) * barColors.size() / size_t(size.width)];
        uint8_t* pixel = row + size_t(x) * 4;
        pixel[0] = color.b;
        pixel[1] = color.g;
        pixel[2] = color.r;
        pixel[3] = 255;
    }
    // Copies only width * 4 bytes per row, so padding past the pixels in a longer stride is left
    // untouched.
    for (int y = firstRow + 1; y < size.height; ++y)
        std::memcpy(bgra + size_t(y) * bytesPerRow, row, size_t(size.width) * 4);
}

// Segments a to g of a seven-segment digit, bit 0 = a.
constexpr std::array<uint8_t, 10> digitSegments{0x3F, 0x06, 0x5B, 0x4F, 0x66,
                                                0x6D, 0x7D, 0x07, 0x7F, 0x6F};

// The digit indexes the segment table directly, so it must be 0 to 9; drawDigits passes only
// decimal characters. With height 144: width 72, stroke 14 and half 72.
void drawDigit(int digit, uint8_t* bgra, VideoDimensions size, size_t bytesPerRow, int left,
               int top, int height) {
    int width = height / 2;
    int t = std::max(2, height / 10);
    int half = height / 2;
    const std::array<Rect, 7> segments{{
        {left + t, top, width - 2 * t, t},                // a
        {left + width - t, top + t, t, half - t},         // b
        {left + width - t, top + half, t, half - t},      // c
        {left + t, top + height - t, width - 2 * t, t},   // d
        {left, top + half, t, half - t},                  // e
        {left, top + t, t, half - t},                     // f
        {left + t, top + half - t / 2, width - 2 * t, t}, // g
    }};
    for (size_t s = 0; s < segments.size(); ++s) {
        if (digitSegments[size_t(digit)] & (1u << s))
            fillRect(bgra, size, bytesPerRow, segments[s], {255, 255, 255});
    }
}

// The counter in decimal, at least six digits, on a dark panel in the middle.
void drawDigits(uint32_t counter, uint8_t* bgra, VideoDimensions size, size_t bytesPerRow) {
    std::string text = std::to_string(counter);
    if (text.size() < 6)
        text.insert(0, 6 - text.size(), '0');
    // For a 1280x720 picture: height 144, width 72, gap 24, and six digits span 6 * 72 + 5 * 24 =
    // 552. That plus 48 fits in 1280, so the digits are drawn; otherwise nothing is, including for
    // wide counters of up to ten digits.
    int height = size.height / 5;
    int width = height / 2;
    int gap = std::max(2, width / 3);
    int count = int(text.size());
    int total = count * width + (count - 1) * gap;
    if (height < 10 || total + 2 * gap > size.width)
        return;
    int left = (size.width - total) / 2;
    int top = (size.height - height) / 2;
    fillRect(bgra, size, bytesPerRow, {left - gap, top - gap, total + 2 * gap, height + 2 * gap},
             {32, 32, 32});
    for (int i = 0; i < count; ++i)
        drawDigit(text[size_t(i)] - '0', bgra, size, bytesPerRow, left + i * (width + gap), top,
                  height);
}

// Mean luma of the middle half of a block, sampled on a 4 by 4 grid.
int blockLuma(const uint8_t* bgra, size_t bytesPerRow, Rect block) {
    int sum = 0;
    for (int sy = 0; sy < 4; ++sy) {
        // Samples from a quarter of the block inwards, away from edges that scaling or subsampling
        // blurs. For a 20-pixel block the x offsets are 5, 7, 10 and 12.
        int y = block.y + block.height / 4 + (block.height / 2) * sy / 4;
        for (int sx = 0; sx < 4; ++sx) {
            int x = block.x + block.width / 4 + (block.width / 2) * sx / 4;
            const uint8_t* pixel = bgra + size_t(y) * bytesPerRow + size_t(x) * 4;
            // The weights sum to 256, so the shift keeps each sample in 0 to 255.
            sum += (pixel[2] * 77 + pixel[1] * 150 + pixel[0] * 29) >> 8;
        }
    }
    return sum / 16;
}

} // namespace

int FrameCounterPattern::stripHeight(VideoDimensions size) {
    // A 720-row picture gets 20 rows; a 240-row picture gets 6, which is raised to 8.
    return std::max(8, size.height / 36);
}

bool FrameCounterPattern::fits(VideoDimensions size) {
    // Needs at least 128 pixels across for 2-pixel blocks, and at least 8 rows, since stripHeight
    // never goes below 8.
    return blockWidth(size) >= 2 && size.height >= stripHeight(size);
}

uint32_t FrameCounterPattern::checkBits(uint32_t counter) {
    // Fibonacci hashing spreads every counter bit over the check bits.
    return ((counter * 2654435761u) >> 8) ^ 0x5A5A5Au;
}

void FrameCounterPattern::drawStrip(uint32_t counter, uint8_t* bgra, VideoDimensions size,
                                    size_t bytesPerRow) {
    if (!fits(size))
        return;
    int width = blockWidth(size);
    int height = stripHeight(size);
    auto bits = stripBits(counter);
    for (int i = 0; i < stripBlocks; ++i) {
        Bgr color = bits[size_t(i)] ? Bgr{255, 255, 255} : Bgr{0, 0, 0};
        fillRect(bgra, size, bytesPerRow, {i * width, 0, width, height}, color);
    }
    // What the blocks leave at the right edge is black, like a 0.
    fillRect(bgra, size, bytesPerRow, {stripBlocks * width, 0, size.width, height}, {0, 0, 0});
}

void FrameCounterPattern::draw(uint32_t counter, uint8_t* bgra, VideoDimensions size,
                               size_t bytesPerRow) {
    if (!fits(size))
        return;
    // The bars start below the strip, so they never overwrite it, and the digits come last so they
    // sit on top of the bars.
    drawStrip(counter, bgra, size, bytesPerRow);
    drawBars(counter, bgra, size, bytesPerRow, stripHeight(size));
    drawDigits(counter, bgra, size, bytesPerRow);
}

std::optional<uint32_t> FrameCounterPattern::decode(const uint8_t* bgra, VideoDimensions size,
                                                    size_t bytesPerRow) {
    // A stride shorter than a row of pixels is rejected before any memory is read.
    if (!bgra || !fits(size) || bytesPerRow < size_t(size.width) * 4)
        return std::nullopt;
    int width = blockWidth(size);
    int height = stripHeight(size);
    std::array<bool, stripBlocks> bits{};
    for (int i = 0; i < stripBlocks; ++i) {
        int luma = blockLuma(bgra, bytesPerRow, {i * width, 0, width, height});
        // A luma above 64 and below 192 rejects the whole picture; 192 or more reads as 1, and 64
        // or less as 0.
        if (luma > darkLimit && luma < lightLimit)
            return std::nullopt;
        bits[size_t(i)] = luma >= lightLimit;
    }
    uint32_t counter = 0;
    for (int b = 0; b < counterBits; ++b)
        counter = (counter << 1) | uint32_t(bits[size_t(markerBits + b)]);
    // Comparing all 64 bits rejects a wrong marker or check bit. An all-black picture decodes as
    // counter 0, but its markers do not match, so it fails.
    if (bits != stripBits(counter))
        return std::nullopt;
    return counter;
}

} // namespace lmt::tools

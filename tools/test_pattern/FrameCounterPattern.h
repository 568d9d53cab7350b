// The host application's live test picture: a frame that says which frame it is.
//
// Each frame carries its counter twice: in a strip of black and white blocks
// along the top edge, which a reader decodes exactly (so a test or the demo can
// tell a live frame from a fallback picture, and count frames lost or repeated
// on the way), and in large seven-segment digits for a person looking at a
// snapshot. Behind them, colour bars move a few pixels every frame, so a frozen
// picture shows at once.
//
// The strip: 64 blocks across the full width, each width/64 pixels wide and
// (height/36, at least 8) pixels tall, white for 1 and black for 0:
//   4 marker bits 1010 | 32 counter bits, most significant first |
//   24 check bits computed from the counter | 4 marker bits 0101.
// A block survives chroma subsampling (I420, YUY2) and mild scaling, and a
// picture that only looks striped fails the check.
//
// Drawing and decoding are pure functions over memory the caller owns; any
// thread may call them.
#pragma once

#include "platform/media/FormatDescription.h"

#include <cstddef>
#include <cstdint>
#include <optional>

namespace lmt::tools {

class FrameCounterPattern {
public:
    static constexpr int stripBlocks = 64;

    // The smallest picture that can carry the strip.
    static bool fits(VideoDimensions size);

    // Draws the whole picture for frame counter into BGRA memory (the fourth
    // byte is written as 255). Nothing is drawn when the size does not fit.
    static void draw(uint32_t counter, uint8_t* bgra, VideoDimensions size, size_t bytesPerRow);

    // Draws only the counter strip, over whatever the memory holds (a still
    // image pushed as live frames can still be told apart and counted).
    static void drawStrip(uint32_t counter, uint8_t* bgra, VideoDimensions size,
                          size_t bytesPerRow);

    // The rows the strip takes at the top of a picture of this size.
    static int stripHeight(VideoDimensions size);

    // The counter the picture carries; none when it carries no intact strip.
    // Reads only the top stripHeight(size) rows, so a reader may convert just
    // those rows of a frame in another pixel format.
    static std::optional<uint32_t> decode(const uint8_t* bgra, VideoDimensions size,
                                          size_t bytesPerRow);

    // The check bits written for a counter (24 bits).
    static uint32_t checkBits(uint32_t counter);
};

} // namespace lmt::tools

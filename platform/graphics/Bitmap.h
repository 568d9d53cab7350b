// Decoded pixels: upright, opaque BGRA (blue, green, red, then 255), row 0 at the
// top, rows packed. Made by Image::decode, or filled by hand.
//
// A plain value: whoever makes it owns it; movable, not shared.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace lmt {

class Bitmap {
public:
    // Pixels left unset (clearing a 4K bitmap would cost a quarter of decoding
    // into it). The size must be positive and within Image's limits.
    Bitmap(int32_t width, int32_t height);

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

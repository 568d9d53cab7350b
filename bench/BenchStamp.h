// The push time a benchmark pusher writes into a frame's first pixels, and
// reads back on the far side of the camera. Only the blue, green and red bytes
// carry it (the camera makes every fourth byte opaque): three pixels hold the
// eight bytes of CLOCK_MONOTONIC nanoseconds, a fourth pixel a marker that
// fallback pictures do not have.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace lmt::bench {

constexpr uint8_t stampMarker[3] = {0xA5, 0x5A, 0xC3};

inline void writeStamp(uint8_t* pixels, uint64_t nanoseconds) {
    uint8_t bytes[9] = {};
    for (int i = 0; i < 8; ++i)
        bytes[i] = uint8_t(nanoseconds >> (8 * i));
    for (int pixel = 0; pixel < 3; ++pixel)
        for (int c = 0; c < 3; ++c)
            pixels[4 * pixel + c] = bytes[3 * pixel + c];
    for (int c = 0; c < 3; ++c)
        pixels[12 + c] = stampMarker[c];
}

// Needs the first 16 bytes of a frame.
inline std::optional<uint64_t> readStamp(const uint8_t* pixels, size_t length) {
    if (length < 16)
        return std::nullopt;
    for (int c = 0; c < 3; ++c)
        if (pixels[12 + c] != stampMarker[c])
            return std::nullopt;
    uint64_t nanoseconds = 0;
    for (int i = 0; i < 8; ++i)
        nanoseconds |= uint64_t(pixels[4 * (i / 3) + i % 3]) << (8 * i);
    return nanoseconds;
}

} // namespace lmt::bench

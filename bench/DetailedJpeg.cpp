/*
 * Fills an RGB picture with gradients, a sine-cosine pattern and seeded grain, then compresses it
 * with libjpeg-turbo at quality 90, 4:2:0 and returns the JPEG bytes.
 */
#include "bench/DetailedJpeg.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <turbojpeg.h>

namespace lmt::bench {

std::vector<uint8_t> detailedJpeg(int width, int height, unsigned seed) {
    std::vector<uint8_t> rgb(size_t(width) * size_t(height) * 3);
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> grain(-12, 12);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            double u = double(x) / width, v = double(y) / height;
            double pattern = 40 * std::sin(x * 0.11) * std::cos(y * 0.07);
            // Channels can leave 0..255 before the clamp below: at u near 1 with pattern 40, red
            // is 60+150+40=250, and grain up to +12 reaches 262, stored as 255.
            int base[3] = {int(60 + 150 * u + pattern), int(40 + 170 * v - pattern),
                           int(200 - 120 * u * v + pattern / 2)};
            for (int c = 0; c < 3; ++c)
                rgb[(size_t(y) * width + x) * 3 + c] =
                    uint8_t(std::clamp(base[c] + grain(random), 0, 255));
        }
    tjhandle handle = tjInitCompress();
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    // The row pitch is width * 3 because the RGB rows are tightly packed.
    if (tjCompress2(handle, rgb.data(), width, width * 3, height, TJPF_RGB, &jpeg, &size,
                    TJSAMP_420, 90, 0) != 0) {
        std::fprintf(stderr, "JPEG encoding failed\n");
        std::exit(1);
    }
    // Copied out so the encoder's own buffer can be released with tjFree.
    std::vector<uint8_t> bytes(jpeg, jpeg + size);
    tjFree(jpeg);
    tjDestroy(handle);
    return bytes;
}

} // namespace lmt::bench

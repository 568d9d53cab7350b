// A picture that costs what a photograph costs to decode: gradients, a fine
// pattern and grain, JPEG quality 90, 4:2:0. A flat picture decodes faster and
// would flatter the figures. Pure function; any thread.
#pragma once

#include <cstdint>
#include <vector>

namespace lmt::bench {

// Pictures of different seeds differ in every block (their grain). Exits the process when
// the encoder fails (a benchmark without its picture measures nothing).
std::vector<uint8_t> detailedJpeg(int width, int height, unsigned seed = 42);

} // namespace lmt::bench

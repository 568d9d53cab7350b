// Writes a BGRA picture as an 8-bit RGB PNG file (libpng); the fourth byte is
// dropped. Any thread; no state.
#pragma once

#include "platform/media/FormatDescription.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace lmt::viewer {

// False, with a one-line reason in error, when the file cannot be written.
bool writePng(const std::filesystem::path& path, const uint8_t* bgra, VideoDimensions size,
              size_t bytesPerRow, std::string& error);

} // namespace lmt::viewer

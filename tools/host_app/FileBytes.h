// Reads a whole file given on the command line, for the push commands.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace lmt::host {

// None, with a one-line reason in error, when the file cannot be read, is not
// a regular file, or holds more than maxBytes.
std::optional<std::vector<uint8_t>> readFileBytes(const std::filesystem::path& path,
                                                  size_t maxBytes, std::string& error);

} // namespace lmt::host

/*
 * Checks that the path names a regular file no larger than maxBytes before allocating or reading,
 * so directories, devices and oversized files fail early. It then reads exactly the size reported
 * by the file system.
 */
#include "tools/host_app/FileBytes.h"

#include <cerrno>
#include <cstring>
#include <fstream>

namespace lmt::host {

std::optional<std::vector<uint8_t>> readFileBytes(const std::filesystem::path& path,
                                                  size_t maxBytes, std::string& error) {
    std::error_code code;
    auto status = std::filesystem::status(path, code);
    if (code) {
        error = "cannot read " + path.string() + ": " + code.message();
        return std::nullopt;
    }
    if (!std::filesystem::is_regular_file(status)) {
        error = "cannot read " + path.string() + ": not a regular file";
        return std::nullopt;
    }
    auto size = std::filesystem::file_size(path, code);
    // A size that cannot be read is reported with the same "too large" line.
    if (code || size > maxBytes) {
        error = path.string() + " is too large (more than " + std::to_string(maxBytes) + " bytes)";
        return std::nullopt;
    }
    std::ifstream file(path, std::ios::binary);
    std::vector<uint8_t> bytes(size);
    if (!file || !file.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(size))) {
        error = "cannot read " + path.string() + ": " + std::strerror(errno);
        return std::nullopt;
    }
    return bytes;
}

} // namespace lmt::host

/*
 * Builds a file URL string by making the path absolute and copying it byte by byte, keeping
 * letters, digits and the allowed marks and percent-encoding every other byte, so a space (0x20)
 * becomes %20.
 */
#include "platform/foundation/FileURL.h"

#include <cstring>

namespace lmt {

std::string FileURL::string(const std::filesystem::path& path, bool isDirectory) {
    static constexpr char hex[] = "0123456789ABCDEF";
    static constexpr const char* allowed = "/-._~!$&'()*+,;=:@";
    std::string text = "file://";
    std::string absolute = std::filesystem::absolute(path).string();
    for (unsigned char byte : absolute) {
        // The zero test keeps a NUL byte from matching strchr's terminator, so it is written as
        // %00.
        bool plain = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                     (byte >= '0' && byte <= '9') || (byte != 0 && std::strchr(allowed, byte));
        if (plain) {
            text += static_cast<char>(byte);
        } else {
            text += '%';
            text += hex[byte >> 4];
            text += hex[byte & 0xF];
        }
    }
    if (isDirectory && text.back() != '/')
        text += '/';
    return text;
}

} // namespace lmt

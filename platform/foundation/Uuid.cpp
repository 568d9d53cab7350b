/*
 * Creates random version-4 UUIDs and writes any UUID as upper-case hyphenated hex.
 */
#include "platform/foundation/Uuid.h"

#include <random>

namespace lmt {

Uuid Uuid::random() {
    // random_device reads the kernel's generator (getrandom) on Linux.
    static thread_local std::random_device device;
    Bytes bytes;
    for (size_t i = 0; i < bytes.size(); i += 4) {
        uint32_t word = device();
        for (size_t j = 0; j < 4; ++j)
            bytes[i + j] = uint8_t(word >> (8 * j));
    }
    // Keeps byte 6's low nibble and sets its high nibble to 4: 0xE7 becomes 0x47.
    bytes[6] = uint8_t((bytes[6] & 0x0F) | 0x40); // version 4
    bytes[8] = uint8_t((bytes[8] & 0x3F) | 0x80); // RFC 4122 variant
    return Uuid(bytes);
}

std::string Uuid::uuidString() const {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(36);
    for (size_t i = 0; i < bytes_.size(); ++i) {
        // Hyphens before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 grouping, 36 characters in all.
        if (i == 4 || i == 6 || i == 8 || i == 10)
            text += '-';
        text += digits[bytes_[i] >> 4];
        text += digits[bytes_[i] & 0x0F];
    }
    return text;
}

} // namespace lmt

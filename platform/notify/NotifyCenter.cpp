/*
 * Holds the process-wide notify center and the name check that every center uses. darwin() returns
 * the center given to setDarwin when there is one. Otherwise it makes a DBusNotifyCenter on its
 * first call and keeps it. Both paths hold darwinMutex, so concurrent first calls make only one
 * center. setDarwin(nullptr) brings the kept default back without making a new one.
 */
#include "platform/notify/NotifyCenter.h"

#include "platform/notify/DBusNotifyCenter.h"

#include <cstdint>
#include <mutex>

namespace lmt {
namespace {

std::mutex darwinMutex;
std::shared_ptr<NotifyCenter> replacement;
// Never destroyed: at exit the run loops it is attached to may already be gone.
std::shared_ptr<NotifyCenter>& sessionBusCenter = *new std::shared_ptr<NotifyCenter>;

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF, no NUL
// (the bus refuses all of these in a string).
bool isUtf8WithoutNul(std::string_view text) {
    // Walks one encoded character per step. For example the bytes C3 A9 give length 2 and point
    // 0x03, then (0x03 << 6) | 0x29 = 0xE9, which is at least 0x80 and is accepted.
    size_t i = 0;
    while (i < text.size()) {
        auto byte = static_cast<uint8_t>(text[i]);
        if (byte == 0)
            return false;
        if (byte < 0x80) {
            ++i;
            continue;
        }
        size_t length;
        uint32_t point;
        if ((byte & 0xE0) == 0xC0) {
            length = 2;
            point = byte & 0x1F;
        } else if ((byte & 0xF0) == 0xE0) {
            length = 3;
            point = byte & 0x0F;
        } else if ((byte & 0xF8) == 0xF0) {
            length = 4;
            point = byte & 0x07;
        } else {
            // A continuation byte (10xxxxxx) or any byte from F8 up cannot start a character.
            return false;
        }
        // A sequence cut off by the end of the text is refused.
        if (i + length > text.size())
            return false;
        for (size_t k = 1; k < length; ++k) {
            auto next = static_cast<uint8_t>(text[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            point = (point << 6) | (next & 0x3F);
        }
        // Indexed by length; entries 0 and 1 are unused. An overlong form such as C0 80 decodes to
        // 0, which is below 0x80 and is refused.
        static constexpr uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (point < smallest[length] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF))
            return false;
        i += length;
    }
    return true;
}

} // namespace

NotifyCenter::~NotifyCenter() = default;

bool NotifyCenter::isValidName(std::string_view name) {
    // The limit counts bytes, not characters: 512 bytes pass, 513 fail.
    if (name.empty() || name.size() > maxNameLength)
        return false;
    if (name.find_first_of("'\\") != std::string_view::npos)
        return false;
    return isUtf8WithoutNul(name);
}

std::shared_ptr<NotifyCenter> NotifyCenter::darwin() {
    std::lock_guard lock(darwinMutex);
    if (replacement)
        return replacement;
    // Created on first use only, under the lock. A later setDarwin does not destroy it.
    if (!sessionBusCenter)
        sessionBusCenter = std::make_shared<DBusNotifyCenter>();
    return sessionBusCenter;
}

void NotifyCenter::setDarwin(std::shared_ptr<NotifyCenter> center) {
    std::lock_guard lock(darwinMutex);
    replacement = std::move(center);
}

} // namespace lmt

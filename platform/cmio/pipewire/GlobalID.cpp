#include "platform/cmio/pipewire/GlobalID.h"

#include <cstdlib>

namespace lmt {

std::optional<uint32_t> parseGlobalID(const char* text) {
    if (!text || !*text)
        return std::nullopt;
    char* end = nullptr;
    unsigned long value = strtoul(text, &end, 10);
    if (*end || value > UINT32_MAX)
        return std::nullopt;
    return uint32_t(value);
}

} // namespace lmt

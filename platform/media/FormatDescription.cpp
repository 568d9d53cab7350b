/*
 * Builds format descriptions only for positive sizes, and renders four-character codes as text.
 */
#include "platform/media/FormatDescription.h"

#include <cstdio>

namespace lmt {

std::shared_ptr<const VideoFormatDescription>
VideoFormatDescription::make(FourCharCode codec, VideoDimensions dimensions) {
    if (dimensions.width <= 0 || dimensions.height <= 0)
        return nullptr;
    return std::shared_ptr<const VideoFormatDescription>(
        new VideoFormatDescription(codec, dimensions));
}

std::string fourCharCodeText(FourCharCode code) {
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        char c = char((code >> shift) & 0xFF);
        // Any byte outside printable ASCII prints the whole code as hex instead, e.g. 1 becomes
        // "0x00000001"; hex holds "0x", eight digits and the terminator.
        if (c < 0x20 || c > 0x7E) {
            char hex[11];
            std::snprintf(hex, sizeof(hex), "0x%08X", code);
            return hex;
        }
        text.push_back(c);
    }
    return text;
}

} // namespace lmt

// The stream size the extension bundle was built for: its Info.plist's
// "LMTExpectedStreamResolution", written as <width>x<height> in decimal.
#pragma once

#include "platform/media/FormatDescription.h"

#include <optional>
#include <string_view>

namespace lmt {

class Bundle;

class ExpectedStreamSize {
public:
    // None unless the text is two positive decimal numbers, each within a signed
    // 32-bit integer, joined by one lower-case "x".
    static std::optional<VideoDimensions> parse(std::string_view text);
    // Reads the bundle's value; a missing or malformed value stops the process
    // with "Failed to extract size".
    static VideoDimensions load(const Bundle& bundle);
};

} // namespace lmt

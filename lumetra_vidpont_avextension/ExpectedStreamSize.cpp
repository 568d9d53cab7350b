/*
 * Reads the stream size from the bundle's info dictionary and checks it: load fetches the string
 * and hands it to parse, which splits it at its only x and gives each side to parsePositive.
 */
#include "lumetra_vidpont_avextension/ExpectedStreamSize.h"

#include "platform/foundation/Bundle.h"
#include "platform/foundation/SystemLog.h"

#include <charconv>
#include <cstdint>

namespace lmt {
namespace {

std::optional<int32_t> parsePositive(std::string_view text) {
    if (text.empty())
        return std::nullopt;
    // from_chars takes a leading minus but no plus sign or spaces, as wanted here.
    int32_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Trailing text or a value below 1 fails, so -5 parses but is rejected, and 12a stops early.
    if (error != std::errc() || end != text.data() + text.size() || value < 1)
        return std::nullopt;
    return value;
}

} // namespace

std::optional<VideoDimensions> ExpectedStreamSize::parse(std::string_view text) {
    size_t separator = text.find('x');
    // A second x anywhere rejects the text, so 1920x1080x2 gives none, while 1920x1080 splits into
    // 1920 and 1080.
    if (separator == std::string_view::npos ||
        text.find('x', separator + 1) != std::string_view::npos)
        return std::nullopt;
    auto width = parsePositive(text.substr(0, separator));
    auto height = parsePositive(text.substr(separator + 1));
    if (!width || !height)
        return std::nullopt;
    return VideoDimensions{*width, *height};
}

VideoDimensions ExpectedStreamSize::load(const Bundle& bundle) {
    auto info = bundle.infoDictionary();
    auto text = info ? info->string("LMTExpectedStreamResolution") : std::nullopt;
    auto size = text ? parse(*text) : std::nullopt;
    if (!size)
        fatalError("Failed to extract size");
    return *size;
}

} // namespace lmt

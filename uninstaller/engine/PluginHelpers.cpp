/*
 * Reads a plug-in bundle's Info.plist into a PluginVersion. A whole-decimal build number and a
 * short version string are required. An optional resolution such as "1920x1080" becomes a frame
 * size.
 */
#include "uninstaller/engine/PluginHelpers.h"

#include "platform/foundation/PropertyList.h"
#include "uninstaller/engine/DecimalInteger.h"

#include <string>
#include <vector>

namespace lmt {
namespace {

// Splits at every 'x' and keeps empty pieces: "1920x1080" gives {"1920", "1080"}, "x" gives {"",
// ""}, and text without 'x' gives itself.
std::vector<std::string> splitAtLowercaseX(const std::string& text) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t at = text.find('x', start);
        // When no 'x' is found, at - start is huge, so substr takes the rest of the text.
        parts.push_back(text.substr(start, at - start));
        if (at == std::string::npos)
            return parts;
        start = at + 1;
    }
}

std::optional<FrameSize> frameSize(const std::string& text) {
    auto parts = splitAtLowercaseX(text);
    // Needs exactly one 'x'; "1x2x3" fails, and so does "1920X1080", whose capital X does not
    // split.
    if (parts.size() != 2)
        return std::nullopt;
    auto width = parseDecimalInteger(parts[0]);
    auto height = parseDecimalInteger(parts[1]);
    if (!width || !height)
        return std::nullopt;
    return FrameSize{static_cast<double>(*width), static_cast<double>(*height)};
}

} // namespace

std::optional<PluginVersion> PluginHelpers::pluginVersion(const std::filesystem::path& plugin) {
    auto info = PropertyList::readFile(plugin / "Contents" / "Info.plist");
    if (!info || !info->isDictionary())
        return std::nullopt;
    auto build = info->string("CFBundleVersion");
    auto buildNumber = build ? parseDecimalInteger(*build) : std::nullopt;
    if (!buildNumber)
        return std::nullopt;
    auto versionString = info->string("CFBundleShortVersionString");
    if (!versionString)
        return std::nullopt;
    PluginVersion version{*versionString, *buildNumber, std::nullopt};
    // A bad resolution only leaves the size empty; it does not fail the version.
    if (auto resolution = info->string("LMTExpectedStreamResolution"))
        version.expectedFrameSize = frameSize(*resolution);
    return version;
}

} // namespace lmt

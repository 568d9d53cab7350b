/*
 * Builds the description of the camera extension bundled under the program's
 * Contents/Library/SystemExtensions. It reads two Info.plist keys: the notification prefix, which
 * must be non-empty, and a "WIDTHxHEIGHT" stream size. Each failure is turned into a one-line
 * error. The sink node names come from the fixed stream identifiers shared with the extension.
 */
#include "tools/host_app/CarriedExtension.h"

#include "lumetra_vidpont_avextension/ModernPluginCommunication.h"
#include "platform/foundation/Bundle.h"

#include <charconv>

namespace lmt::host {
namespace {

// The whole text must be a positive number that fits int32_t: "0", "-3", "12a", "" and "+5" are
// all refused.
std::optional<int32_t> positiveNumber(std::string_view text) {
    int32_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value <= 0)
        return std::nullopt;
    return value;
}

} // namespace

std::optional<CarriedExtension> CarriedExtension::load(std::string& error) {
    return loadFrom(Bundle::main().contentsPath() / "Library/SystemExtensions" /
                        "lumetra.vidpont.avextension.systemextension",
                    error);
}

std::optional<CarriedExtension> CarriedExtension::loadFrom(const std::filesystem::path& bundlePath,
                                                           std::string& error) {
    auto bundle = Bundle::atPath(bundlePath);
    if (!bundle) {
        error = "the camera extension is missing from " + bundlePath.string();
        return std::nullopt;
    }
    auto prefix = bundle->infoString("LMTIPCPrefix");
    if (!prefix || prefix->empty()) {
        error = "the camera extension's Info.plist has no LMTIPCPrefix";
        return std::nullopt;
    }
    std::string resolution = bundle->infoString("LMTExpectedStreamResolution").value_or("");
    // "1920x1080" splits into "1920" and "1080". Without an 'x', width gets the whole text and
    // height is none. A missing key reads as "", which fails as well.
    auto x = resolution.find('x');
    auto width = positiveNumber(std::string_view(resolution).substr(0, x));
    auto height = x == std::string::npos
                      ? std::nullopt
                      : positiveNumber(std::string_view(resolution).substr(x + 1));
    if (!width || !height) {
        error = "the camera extension's Info.plist has no valid LMTExpectedStreamResolution";
        return std::nullopt;
    }
    return CarriedExtension{bundlePath, *prefix, {*width, *height}};
}

std::string CarriedExtension::notificationName(const std::string& localName) const {
    return ipcPrefix + "." + localName;
}

std::string CarriedExtension::frameSinkNodeName() {
    return ExtensionCommunicationHelpers::sinkStreamIdentifier.uuidString();
}

std::string CarriedExtension::fallbackSinkNodeName() {
    return ExtensionCommunicationHelpers::fallbackFrameSinkStreamIdentifier.uuidString();
}

} // namespace lmt::host

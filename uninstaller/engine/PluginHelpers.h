// Reads the version of an installed DAL plug-in. Stateless; any thread.
#pragma once

#include "uninstaller/engine/PluginVersion.h"

#include <filesystem>
#include <optional>

namespace lmt {

class PluginHelpers {
public:
    // The version in <plugin>/Contents/Info.plist (XML or binary); none when the
    // file cannot be read or parsed, or CFBundleVersion is not a whole decimal
    // integer, or CFBundleShortVersionString is not a string. A missing or
    // malformed LMTExpectedStreamResolution only leaves the size out.
    static std::optional<PluginVersion> pluginVersion(const std::filesystem::path& plugin);
};

} // namespace lmt

// The version of a DAL plug-in bundle, as its Info.plist states it. Plain value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace lmt {

struct FrameSize {
    double width = 0;
    double height = 0;
    bool operator==(const FrameSize&) const = default;
};

struct PluginVersion {
    std::string versionString;                  // CFBundleShortVersionString
    int64_t buildNumber = 0;                    // CFBundleVersion
    std::optional<FrameSize> expectedFrameSize; // LMTExpectedStreamResolution

    // Equal strings, equal build numbers, and sizes both absent or both equal.
    bool operator==(const PluginVersion&) const = default;
};

} // namespace lmt

// A snapshot of one running application, in the manner of a running
// application of the platform's workspace. Plain value; any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>

namespace lmt {

struct RunningApplication {
    pid_t processIdentifier = 0;
    std::optional<std::string> bundleIdentifier;
    // CFBundleDisplayName or CFBundleName of a bundle; the known name of a
    // camera program; none when neither is there.
    std::optional<std::string> localizedName;
    std::optional<std::filesystem::path> bundleURL;
    std::optional<std::filesystem::path> executableURL;
    std::optional<std::filesystem::path> icon; // an image file

    bool operator==(const RunningApplication&) const = default;
};

} // namespace lmt

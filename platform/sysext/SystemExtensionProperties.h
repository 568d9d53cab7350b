// One record of a properties request: an extension known to the
// system-extension service and its state. Plain value.
#pragma once

#include <filesystem>
#include <string>

namespace lmt {

struct SystemExtensionProperties {
    std::string bundleIdentifier;
    std::string bundleVersion;      // CFBundleVersion, empty when absent
    std::string bundleShortVersion; // CFBundleShortVersionString, empty when absent
    std::filesystem::path url;      // the service's copy of the extension bundle
    bool isEnabled = false;
    bool isAwaitingUserApproval = false;
    bool isUninstalling = false;

    bool operator==(const SystemExtensionProperties&) const = default;
};

} // namespace lmt

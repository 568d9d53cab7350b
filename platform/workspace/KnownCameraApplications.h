// Linux video programs that use cameras, known by their process names and
// mapped to the bundle identifiers their macOS counterparts carry, so that a
// question about "com.obsproject.obs-studio" finds OBS running here.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace lmt {

struct KnownCameraApplication {
    std::string bundleIdentifier;
    std::string localizedName;
    std::vector<std::string> processNames; // as /proc/<pid>/comm shows them
    std::vector<std::string> iconNames;    // freedesktop icon names, best first
};

class KnownCameraApplications {
public:
    static const std::vector<KnownCameraApplication>& all();
    static const KnownCameraApplication* forProcessName(const std::string& name);
};

} // namespace lmt

/*
 * Holds a fixed table of camera-using programs, each mapping process names to a bundle identifier,
 * display name and icon names. A lookup scans the table by process name.
 */
#include "platform/workspace/KnownCameraApplications.h"

#include <algorithm>

namespace lmt {

const std::vector<KnownCameraApplication>& KnownCameraApplications::all() {
    // A function-local static, built once on first use; its initialisation is thread-safe under
    // C++11.
    static const std::vector<KnownCameraApplication> table{
        {"com.microsoft.teams",
         "Microsoft Teams",
         {"teams", "teams-insiders", "teams-for-linux"},
         {"teams", "teams-for-linux"}},
        {"com.skype.skype", "Skype", {"skypeforlinux"}, {"skypeforlinux"}},
        {"com.obsproject.obs-studio", "OBS Studio", {"obs"}, {"com.obsproject.Studio", "obs"}},
        {"us.zoom.xos", "zoom.us", {"zoom"}, {"Zoom", "zoom"}},
    };
    return table;
}

const KnownCameraApplication* KnownCameraApplications::forProcessName(const std::string& name) {
    for (const auto& application : all()) {
        const auto& names = application.processNames;
        // Matching is exact and case-sensitive. The first entry in table order wins, and the
        // result is nullptr when none matches.
        if (std::find(names.begin(), names.end(), name) != names.end())
            return &application;
    }
    return nullptr;
}

} // namespace lmt

/*
 * Converts raw exit statuses to the extension-removal mode's cases and gives each case its log
 * name.
 */
#include "uninstaller/engine/ExtensionUninstallModeExitCode.h"

namespace lmt {

std::optional<ExtensionUninstallModeExitCode> extensionUninstallModeExitCode(int32_t raw) {
    // The bounds match the four enumerators; e.g. -1 or 4 give no case.
    if (raw < 0 || raw > 3)
        return std::nullopt;
    return static_cast<ExtensionUninstallModeExitCode>(raw);
}

std::string_view caseName(ExtensionUninstallModeExitCode code) {
    switch (code) {
    case ExtensionUninstallModeExitCode::success:
        return "success";
    case ExtensionUninstallModeExitCode::notInApplicationsFolder:
        return "notInApplicationsFolder";
    case ExtensionUninstallModeExitCode::failed:
        return "failed";
    case ExtensionUninstallModeExitCode::cancelled:
        return "cancelled";
    }
    // Reached only by a value outside the enumerators.
    return "";
}

} // namespace lmt

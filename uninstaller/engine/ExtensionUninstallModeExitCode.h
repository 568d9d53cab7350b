// The exit codes of the host application's extension-removal mode (started with
// the single argument "--removeExtension"). Any other status has no case.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace lmt {

enum class ExtensionUninstallModeExitCode : int32_t {
    success = 0,
    notInApplicationsFolder = 1,
    failed = 2,
    cancelled = 3,
};

// The case for a raw status; none outside 0 to 3.
std::optional<ExtensionUninstallModeExitCode> extensionUninstallModeExitCode(int32_t raw);
// The case's name as log lines write it, for instance "success".
std::string_view caseName(ExtensionUninstallModeExitCode code);

} // namespace lmt

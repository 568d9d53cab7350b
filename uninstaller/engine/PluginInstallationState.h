// How the legacy DAL plug-in is installed. This system produces only
// notInstalled, requiresRemoval, requiresUpdate and installed.
#pragma once

namespace lmt {

enum class PluginInstallationState {
    unknown,
    notInApplicationsFolder,
    notInstalled,
    requiresRemoval,
    requiresUpdate,
    requiresUserApproval,
    requiresReboot,
    installed,
};

} // namespace lmt

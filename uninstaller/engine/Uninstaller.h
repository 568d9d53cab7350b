// The uninstall engine: finds the installed pieces of the product, tells which
// running applications must quit first, and removes a list of pieces: the
// camera system extension first (through the host application's removal mode
// or the system-extension service), then files and folders with the user's
// rights, then what is left with administrator rights.
//
// One per process, made by the application delegate with make() and shared
// with the screens. Main thread only: every operation is called there and calls
// back there. uninstall() blocks the main thread while it waits for the host
// application's removal mode and for each administrator removal.
#pragma once

#include "platform/workspace/Workspace.h"
#include "uninstaller/engine/LegacyDALPluginInstallationManager.h"
#include "uninstaller/engine/ModernExtensionUninstaller.h"
#include "uninstaller/engine/UninstallResult.h"
#include "uninstaller/engine/UninstallableItem.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace lmt {

class Uninstaller : public std::enable_shared_from_this<Uninstaller> {
public:
    using UninstallError = lmt::UninstallError;
    using ItemsCompletion = std::function<void(UninstallableItems)>;
    using UninstallCompletion = std::function<void(UninstallResult)>;

    static constexpr const char* hostAppBundleIdentifier = "lumetra.vidpont";
    static constexpr const char* extensionSettingsFolderName = "lumetra.vidpont.avextension";
    static constexpr const char* uninstallAuthorizationRight = "lumetra.vidpont-uninstaller";
    static constexpr int64_t minimumExtensionRemovalModeBuild = 398;
    static constexpr const char* extensionRemovalModeArgument = "--removeExtension";

    // The bundle identifiers of applications that must quit before a removal, in
    // order; the last one is the host application.
    static const std::vector<std::string>& clashingAppIds();

    // An engine on the shared workspace.
    static std::shared_ptr<Uninstaller> make();
    // An engine on the given workspace, which must outlive it.
    static std::shared_ptr<Uninstaller> make(Workspace& workspace);

    // Builds the list of pieces present, in the order host application,
    // [system extension,] host settings, DAL plug-in, extension settings (the
    // system extension first when the host application is not listed). Calls
    // `completion` once on the main thread, always after this call returned.
    void collectItemsToUninstall(ItemsCompletion completion);

    // Removes the items and calls `completion` once with the outcome, after
    // setting ignoreClashingApps back to false.
    void uninstall(UninstallableItems items, UninstallCompletion completion);

    // The running applications of clashingAppIds, identifier by identifier.
    std::vector<RunningApplication> runningClashingApps() const;

    // True while a removal runs: the caller sets it just before uninstall().
    bool ignoreClashingApps() const { return ignoreClashingApps_; }
    void setIgnoreClashingApps(bool ignore) { ignoreClashingApps_ = ignore; }

    LegacyDALPluginInstallationManager& pluginManager() { return *pluginManager_; }
    ModernExtensionUninstaller& systemExtensionManager() { return *systemExtensionManager_; }

private:
    explicit Uninstaller(Workspace& workspace);

    std::shared_ptr<const UninstallableItem> makeItem(std::optional<std::filesystem::path> url,
                                                      const char* titleKey,
                                                      std::optional<std::filesystem::path> icon,
                                                      bool isSystemExtension = false,
                                                      std::optional<Bundle> appBundle = {}) const;
    void runExtensionRemovalMode(const std::filesystem::path& executable,
                                 const UninstallableItems& items,
                                 const UninstallCompletion& finish);
    void removeFiles(const UninstallableItems& items, const UninstallCompletion& finish);

    Workspace& workspace_;
    bool ignoreClashingApps_ = false;
    std::shared_ptr<LegacyDALPluginInstallationManager> pluginManager_;
    std::shared_ptr<ModernExtensionUninstaller> systemExtensionManager_;
};

} // namespace lmt

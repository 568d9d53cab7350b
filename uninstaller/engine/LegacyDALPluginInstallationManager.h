// Knows where the legacy DAL plug-in is installed for all users, reads the
// installed copy's version, and keeps a classification of the installation
// that it refreshes whenever the application becomes active.
//
// Created once by the Uninstaller (make()), which owns it. Main thread only:
// creation, the becoming-active refresh (delivered on the main queue) and every
// read. The installed location is computed on first use and then fixed.
#pragma once

#include "platform/foundation/NotificationCenter.h"
#include "uninstaller/engine/PluginInstaller.h"
#include "uninstaller/engine/PluginVersion.h"

#include <filesystem>
#include <memory>
#include <optional>

namespace lmt {

class LegacyDALPluginInstallationManager
    : public PluginInstallerDefaultObserverImplementation,
      public std::enable_shared_from_this<LegacyDALPluginInstallationManager> {
public:
    static constexpr const char* pluginName = "Lumetra Skellar DAL Plugin.plugin";
    static constexpr const char* pluginInstallerFileName = "Lumetra Skellar DAL Plugin.pkg";
    static constexpr const char* pluginRemoverFileName = "Lumetra Skellar Plugin Upgrader.app";

    // Computes the state once (without notifying) and registers for the
    // application-did-become-active notification.
    static std::shared_ptr<LegacyDALPluginInstallationManager> make();
    ~LegacyDALPluginInstallationManager() override;

    // <local Library>/CoreMediaIO/Plug-Ins/DAL/<pluginName>. A local Library
    // folder that cannot be looked up is the one the system root would have:
    // the location never lies outside the root.
    const std::filesystem::path& pluginInstallationUrl();
    // The plug-in this program would install: its bundle's PlugIns folder.
    const std::filesystem::path& packagedPluginUrl() const { return packagedPluginUrl_; }
    const PluginVersion& packagedPluginVersion() const { return packagedPluginVersion_; }

    PluginInstallationState installationState() const { return installationState_; }
    const std::optional<PluginVersion>& installedPluginVersion() const {
        return installedPluginVersion_;
    }

    // Recomputes the state; with `notify`, a changed state goes to every observer.
    void updateInstallationState(bool notify);

    // Registers an observer of state changes, kept while the token lives.
    std::shared_ptr<PluginInstallationStateObserverToken>
    addInstallationStateObserver(Observer observer);

private:
    LegacyDALPluginInstallationManager();

    std::optional<NotificationCenter::ObserverToken> applicationBecameActiveObserver_;
    PluginVersion packagedPluginVersion_;
    std::filesystem::path packagedPluginUrl_;
    std::optional<PluginVersion> installedPluginVersion_;
    PluginInstallationState installationState_ = PluginInstallationState::notInstalled;
    std::optional<std::filesystem::path> pluginInstallationUrl_;
};

} // namespace lmt

/*
 * make() computes the first state silently, then subscribes to the application-became-active
 * notification, whose handler hops to the main queue and recomputes with notification.
 * updateInstallationState checks whether the install location is reachable, reads the installed
 * version through PluginHelpers and classifies it. Observers, kept by the inherited table, hear
 * only real changes. The install location is computed on first use and cached, and the destructor
 * removes the notification observer.
 */
#include "uninstaller/engine/LegacyDALPluginInstallationManager.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/ApplicationNotifications.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/FileSystemDomains.h"
#include "platform/foundation/OperatingSystemVersion.h"
#include "uninstaller/engine/PluginHelpers.h"

namespace lmt {

std::shared_ptr<LegacyDALPluginInstallationManager> LegacyDALPluginInstallationManager::make() {
    std::shared_ptr<LegacyDALPluginInstallationManager> manager(
        new LegacyDALPluginInstallationManager());
    // Runs before any observer can exist, so it does not notify.
    manager->updateInstallationState(false);
    // The handler holds only a weak pointer, so it does not keep the manager alive; a manager
    // already gone turns the refresh into nothing.
    std::weak_ptr<LegacyDALPluginInstallationManager> weakManager = manager;
    // Delivered on the main queue, whichever thread posts.
    manager->applicationBecameActiveObserver_ = NotificationCenter::defaultCenter().addObserver(
        applicationDidBecomeActiveNotification, [weakManager](const Notification&) {
            DispatchQueue::main()->async([weakManager] {
                if (auto manager = weakManager.lock())
                    manager->updateInstallationState(true);
            });
        });
    return manager;
}

LegacyDALPluginInstallationManager::LegacyDALPluginInstallationManager()
    : packagedPluginVersion_{"", 0, std::nullopt},
      packagedPluginUrl_(Bundle::main().builtInPlugInsPath() / pluginName) {}

LegacyDALPluginInstallationManager::~LegacyDALPluginInstallationManager() {
    if (applicationBecameActiveObserver_)
        NotificationCenter::defaultCenter().removeObserver(*applicationBecameActiveObserver_);
}

const std::filesystem::path& LegacyDALPluginInstallationManager::pluginInstallationUrl() {
    if (!pluginInstallationUrl_) {
        // A system root without a Library folder (or no root at all) holds no
        // plug-in: the lookup stays below the root, and finds nothing there.
        std::filesystem::path library =
            FileManager::libraryFolder(Domain::local)
                .value_or(FileSystemDomains::libraryFolder(Domain::local));
        pluginInstallationUrl_ = library / "CoreMediaIO" / "Plug-Ins" / "DAL" / pluginName;
    }
    return *pluginInstallationUrl_;
}

void LegacyDALPluginInstallationManager::updateInstallationState(bool notify) {
    DispatchQueue::main()->assertCurrent();
    PluginInstallationState previous = installationState_;
    PluginInstallationState next;
    if (!FileManager::isReachable(pluginInstallationUrl())) {
        next = PluginInstallationState::notInstalled;
    } else {
        installedPluginVersion_ = PluginHelpers::pluginVersion(pluginInstallationUrl());
        // From 12.3 on, any reachable plug-in needs removal, whether or not its version can be
        // read.
        if (OperatingSystemVersion::isAtLeast(12, 3)) {
            next = PluginInstallationState::requiresRemoval;
        } else if (!installedPluginVersion_) {
            next = PluginInstallationState::notInstalled;
        } else if (installedPluginVersion_->buildNumber == packagedPluginVersion_.buildNumber &&
                   installedPluginVersion_->expectedFrameSize ==
                       packagedPluginVersion_.expectedFrameSize) {
            next = PluginInstallationState::installed;
        } else {
            next = PluginInstallationState::requiresUpdate;
        }
    }
    installationState_ = next;
    // A refresh that keeps the same state, e.g. requiresRemoval twice, notifies no one.
    if (notify && next != previous)
        notifyInstallationStateObservers(next);
}

std::shared_ptr<PluginInstallationStateObserverToken>
LegacyDALPluginInstallationManager::addInstallationStateObserver(Observer observer) {
    // The token gets a weak pointer, so it can find this manager later without owning it.
    return PluginInstallerDefaultObserverImplementation::addInstallationStateObserver(
        weak_from_this(), std::move(observer));
}

} // namespace lmt

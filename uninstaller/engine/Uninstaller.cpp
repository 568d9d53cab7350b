/*
 * Finds and removes the product's pieces. collectItemsToUninstall checks fixed locations and, from
 * 12.3, asks the extension manager whether the system extension is installed before calling back.
 * uninstall removes the system extension first, through the host application's removal mode
 * (judged by its exit code) or through the extension manager. If that fails, it ends with a
 * failure before any file is touched. removeFiles then obtains authorization, deletes what it can
 * with user rights and retries the rest through an administrator removal tool. Every route ends in
 * one finish wrapper that clears ignoreClashingApps before the caller's completion runs.
 */
#include "uninstaller/engine/Uninstaller.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/OperatingSystemVersion.h"
#include "platform/foundation/SystemLog.h"
#include "platform/foundation/Task.h"
#include "platform/security/Authorization.h"
#include "shared/KXPrivilegedTask.h"
#include "uninstaller/engine/DecimalInteger.h"
#include "uninstaller/engine/ExtensionUninstallModeExitCode.h"

#include <algorithm>

namespace lmt {
namespace fs = std::filesystem;
namespace {

// Title keys for the items, looked up in the main bundle's "Localized" table when each item is
// made.
constexpr const char* appTitleKey = "UninstallAppTitle";
constexpr const char* settingsTitleKey = "UninstallSettingsTitle";
constexpr const char* pluginTitleKey = "UninstallPluginTitle";
constexpr const char* extensionSettingsTitleKey = "UninstallSystemExtensionSettingsTitle";
constexpr const char* extensionTitleKey = "UninstallSystemExtensionTitle";
// Run as "-r <absolute path>" once for each item that user rights could not remove.
constexpr const char* removalTool = "/bin/rm";
// interaction allowed, extend rights, pre-authorize
constexpr AuthorizationFlags removalRightFlags = AuthorizationFlag::interactionAllowed |
                                                 AuthorizationFlag::extendRights |
                                                 AuthorizationFlag::preAuthorize;

std::string localized(const char* key) {
    return Bundle::main().localizedString(key, "Localized");
}

// Presence means reachable to FileManager; it decides both whether an item is listed and, after
// removal, whether anything is left.
bool isPresent(const fs::path& url) {
    return FileManager::isReachable(url);
}

std::optional<fs::path> settingsIcon() {
    return Bundle::main().resourceNamed("Settings.png");
}

// The host application's executable when its build has the removal mode
// (a whole decimal CFBundleVersion of at least 398).
std::optional<fs::path> removalModeExecutable(const UninstallableItem& item) {
    // Any missing piece yields none, so uninstall falls back to the extension manager or, below
    // 12.3, fails.
    const auto& bundle = item.appBundle();
    if (!bundle)
        return std::nullopt;
    auto executable = bundle->executablePath();
    auto info = bundle->infoDictionary();
    if (!executable || !info)
        return std::nullopt;
    auto build = info->string("CFBundleVersion");
    if (!build || build->empty())
        return std::nullopt;
    // For example, build "412" parses to 412 and passes, while "397" parses but falls below 398
    // and gives none.
    auto number = parseDecimalInteger(*build);
    if (!number || *number < Uninstaller::minimumExtensionRemovalModeBuild)
        return std::nullopt;
    return executable;
}

// The path as one argument for the removal tool: absolute, so it can never
// read as an option, and without trailing slashes, so a link is removed itself
// and never followed into its target.
std::string removalArgument(const fs::path& url) {
    std::string path = fs::absolute(url).string();
    // For example "/Library/X.plugin//" becomes "/Library/X.plugin"; a lone "/" is kept because
    // the loop stops at one character.
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

} // namespace

const std::vector<std::string>& Uninstaller::clashingAppIds() {
    // runningClashingApps reports matches in this order.
    static const std::vector<std::string> identifiers{
        "com.microsoft.teams",        "com.skype.skype", "com.obsproject.obs-studio",
        "com.apple.QuickTimePlayerX", "us.zoom.xos",     hostAppBundleIdentifier};
    return identifiers;
}

std::shared_ptr<Uninstaller> Uninstaller::make() {
    return make(Workspace::shared());
}

std::shared_ptr<Uninstaller> Uninstaller::make(Workspace& workspace) {
    // Plain new because the constructor is private; shared ownership is needed because the
    // operations call shared_from_this.
    return std::shared_ptr<Uninstaller>(new Uninstaller(workspace));
}

Uninstaller::Uninstaller(Workspace& workspace)
    : workspace_(workspace), pluginManager_(LegacyDALPluginInstallationManager::make()),
      systemExtensionManager_(ModernExtensionUninstaller::make()) {}

std::shared_ptr<const UninstallableItem>
Uninstaller::makeItem(std::optional<fs::path> url, const char* titleKey,
                      std::optional<fs::path> icon, bool isSystemExtension,
                      std::optional<Bundle> appBundle) const {
    // Only Uninstaller can reach the item constructor, as its friend; the title is localized once,
    // here.
    return std::shared_ptr<const UninstallableItem>(
        new UninstallableItem(std::move(url), localized(titleKey), std::move(icon),
                              isSystemExtension, std::move(appBundle)));
}

void Uninstaller::collectItemsToUninstall(ItemsCompletion completion) {
    UninstallableItems items;
    // Kept so the asynchronous extension check can place the extension after the host item and
    // hand it the host bundle.
    std::shared_ptr<const UninstallableItem> hostItem;
    std::optional<Bundle> hostBundle;

    if (auto application = workspace_.urlForApplication(hostAppBundleIdentifier)) {
        std::string folderName = application->parent_path().filename().string();
        // Only an application directly inside a folder named Applications or Downloads is listed,
        // e.g. /Applications/X.app but not /opt/Tools/X.app. In the second case the extension item
        // gets no host bundle, so the removal mode is never used.
        if (folderName == "Applications" || folderName == "Downloads") {
            hostItem = makeItem(*application, appTitleKey, workspace_.iconForFile(*application));
            items.push_back(hostItem);
            hostBundle = Bundle::atPath(*application);
        }
    }
    if (auto library = FileManager::libraryFolder(Domain::user)) {
        // Each settings folder is the container named after its identifier in the user's
        // Library/Containers.
        fs::path settings = *library / "Containers" / hostAppBundleIdentifier;
        if (isPresent(settings))
            items.push_back(makeItem(settings, settingsTitleKey, settingsIcon()));
    }
    const fs::path& plugin = pluginManager_->pluginInstallationUrl();
    if (isPresent(plugin))
        items.push_back(makeItem(plugin, pluginTitleKey,
                                 workspace_.iconForFileType(Workspace::pluginBundleType)));
    if (auto library = FileManager::libraryFolder(Domain::user)) {
        fs::path settings = *library / "Containers" / extensionSettingsFolderName;
        if (isPresent(settings))
            items.push_back(makeItem(settings, extensionSettingsTitleKey, settingsIcon()));
    }

    // Below 12.3 the extension is not queried, but the completion is still posted to the main
    // queue so it runs after this call returns.
    if (!OperatingSystemVersion::isAtLeast(12, 3)) {
        DispatchQueue::main()->async(
            [completion = std::move(completion), items = std::move(items)] { completion(items); });
        return;
    }
    // Keeps the engine alive until the extension manager answers.
    auto self = shared_from_this();
    // Mutable because the extension is inserted into the lambda's own copy of items.
    systemExtensionManager_->isInstalled([self, items, hostItem, hostBundle,
                                          completion =
                                              std::move(completion)](bool installed) mutable {
        if (installed) {
            auto extension = self->makeItem(
                std::nullopt, extensionTitleKey,
                self->workspace_.iconForFileType(Workspace::pluginBundleType), true, hostBundle);
            // Right after the host application, which is always first when listed.
            auto host = std::find(items.begin(), items.end(), hostItem);
            // Example: with [host, settings, plug-in] the extension lands at index 1; with no host
            // item, hostItem is null and it goes first.
            items.insert(hostItem && host != items.end() ? host + 1 : items.begin(), extension);
        }
        completion(items);
    });
}

std::vector<RunningApplication> Uninstaller::runningClashingApps() const {
    // One look at the running applications, then identifier by identifier.
    std::vector<RunningApplication> running = workspace_.runningApplications();
    std::vector<RunningApplication> clashing;
    for (const auto& identifier : clashingAppIds()) {
        for (const auto& application : running) {
            // An application with no bundle identifier compares unequal to every identifier and is
            // never reported.
            if (application.bundleIdentifier == identifier)
                clashing.push_back(application);
        }
    }
    return clashing;
}

void Uninstaller::uninstall(UninstallableItems items, UninstallCompletion completion) {
    auto self = shared_from_this();
    // Every exit of uninstall goes through finish, so ignoreClashingApps is cleared before the
    // caller sees the outcome.
    UninstallCompletion finish = [self,
                                  completion = std::move(completion)](UninstallResult result) {
        self->ignoreClashingApps_ = false;
        completion(std::move(result));
    };

    // Only the first system-extension item counts; its host bundle decides the route.
    auto extension = std::find_if(items.begin(), items.end(),
                                  [](const auto& item) { return item->isSystemExtension(); });
    if (extension == items.end()) {
        removeFiles(items, finish);
        return;
    }
    // The removal mode is tried first whenever the host build qualifies, on any system version.
    if (auto executable = removalModeExecutable(**extension)) {
        runExtensionRemovalMode(*executable, items, finish);
        return;
    }
    // With no removal mode and no extension service, the whole list is reported as not removed and
    // no file is deleted.
    if (!OperatingSystemVersion::isAtLeast(12, 3)) {
        finish(UninstallResult::failure(UninstallError::deletionFailed(items)));
        return;
    }
    // Files are deleted only after the extension manager confirms removal; a refusal reports every
    // item, files included, as not removed.
    systemExtensionManager_->uninstall([self, items, finish](bool removed) {
        if (removed)
            self->removeFiles(items, finish);
        else
            finish(UninstallResult::failure(UninstallError::deletionFailed(items)));
    });
}

void Uninstaller::runExtensionRemovalMode(const fs::path& executable,
                                          const UninstallableItems& items,
                                          const UninstallCompletion& finish) {
    // The executable runs with the removal-mode argument, and the main thread blocks until it
    // exits.
    Task task(executable, {extensionRemovalModeArgument});
    if (std::error_code error = task.launch()) {
        SystemLog::write("Running the host app in extension removal app failed: " +
                         error.message());
        finish(UninstallResult::failure(UninstallError::deletionFailed(items)));
        return;
    }
    task.waitUntilExit();
    // A program ended by a signal exited with no code of its own.
    std::optional<ExtensionUninstallModeExitCode> code;
    if (task.terminationReason() == Task::TerminationReason::exit)
        code = extensionUninstallModeExitCode(task.terminationStatus());
    // Both a signal and an exit status that extensionUninstallModeExitCode does not map end here
    // as a failure for every item.
    if (!code) {
        SystemLog::write("Got an unknown exit code from the app-hosted extension removal "
                         "process, which means it *wasn't* a success.");
        finish(UninstallResult::failure(UninstallError::deletionFailed(items)));
        return;
    }
    SystemLog::write("Uninstall got return code " + std::string(caseName(*code)));
    switch (*code) {
    // Only this outcome goes on to delete the files.
    case ExtensionUninstallModeExitCode::success:
        removeFiles(items, finish);
        return;
    // A cancellation carries no items instead of being reported as a failed deletion.
    case ExtensionUninstallModeExitCode::cancelled:
        finish(UninstallResult::failure(UninstallError::cancelled()));
        return;
    // Both leave every file in place and report every item as not removed.
    case ExtensionUninstallModeExitCode::notInApplicationsFolder:
    case ExtensionUninstallModeExitCode::failed:
        finish(UninstallResult::failure(UninstallError::deletionFailed(items)));
        return;
    }
}

void Uninstaller::removeFiles(const UninstallableItems& items, const UninstallCompletion& finish) {
    // An empty list succeeds at once without asking for authorization.
    if (items.empty()) {
        finish(UninstallResult::success());
        return;
    }
    // The user is asked here, before anything is deleted.
    Authorization authorization;
    if (authorization.obtainWithRight(uninstallAuthorizationRight, removalRightFlags) !=
            AuthorizationStatus::success ||
        !authorization.authorizationRef()) {
        finish(UninstallResult::failure(UninstallError::deletionFailed(items)));
        return;
    }

    UninstallableItems needAdministrator;
    for (const auto& item : items) {
        // Items without a path, such as the system extension, and items already gone are skipped.
        if (!item->url() || !isPresent(*item->url()))
            continue;
        // Items that user-rights removal could not delete are retried with administrator rights.
        if (FileManager::removeItem(*item->url()))
            needAdministrator.push_back(item);
    }
    // Each privileged removal runs to its end in turn, blocking the main thread; its own result is
    // not checked, and presence afterwards decides the outcome.
    for (const auto& item : needAdministrator) {
        auto task = KXPrivilegedTask::make(removalTool, {"-r", removalArgument(*item->url())});
        task->launchWithAuthorization(authorization.authorizationRef());
        task->waitUntilExit();
    }
    // Example: if the plug-in survives both removals it is still present, so the failure lists the
    // items that needed administrator rights.
    bool anyLeft = std::any_of(items.begin(), items.end(), [](const auto& item) {
        return item->url() && isPresent(*item->url());
    });
    if (anyLeft)
        finish(UninstallResult::failure(UninstallError::deletionFailed(needAdministrator)));
    else
        finish(UninstallResult::success());
    // Credentials are dropped only after finish returns, so the completion runs while the
    // authorization is still held.
    authorization.invalidateCredentials();
}

} // namespace lmt

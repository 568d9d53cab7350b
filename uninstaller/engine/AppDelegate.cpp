/*
 * Runs the uninstaller's launch. On system 12.3 or later, unless the SkipAppLocationCheck default
 * is set, a bundle outside the local Applications folder gets an alert that either quits or opens
 * the bundled installer and then quits. Otherwise it shows the two-step setup assistant (welcome,
 * complete). The assistant window gets a Help shortcut that opens the help address, and the
 * assistant's view controller gets a weak reference to this delegate, so that cancelling or
 * completing ends the application. The location check compares resolved path components, so links
 * and "." or ".." segments cannot defeat the prefix test.
 */
#include "uninstaller/engine/AppDelegate.h"

#include "platform/appkit/Alert.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/FileSystemDomains.h"
#include "platform/foundation/OperatingSystemVersion.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/workspace/Workspace.h"
#include "uninstaller/engine/Uninstaller.h"
#include "uninstaller/ui/HelpAddress.h"
#include "uninstaller/ui/SetupAssistantViewController.h"
#include "uninstaller/ui/SetupAssistantWindowController.h"

#include <QAction>

namespace lmt {
namespace fs = std::filesystem;
namespace {

// Looks the key up in the main bundle's "Localized" table.
std::string localized(const char* key) {
    return Bundle::main().localizedString(key, "Localized", "");
}

// Absolute, with "." and ".." gone and every symbolic link followed, as far as
// the path exists.
std::vector<std::string> resolvedComponents(const fs::path& path) {
    std::error_code error;
    // weakly_canonical follows the links of the leading part that exists and normalizes the rest
    // lexically; e.g. /Applications/../Applications/X.app becomes /Applications/X.app.
    fs::path resolved = fs::weakly_canonical(fs::absolute(path), error);
    if (error)
        resolved = fs::absolute(path).lexically_normal();
    std::vector<std::string> components;
    for (const auto& component : resolved) {
        // Skips the empty element that a trailing separator produces, so "/Applications/" and
        // "/Applications" give the same components.
        if (!component.empty())
            components.push_back(component.string());
    }
    return components;
}

} // namespace

std::shared_ptr<AppDelegate> AppDelegate::make() {
    return std::make_shared<AppDelegate>(Bundle::main(), UserDefaults::standard(),
                                         Workspace::shared(), Uninstaller::make());
}

AppDelegate::AppDelegate(Bundle mainBundle, UserDefaults& defaults, Workspace& workspace,
                         std::shared_ptr<Uninstaller> uninstaller)
    : mainBundle_(std::move(mainBundle)), defaults_(defaults), workspace_(workspace),
      uninstaller_(std::move(uninstaller)) {}

AppDelegate::~AppDelegate() = default;

void AppDelegate::applicationDidFinishLaunching() {
    // A set default skips the alert on every system version.
    const bool skipLocationCheck = defaults_.boolean(skipAppLocationCheckKey);
    if (OperatingSystemVersion::isAtLeast(12, 3) && !isInApplicationsFolder() &&
        !skipLocationCheck) {
        showLocationAlert();
        return;
    }
    showSetupAssistant();
}

bool AppDelegate::isInApplicationsFolder() const {
    const auto bundle = resolvedComponents(mainBundle_.bundlePath());
    const auto folder = resolvedComponents(FileSystemDomains::applicationsFolder(Domain::local));
    // Strict prefix: the bundle must have more components than the folder, so the folder itself
    // does not count. E.g. folder {"/", "Applications"} is a prefix of bundle {"/",
    // "Applications", "Tools", "U.app"}.
    return folder.size() < bundle.size() &&
           std::equal(folder.begin(), folder.end(), bundle.begin());
}

void AppDelegate::showLocationAlert() {
    Alert alert;
    alert.setMessageText(localized("UninstallMustBeInApplicationsFolderTitle"));
    alert.setInformativeText(localized("UninstallMustBeInApplicationsFolderMessage"));
    alert.addButton(localized("CancelButtonTitle"));
    alert.addButton(localized("MoveToApplicationsFolderButtonTitle"));
    // Any answer but the second button quits, including an alert dismissed another way.
    if (alert.runModal() != Alert::secondButtonReturn) {
        Application::shared().terminate();
        return;
    }
    // The installer puts this bundle into the Applications folder and opens the
    // copy; this copy ends whether or not the installer could be started.
    fs::path installer = mainBundle_.sharedSupportPath() / installerApplicationName;
    workspace_.openApplication(installer, DispatchQueue::main(), [](std::optional<Error>) {
        // The completion's error is not inspected; termination is posted to the main queue rather
        // than run inside the completion.
        DispatchQueue::main()->async([] { Application::shared().terminate(); });
    });
}

void AppDelegate::showSetupAssistant() {
    setupAssistant_ =
        makeSetupAssistant({AssistantStep::welcome(), AssistantStep::complete()}, *this);
    Window* window = setupAssistant_->window();
    window->setMovableByWindowBackground(true);
    // Parented to the window, which owns the action under Qt's parent rules.
    auto* help = new QAction(window);
    help->setShortcut(QKeySequence::HelpContents);
    QObject::connect(help, &QAction::triggered, window, [this] { showHelp(); });
    window->addAction(help);
    // Only a view controller of this type gets the delegate. weak_from_this needs this object to
    // be owned by a shared_ptr, as make() ensures.
    if (auto viewController = std::dynamic_pointer_cast<SetupAssistantViewController>(
            setupAssistant_->contentViewController()))
        viewController->setDelegate(weak_from_this());
    setupAssistant_->showWindow();
}

void AppDelegate::showHelp() {
    workspace_.openURL(uninstallHelpAddress());
}

void AppDelegate::setupAssistantDidCancel() {
    Application::shared().terminate();
}

void AppDelegate::setupAssistantDidComplete() {
    Application::shared().terminate();
}

} // namespace lmt

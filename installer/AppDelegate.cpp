#include "installer/AppDelegate.h"

#include "installer/Translocation.h"
#include "platform/appkit/Alert.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/CommandLineTools.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/FileURL.h"
#include "platform/foundation/SystemLog.h"
#include "platform/security/Authorization.h"
#include "platform/workspace/Workspace.h"
#include "shared/KXPrivilegedTask.h"

#include <QIcon>
#include <algorithm>
#include <cctype>

namespace lmt {
namespace fs = std::filesystem;
namespace {

constexpr const char* stringsTable = "Localized";
constexpr const char* removeTool = "/bin/rm";
constexpr const char* copyTool = "/bin/cp";

// Without "." and ".." components, and without a trailing separator.
fs::path standardized(const fs::path& path) {
    fs::path normal = path.lexically_normal();
    if (!normal.has_filename() && normal.has_relative_path())
        normal = normal.parent_path();
    return normal;
}

// Absolute, standardised, and with symbolic links resolved as far as the path
// exists.
fs::path resolved(const fs::path& path) {
    std::error_code error;
    fs::path absolute = standardized(fs::absolute(path, error));
    fs::path real = fs::weakly_canonical(absolute, error);
    return error ? absolute : standardized(real);
}

// The form in which a location is handed to a tool.
std::string commandPath(const fs::path& location) {
    return resolved(location).string();
}

bool hasApplicationExtension(const fs::path& path) {
    std::string extension = path.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    return extension == ".app";
}

// True when `inner` lies strictly below `outer`; both resolved.
bool liesBelow(const fs::path& inner, const fs::path& outer) {
    auto [outerEnd, innerAt] =
        std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end());
    return outerEnd == outer.end() && innerAt != inner.end();
}

bool reachable(const fs::path& path) {
    // An error from the check counts as not reachable.
    return FileManager::isReachable(path);
}

} // namespace

AppDelegate::AppDelegate()
    : AppDelegate(Bundle::main(), Workspace::shared(), Translocation::securityLibraryPath,
                  [](const std::string& launchPath, const std::vector<std::string>& arguments) {
                      return KXPrivilegedTask::make(launchPath, arguments);
                  }) {}

AppDelegate::AppDelegate(Bundle installerBundle, Workspace& workspace,
                         std::string translocationLibrary, TaskFactory makeTask)
    : bundle_(std::move(installerBundle)), workspace_(workspace),
      translocationLibrary_(std::move(translocationLibrary)), makeTask_(std::move(makeTask)) {}

void AppDelegate::applicationDidFinishLaunching() {
    // The installer stands for the application it moves: its alerts show that
    // application's icon.
    std::optional<fs::path> parent = findParentApplication();
    std::optional<fs::path> icon =
        parent ? workspace_.iconForFile(*parent)
               : workspace_.iconForFileType(Workspace::applicationBundleType);
    if (icon)
        QApplication::setWindowIcon(QIcon(QString::fromStdString(icon->string())));
    performInstallation();
}

void AppDelegate::performInstallation() {
    std::optional<fs::path> parent = findParentApplication();
    if (!parent) {
        SystemLog::write("Failed to find parent app, aborting.");
        presentFailureAlert("GenericInstallationFailureTitle");
        quit();
        return;
    }

    std::optional<fs::path> applications = FileManager::applicationsFolder(Domain::local);
    if (!applications) {
        SystemLog::write("Failed to get local Applications folder.");
        presentFailureAlert("GenericInstallationFailureTitle");
        quit();
        return;
    }
    fs::path destination = *applications / parent->filename();

    // Started from the copy in the Applications folder: removing the "existing
    // copy" would remove the only one. Say so and open it.
    if (isSameFileLocation(*parent, destination)) {
        SystemLog::write("The app is already in the Applications folder, opening it.");
        presentChoiceAlert(localized("InstallationAlreadyInApplicationsFolderTitle"),
                           localized("InstallationAlreadyInApplicationsFolderMessage"),
                           localized("OKTitle"), std::nullopt);
        openApplicationAndQuit(*parent);
        return;
    }
    // An application nested in a bundle of the same name as it: replacing that
    // bundle would take the parent with it.
    if (liesBelow(resolved(*parent), resolved(destination))) {
        SystemLog::write("The app lies inside the copy it would replace, aborting.");
        presentFailureAlert("GenericInstallationFailureTitle");
        quit();
        return;
    }

    if (reachable(destination)) {
        int response = presentChoiceAlert(localized("InstallationWillReplaceExistingTitle"),
                                          localized("InstallationWillReplaceExistingMessage"),
                                          localized("InstallationWillReplaceExistingContinueTitle"),
                                          localized("CancelButtonTitle"));
        if (response != Alert::firstButtonReturn) {
            SystemLog::write("User cancelled installation.");
            openApplicationAndQuit(*parent);
            return;
        }
    }

    if (isSameFileLocation(*applications, destination)) {
        SystemLog::write("We ended up trying to delete the Applications folder?!");
        presentFailureAlert("GenericInstallationFailureTitle");
        quit();
        return;
    }

    Authorization authorization;
    OSStatus obtained = authorization.obtainWithRight(rightName, rightFlags);
    if (obtained == AuthorizationStatus::denied || obtained == AuthorizationStatus::canceled) {
        SystemLog::write("User cancelled installation at auth stage.");
        openApplicationAndQuit(*parent);
        return;
    }
    // Rights that could not even be asked for (polkit or the launcher missing)
    // are no answer of the user's: reopening the parent would only offer the move
    // again.
    if (obtained != AuthorizationStatus::success) {
        SystemLog::write("Failed to ask for administrator rights, aborting.");
        presentFailureAlert("GenericInstallationFailureTitle");
        quit();
        return;
    }
    AuthorizationRef authorizationRef = authorization.authorizationRef();
    if (authorizationRef == nullptr) {
        SystemLog::write("Failed to get auth.");
        presentFailureAlert("GenericInstallationFailureTitle");
        quit();
        return;
    }

    // The destination itself, not where a link there leads: replacing a link
    // must not remove what it points to, nor copy into it.
    const std::string destinationPath =
        commandPath(*applications) + "/" + destination.filename().string();
    const std::string parentPath = commandPath(*parent);

    if (reachable(destination)) {
        int status = runTool(removeTool, {"-r", destinationPath}, authorizationRef);
        if (status != 0 || reachable(destination)) {
            SystemLog::write("Removing existing copy in /Applications failed.");
            presentFailureAlert("InstallationFailedToRemoveExistingCopyTitle");
            quit();
            authorization.invalidateCredentials();
            return;
        }
    }

    int status = runTool(copyTool, {"-R", "-p", parentPath, destinationPath}, authorizationRef);
    if (status != 0 || !reachable(destination)) {
        SystemLog::write("Copying to /Applications failed.");
        presentFailureAlert("InstallationFailedToCopyAppTitle");
        quit();
        authorization.invalidateCredentials();
        return;
    }

    status = runTool(CommandLineTools::xattrPath,
                     {"-d", "-r", quarantineAttribute, destinationPath}, authorizationRef);
    if (status != 0) {
        SystemLog::write("Stripping quarantine failed.");
        presentFailureAlert("GenericInstallationFailureTitle");
        quit();
        authorization.invalidateCredentials();
        return;
    }

    // Whether the original goes is not checked: the new copy is in place either way.
    SystemLog::write("Removing original app at " + FileURL::string(*parent, true));
    runTool(removeTool, {"-r", parentPath}, authorizationRef);

    openApplicationAndQuit(destination);
    authorization.invalidateCredentials();
}

std::optional<fs::path> AppDelegate::findParentApplication() const {
    fs::path start = bundle_.bundlePath();
    if (auto original =
            Translocation::untranslocatedURLForURL(start, translocationLibrary_.c_str()))
        start = *original;
    // The search starts above the installer's own bundle, so the nearest
    // enclosing application wins.
    fs::path candidate = resolved(standardized(start).parent_path());
    while (candidate != candidate.root_path()) {
        if (hasApplicationExtension(candidate))
            return candidate;
        candidate = resolved(candidate.parent_path());
    }
    return std::nullopt;
}

bool AppDelegate::isSameFileLocation(const fs::path& first, const fs::path& second) {
    if (first == second)
        return true;
    if (standardized(first) == standardized(second))
        return true;
    return resolved(first) == resolved(second);
}

int AppDelegate::presentChoiceAlert(const std::string& title, const std::string& message,
                                    const std::string& firstButtonTitle,
                                    const std::optional<std::string>& secondButtonTitle) {
    Application::shared().activateIgnoringOtherApps();
    Alert alert;
    alert.setMessageText(title);
    alert.setInformativeText(message);
    alert.addButton(firstButtonTitle);
    if (secondButtonTitle)
        alert.addButton(*secondButtonTitle);
    return alert.runModal();
}

std::string AppDelegate::localized(const std::string& key) const {
    return bundle_.localizedString(key, stringsTable, "");
}

void AppDelegate::presentFailureAlert(const std::string& titleKey) {
    presentChoiceAlert(localized(titleKey), failureMessage(), localized("OKTitle"), std::nullopt);
}

std::string AppDelegate::failureMessage() const {
    std::string name = localized("InstallationUnknownApplicationName");
    if (std::optional<fs::path> parent = findParentApplication())
        name = applicationName(*parent);
    std::string message = localized("GenericInstallationFailureMessage");
    if (size_t placeholder = message.find("%@"); placeholder != std::string::npos)
        message.replace(placeholder, 2, name);
    return message;
}

std::string AppDelegate::applicationName(const fs::path& application) {
    if (auto bundle = Bundle::atPath(application)) {
        for (const char* key : {"CFBundleDisplayName", "CFBundleName"}) {
            if (auto name = bundle->infoString(key); name && !name->empty())
                return *name;
        }
    }
    return application.stem().string();
}

void AppDelegate::quit() {
    Application::shared().terminate();
}

void AppDelegate::openApplicationAndQuit(const fs::path& application) {
    // Whether the application opened or not, the installer's work is over.
    workspace_.openApplication(application, DispatchQueue::main(), [](std::optional<Error>) {
        DispatchQueue::main()->async([] { Application::shared().terminate(); });
    });
}

int AppDelegate::runTool(const std::string& launchPath, const std::vector<std::string>& arguments,
                         AuthorizationRef authorization) {
    std::shared_ptr<KXPrivilegedTask> task = makeTask_(launchPath, arguments);
    OSStatus launched = task->launchWithAuthorization(authorization);
    // A tool that never started did not do its work, whatever the status left
    // from before says.
    if (launched != AuthorizationStatus::success)
        return launched;
    task->waitUntilExit();
    return task->terminationStatus();
}

} // namespace lmt

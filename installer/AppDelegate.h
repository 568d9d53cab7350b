// The installer's application delegate. The installer ships inside another
// application's bundle (its parent application) and puts that application into
// the local Applications folder: it finds the parent, asks before replacing a
// copy already there, obtains administrator rights, replaces the copy, copies
// the parent, strips the download quarantine from the copy, removes the parent
// from where it was and opens the new copy. Every failure ends in an alert and
// a quit; a refusal (no replacing, no rights) reopens the parent and quits.
//
// Made by main() on the main thread; every member runs on the main thread. The
// whole installation runs inside applicationDidFinishLaunching(), and the main
// thread blocks while each tool runs. The only asynchronous piece is the
// workspace's report after opening an application, which hands the
// termination to the main queue. The delegate keeps a reference to the
// workspace, which must outlive it.
#pragma once

#include "platform/appkit/Application.h"
#include "platform/foundation/Bundle.h"
#include "platform/security/AuthorizationServices.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lmt {

class KXPrivilegedTask;
class Workspace;

class AppDelegate : public ApplicationDelegate {
public:
    // Makes the task that runs one tool as root; the program's makes a plain
    // KXPrivilegedTask (tests watch and replace tools through it).
    using TaskFactory = std::function<std::shared_ptr<KXPrivilegedTask>(
        const std::string& launchPath, const std::vector<std::string>& arguments)>;

    static constexpr const char* rightName = "lumetra.vidpont-installer";
    // interaction allowed, extend rights, pre-authorize
    static constexpr AuthorizationFlags rightFlags = 0x13;
    static constexpr const char* quarantineAttribute = "com.apple.quarantine";

    // The program's delegate: the main bundle, the shared workspace, the
    // platform's translocation functions and plain privileged tasks.
    AppDelegate();
    AppDelegate(Bundle installerBundle, Workspace& workspace, std::string translocationLibrary,
                TaskFactory makeTask);

    // Runs performInstallation().
    void applicationDidFinishLaunching() override;
    void applicationWillTerminate() override {}

    // The whole installation, from finding the parent to opening the new copy.
    void performInstallation();

    // The nearest folder around the installer's bundle (its real location when
    // translocated) whose extension is "app" in any case; none up to the root.
    std::optional<std::filesystem::path> findParentApplication() const;

    // True when the two name the same location: equal as given, or once
    // standardised, or once symbolic links are resolved (tried in that order).
    static bool isSameFileLocation(const std::filesystem::path& first,
                                   const std::filesystem::path& second);

    // Brings the installer to the front and shows a modal alert there; answers
    // the response code (1000 for the first button, 1001 for the second,
    // Alert::dismissedReturn for Escape or the window's close button).
    int presentChoiceAlert(const std::string& title, const std::string& message,
                           const std::string& firstButtonTitle,
                           const std::optional<std::string>& secondButtonTitle);

private:
    std::string localized(const std::string& key) const;
    // An alert with the single "OK" button.
    void presentFailureAlert(const std::string& titleKey);
    // The generic failure text, naming the application being moved.
    std::string failureMessage() const;
    // An application's display name, else its name, else its file name.
    static std::string applicationName(const std::filesystem::path& application);
    void quit();
    // Opens the application and quits once the workspace has tried.
    void openApplicationAndQuit(const std::filesystem::path& application);
    // Runs one tool as root and waits for it: its exit status, or the launch's
    // refusal when it could not be started.
    int runTool(const std::string& launchPath, const std::vector<std::string>& arguments,
                AuthorizationRef authorization);

    Bundle bundle_;
    Workspace& workspace_;
    std::string translocationLibrary_;
    TaskFactory makeTask_;
};

} // namespace lmt

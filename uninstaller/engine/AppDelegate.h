// The uninstaller's application delegate: the launch sequence (the check that
// the program runs from the Applications folder, the offer to hand over to the
// installer, the assistant window), the one uninstall engine, which it provides
// to the assistant's screens, and the end of the application when the assistant
// is cancelled or completed.
//
// Made by main() (make()) on the main thread before the event loop runs and kept
// by it for the whole process; every member runs on the main thread. It owns the
// engine and the assistant's window controller.
#pragma once

#include "platform/appkit/Application.h"
#include "platform/foundation/Bundle.h"
#include "uninstaller/ui/DependencyProvider.h"
#include "uninstaller/ui/SetupAssistantUIDelegate.h"

#include <memory>

namespace lmt {

class SetupAssistantWindowController;
class Uninstaller;
class UserDefaults;
class Workspace;

class AppDelegate final : public ApplicationDelegate,
                          public DependencyProvider,
                          public SetupAssistantUIDelegate,
                          public std::enable_shared_from_this<AppDelegate> {
public:
    static constexpr const char* skipAppLocationCheckKey = "SkipAppLocationCheck";
    static constexpr const char* installerApplicationName = "Lumetra Skellar Installer.app";

    // The program's delegate: its main bundle, standard user defaults, the shared
    // workspace and a new engine on it.
    static std::shared_ptr<AppDelegate> make();
    // A delegate on the given pieces; the defaults and the workspace must outlive it.
    AppDelegate(Bundle mainBundle, UserDefaults& defaults, Workspace& workspace,
                std::shared_ptr<Uninstaller> uninstaller);
    ~AppDelegate() override;

    void applicationDidFinishLaunching() override;
    void applicationWillTerminate() override {}

    // Opens the uninstall help page in the default browser (the window's Help key).
    void showHelp();

    std::shared_ptr<Uninstaller> uninstaller() const override { return uninstaller_; }

    void setupAssistantDidCancel() override;
    void setupAssistantDidComplete() override;

    const std::shared_ptr<SetupAssistantWindowController>& setupAssistant() const {
        return setupAssistant_;
    }

    // True when the main bundle lies below the system-wide Applications folder,
    // both judged by where their symbolic links lead.
    bool isInApplicationsFolder() const;

private:
    void showLocationAlert();
    void showSetupAssistant();

    Bundle mainBundle_;
    UserDefaults& defaults_;
    Workspace& workspace_;
    std::shared_ptr<SetupAssistantWindowController> setupAssistant_;
    const std::shared_ptr<Uninstaller> uninstaller_;
};

} // namespace lmt

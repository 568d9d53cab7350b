// The assistant window over the real engine in a sandbox: the product's pieces
// are laid out under a temporary system root and home, administrator rights
// come from a policy double, and applications "run" as copies of sleep inside
// bundles with the identifiers the engine looks for.
#pragma once

#include "platform/appkit/Application.h"
#include "platform/foundation/OperatingSystemVersion.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/SystemLog.h"
#include "platform/foundation/Task.h"
#include "platform/security/AuthorizationPolicy.h"
#include "platform/security/AuthorizationServices.h"
#include "platform/sysext/SystemExtensionRegistry.h"
#include "platform/workspace/Workspace.h"
#include "tests/support/QtSpin.h"
#include "tests/support/Sandbox.h"
#include "uninstaller/engine/Uninstaller.h"
#include "uninstaller/ui/InitialWelcomeAssistantStep.h"
#include "uninstaller/ui/Localized.h"
#include "uninstaller/ui/SetupAssistantViewController.h"
#include "uninstaller/ui/SetupAssistantWindowController.h"
#include "uninstaller/ui/SetupCompleteAssistantStep.h"

#include <QLabel>
#include <QListView>
#include <QProgressBar>
#include <QPushButton>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

namespace lmt::test {

namespace fs = std::filesystem;

// The built host application that installHostWithRemovalStatus copies into the sandbox; its folder
// comes from a build-time macro.
inline const fs::path builtHost = fs::path(LMT_PRODUCTS_DIR) / "Lumetra Skellar.app";
// Folder holding the prebuilt extension bundle and the removal-mode stub executable.
inline const fs::path fixtures = LMT_TEST_FIXTURES_DIR;
// Identifier under which the extension registry entry and the camera settings container are found.
inline constexpr const char* extensionId = "lumetra.vidpont.avextension";

// Only the processes this test program started: other programs running on the
// machine (another test's host application) must not count as clashing.
class ChildProcessTable : public ProcessTable {
public:
    // Keeps only direct children of this test process, so only applications started by
    // startApplication can count as clashing; grandchildren are left out.
    std::vector<ProcessInfo> snapshot() const override {
        std::vector<ProcessInfo> children;
        for (auto& process : ProcProcessTable().snapshot()) {
            if (process.parentPid == getpid())
                children.push_back(std::move(process));
        }
        return children;
    }
};

// Answers every request for rights, after letting the test look around: the
// question comes while the removal runs, before anything is deleted.
class ScriptedAuthorizationPolicy : public AuthorizationPolicy {
public:
    // Status every authorize call returns; tests set canceled to make the removal fail before
    // anything is deleted.
    OSStatus answer = AuthorizationStatus::success;
    // Called inside authorize before the answer, so a test can inspect the window at the moment
    // the removal asks for rights.
    std::function<void()> whileAsking;
    // Number of authorize calls, letting a test check that one removal asked exactly once.
    int requests = 0;

    OSStatus authorize(const AuthorizationRight&, AuthorizationFlags) override {
        ++requests;
        if (whileAsking)
            whileAsking();
        return answer;
    }
    void revokeCredentials() override {}
};

// Hands the assistant's steps the engine built over the fixture's workspace, so the screens and
// the test share one Uninstaller.
class EngineDependencies : public DependencyProvider {
public:
    explicit EngineDependencies(std::shared_ptr<Uninstaller> engine) : engine_(std::move(engine)) {}
    std::shared_ptr<Uninstaller> uninstaller() const override { return engine_; }

private:
    std::shared_ptr<Uninstaller> engine_;
};

// Counts the assistant's cancel and complete calls instead of quitting, for tests that check
// whether and when they fire.
class RecordingUIDelegate : public SetupAssistantUIDelegate {
public:
    int cancels = 0;
    int completions = 0;
    void setupAssistantDidCancel() override { ++cancels; }
    void setupAssistantDidComplete() override { ++completions; }
};

class AssistantFixture : public ::testing::Test {
protected:
    void SetUp() override {
        AuthorizationServices::setPolicy(policy);
        // Log lines are collected into log for the whole test; both this and the policy are undone
        // in TearDown.
        SystemLog::setCapture([this](LogLevel, std::string_view line) { log.emplace_back(line); });
    }
    void TearDown() override {
        windowController.reset();
        // Every started copy of sleep is killed with the uncatchable SIGKILL and waited for, so
        // none outlives the test.
        for (auto& task : running) {
            kill(task->processIdentifier(), SIGKILL);
            task->waitUntilExit();
        }
        std::optional<Error> error;
        // If the host test activated the extension, its process is stopped within one second; with
        // no registry entry this step is skipped.
        if (auto entry = SystemExtensionRegistry().entry(extensionId, error))
            entry->process.stop(std::chrono::seconds(1));
        // Cleared so a later test's host does not find this test's status file.
        unsetenv("LMT_TEST_REMOVAL_STATUS_FILE");
        SystemLog::clearCapture();
        AuthorizationServices::setPolicy(nullptr);
        OperatingSystemVersion::resetCurrent();
        Application::clearBeepCapture();
    }

    fs::path home() const { return sandbox.home(); }
    fs::path hostSettings() const { return home() / "Library/Containers/lumetra.vidpont"; }
    fs::path extensionSettings() const { return home() / "Library/Containers" / extensionId; }
    fs::path plugin() const {
        return sandbox.root() /
               "Library/CoreMediaIO/Plug-Ins/DAL/Lumetra Skellar DAL Plugin.plugin";
    }

    // The host settings, the legacy plug-in and the camera settings.
    void installPieces() {
        fs::create_directories(hostSettings() / "Data/Library/Preferences");
        std::ofstream(hostSettings() / "Data/Library/Preferences/lumetra.vidpont.plist") << "x";
        fs::create_directories(plugin() / "Contents/MacOS");
        std::ofstream(plugin() / "Contents/Info.plist") << "x";
        fs::create_directories(extensionSettings() / "Data");
    }

    // The host application in ~/Applications whose removal mode exits with the
    // given status, with its camera extension activated.
    fs::path installHostWithRemovalStatus(const std::string& status) {
        // The host goes in ~/Applications; with it installed the welcome list grows to five rows,
        // the application and its extension ahead of the three pieces.
        fs::path app = home() / "Applications/Lumetra Skellar.app";
        fs::create_directories(app.parent_path());
        fs::copy(builtHost, app, fs::copy_options::recursive);
        fs::path extension =
            app / "Contents/Library/SystemExtensions/lumetra.vidpont.avextension.systemextension";
        // The built host's own extension is replaced with the fixture one, and its executable with
        // the stub. The status file's path is passed through the LMT_TEST_REMOVAL_STATUS_FILE
        // environment variable.
        fs::remove_all(extension);
        fs::create_directories(extension.parent_path());
        fs::copy(fixtures / "lumetra.vidpont.avextension.systemextension", extension,
                 fs::copy_options::recursive);
        fs::path executable = app / "Contents/MacOS/vidpont";
        fs::remove(executable);
        fs::copy_file(fixtures / "removal_mode_stub", executable);
        // The callback answers true to every question activate puts to it, so activation does not
        // wait on anyone.
        EXPECT_FALSE(SystemExtensionRegistry().activate(app, extensionId,
                                                        [](auto&, auto&) { return true; }));
        fs::path statusFile = sandbox.path() / "removal-status";
        std::ofstream(statusFile) << status;
        setenv("LMT_TEST_REMOVAL_STATUS_FILE", statusFile.c_str(), 1);
        return app;
    }

    // Starts a program inside a bundle with this identifier and name.
    Task& startApplication(const std::string& identifier, const std::string& name) {
        // Each application is a copy of /bin/sleep in a bundle whose Info.plist carries the given
        // identifier and name. The argument 60 keeps it alive for sixty seconds, and overwriting
        // lets a second start reuse a bundle folder of the same name.
        fs::path app = sandbox.path() / "Running" / (name + ".app");
        fs::create_directories(app / "Contents/MacOS");
        fs::copy_file("/bin/sleep", app / "Contents/MacOS/testapp",
                      fs::copy_options::overwrite_existing);
        PropertyList info;
        info.setString("CFBundleIdentifier", identifier);
        info.setString("CFBundleName", name);
        info.setString("CFBundleExecutable", "testapp");
        EXPECT_TRUE(info.writeFileAtomically(app / "Contents/Info.plist"));
        running.push_back(
            std::make_unique<Task>(app / "Contents/MacOS/testapp", std::vector<std::string>{"60"}));
        // The Task stays owned by running so TearDown can kill it even if the test never quits it.
        EXPECT_FALSE(running.back()->launch());
        return *running.back();
    }
    void quitApplication(Task& task) {
        // SIGTERM ends sleep, and waiting reaps the child so it leaves ChildProcessTable's
        // snapshot.
        kill(task.processIdentifier(), SIGTERM);
        task.waitUntilExit();
    }

    // Makes the assistant as the application does and shows it.
    void open(bool withUIDelegate = true) {
        // Two screens, welcome then complete, over the fixture's engine.
        windowController =
            makeSetupAssistant({AssistantStep::welcome(), AssistantStep::complete()}, dependencies);
        // Without the UI delegate the window uses other button titles and its ends do nothing, as
        // one window test checks.
        if (withUIDelegate)
            viewController().setDelegate(uiDelegate);
        windowController->showWindow();
    }

    SetupAssistantViewController& viewController() {
        return static_cast<SetupAssistantViewController&>(
            *windowController->contentViewController());
    }
    const std::shared_ptr<AssistantViewController>& currentScreen() {
        return windowController->coordinator->currentViewController();
    }
    InitialWelcomeAssistantStep& welcome() {
        // A reference dynamic_cast throws std::bad_cast once the current screen is no longer the
        // welcome step.
        return dynamic_cast<InitialWelcomeAssistantStep&>(*currentScreen());
    }
    SetupCompleteAssistantStep* completion() {
        // A pointer cast, so it yields null while the welcome screen is still current;
        // waitForCompletionScreen polls on that.
        return dynamic_cast<SetupCompleteAssistantStep*>(currentScreen().get());
    }
    // Finds a named widget anywhere under the window; a missing name fails the check and returns
    // null.
    template <class Widget> Widget* outlet(const char* name) {
        auto* widget = windowController->window()->findChild<Widget*>(name);
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }
    QPushButton* continueButton() { return outlet<QPushButton>("continueButton"); }
    QPushButton* backButton() { return outlet<QPushButton>("backButton"); }
    // Reads the display text of column 0 for each row, in model order.
    QStringList rowNames() {
        auto* list = outlet<QListView>("uninstallItemsTableView");
        QStringList names;
        for (int row = 0; row < list->model()->rowCount(); ++row)
            names << list->model()->index(row, 0).data().toString();
        return names;
    }
    bool waitForList() {
        return spinUntil([&] { return welcome().hasFinishedExtensionCheck(); });
    }
    bool waitForCompletionScreen() {
        // Passes its own wait limit for the completion screen, since a removal can run the host
        // and wait for tools first.
        return spinUntil([&] { return completion() != nullptr; }, 20000);
    }

    Sandbox sandbox;
    std::shared_ptr<ScriptedAuthorizationPolicy> policy =
        std::make_shared<ScriptedAuthorizationPolicy>();
    std::vector<std::string> log;
    // Unlike the delegate tests, this workspace really starts programs, detached.
    Workspace workspace{std::make_shared<ChildProcessTable>(),
                        std::make_shared<DetachedProgramStarter>(), Bundle::main().resourcesPath()};
    EngineDependencies dependencies{Uninstaller::make(workspace)};
    std::shared_ptr<RecordingUIDelegate> uiDelegate = std::make_shared<RecordingUIDelegate>();
    // unique_ptr keeps each Task at one address while the vector grows, so references returned by
    // startApplication stay valid.
    std::vector<std::unique_ptr<Task>> running;
    std::shared_ptr<SetupAssistantWindowController> windowController;
};

} // namespace lmt::test

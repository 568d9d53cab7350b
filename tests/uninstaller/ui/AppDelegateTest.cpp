/*
 * Drives AppDelegate's launch against uninstaller bundles built on disk in a sandbox, checking
 * where the bundle sits, the alert about it, and what follows each answer. Each test builds a
 * bundle with uninstallerIn, wraps it in a delegate through delegateFor, and calls launch. launch
 * starts a polling AlertAnswerer before applicationDidFinishLaunching, so a modal alert is
 * answered from a timer instead of blocking. Program starts are only recorded by
 * RecordingProgramStarter, and terminations are counted by a signal spy on the shared
 * Application's willTerminate. SetUp installs an authorization policy double, and TearDown removes
 * it and resets any overridden system version.
 */
#include "uninstaller/engine/AppDelegate.h"
#include "platform/foundation/UserDefaults.h"
#include "tests/uninstaller/ui/AssistantFixture.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTimer>

namespace lmt::test {
namespace {

// Records what the workspace would have started, without starting it.
class RecordingProgramStarter : public ProgramStarter {
public:
    std::vector<std::pair<fs::path, std::vector<std::string>>> started;
    // Records the executable and its arguments and returns a fixed pid without starting anything;
    // the error code is left untouched.
    pid_t start(const fs::path& executable, const std::vector<std::string>& arguments,
                std::error_code&) override {
        started.emplace_back(executable, arguments);
        return 4242;
    }
};

// Snapshot of a message box taken before it is dismissed: its main text, its informative text and
// its button titles in the box's own order, for comparison with localized strings.
struct SeenAlert {
    QString text;
    QString informativeText;
    QStringList buttons;
};

// Answers the alert that comes up with one of its buttons (0 is the first), so
// an unexpected alert never blocks the test; remembers what it showed.
class AlertAnswerer {
public:
    // The answer comes from a repeating 10 ms timer. If the alert runs modally, its event loop
    // still delivers these timeouts, so the callback can find the box and click to end that loop.
    explicit AlertAnswerer(int button) : button_(button) {
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            // Ticks while no modal message box is up do nothing, so the timer can run for the
            // whole launch.
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box)
                return;
            SeenAlert alert{box->text(), box->informativeText(), {}};
            for (auto* button : box->buttons())
                alert.buttons << button->text();
            // Only the last alert answered is kept; a second alert would overwrite the first.
            seen = alert;
            // button is an index into the box's buttons, so it must be valid for the alert that
            // appears; 1 picks the second button, the move button in the location alert.
            box->buttons().at(button_)->click();
        });
        timer_.start();
    }
    std::optional<SeenAlert> seen;

private:
    int button_;
    // Held by value, so the timer stops when the answerer goes out of scope at the end of launch.
    QTimer timer_;
};

class AppDelegateTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The policy double grants every request by default, so no test here asks the real system
        // for rights.
        AuthorizationServices::setPolicy(std::make_shared<ScriptedAuthorizationPolicy>());
    }
    void TearDown() override {
        AuthorizationServices::setPolicy(nullptr);
        OperatingSystemVersion::resetCurrent();
    }

    fs::path home() const { return sandbox.home(); }

    // A copy of the uninstaller's bundle in a folder, carrying the installer.
    fs::path uninstallerIn(const fs::path& folder, bool withInstaller = true) {
        fs::path app = folder / "Lumetra Skellar Uninstaller.app";
        fs::create_directories(app / "Contents/MacOS");
        // Without the installer the bundle holds only Contents/MacOS, for the case where the
        // hand-over has nothing to start.
        if (withInstaller) {
            fs::path installer = app / "Contents/SharedSupport/Lumetra Skellar Installer.app";
            fs::create_directories(installer / "Contents/MacOS");
            PropertyList info;
            info.setString("CFBundleExecutable", "installer");
            // The executable named in this Info.plist is what the move test expects to be started,
            // at Contents/MacOS/installer.
            EXPECT_TRUE(info.writeFileAtomically(installer / "Contents/Info.plist"));
            // Only a shell header is written; the file exists for the path but is never run,
            // because starts are recorded.
            std::ofstream(installer / "Contents/MacOS/installer") << "#!/bin/sh\n";
        }
        return app;
    }

    std::shared_ptr<AppDelegate> delegateFor(const fs::path& bundle) {
        auto found = Bundle::atPath(bundle);
        EXPECT_TRUE(found);
        // The delegate and the engine share the fixture's workspace, so any program either one
        // starts goes through the recording starter.
        return std::make_shared<AppDelegate>(*found, defaults, workspace,
                                             Uninstaller::make(workspace));
    }

    // Launches a delegate whose bundle is at the path, answering any alert with
    // the button; what the alert showed, if one came up.
    std::optional<SeenAlert> launch(AppDelegate& delegate, int button = 0) {
        // The answerer must exist before the launch call, because any alert comes up inside it; it
        // is destroyed on return, which stops its timer.
        AlertAnswerer answerer(button);
        delegate.applicationDidFinishLaunching();
        return answerer.seen;
    }

    Sandbox sandbox;
    // Defaults under the uninstaller's own suite, where the version test writes or removes the
    // skip key for each case.
    UserDefaults defaults{"lumetra.vidpont.uninstaller", false};
    std::shared_ptr<RecordingProgramStarter> starter = std::make_shared<RecordingProgramStarter>();
    Workspace workspace{std::make_shared<ChildProcessTable>(), starter,
                        Bundle::main().resourcesPath()};
    // Counts willTerminate emissions; tests that launch several times clear it between launches.
    QSignalSpy terminations{&Application::shared(), &Application::willTerminate};
};

// Button 0 is Cancel: the application quits within the launch call, with no assistant and nothing
// started.
TEST_F(AppDelegateTest, OutsideTheApplicationsFolderOnlyTheAlertShowsAndCancelQuits) {
    auto delegate = delegateFor(uninstallerIn(home() / "Downloads"));
    auto alert = launch(*delegate, 0);
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->text, localizedQString("UninstallMustBeInApplicationsFolderTitle"));
    EXPECT_EQ(alert->informativeText,
              localizedQString("UninstallMustBeInApplicationsFolderMessage"));
    EXPECT_EQ(alert->buttons,
              (QStringList{localizedQString("CancelButtonTitle"),
                           localizedQString("MoveToApplicationsFolderButtonTitle")}));
    EXPECT_EQ(terminations.count(), 1);
    EXPECT_EQ(delegate->setupAssistant(), nullptr);
    EXPECT_TRUE(starter->started.empty());
}

TEST_F(AppDelegateTest, MovingHandsOverToTheInstallerThenQuits) {
    fs::path bundle = uninstallerIn(home() / "Downloads");
    auto delegate = delegateFor(bundle);
    ASSERT_TRUE(launch(*delegate, 1));
    EXPECT_EQ(terminations.count(), 0); // the end comes through the main queue
    // spinUntil runs the event loop until the queued termination arrives or the wait gives up.
    ASSERT_TRUE(spinUntil([&] { return terminations.count() == 1; }));
    ASSERT_EQ(starter->started.size(), 1u);
    // The installer is started at its executable inside the uninstaller's own SharedSupport, built
    // from the name in its Info.plist.
    EXPECT_EQ(starter->started[0].first,
              bundle /
                  "Contents/SharedSupport/Lumetra Skellar Installer.app/Contents/MacOS/installer");
    EXPECT_EQ(delegate->setupAssistant(), nullptr);
}

TEST_F(AppDelegateTest, AMissingInstallerStillEndsTheUninstaller) {
    // With no installer inside the bundle there is nothing to start, yet the move answer still
    // ends the application through the queued termination.
    auto delegate = delegateFor(uninstallerIn(home() / "Downloads", false));
    ASSERT_TRUE(launch(*delegate, 1));
    ASSERT_TRUE(spinUntil([&] { return terminations.count() == 1; }));
    EXPECT_TRUE(starter->started.empty());
}

// Each case places the bundle, sometimes through a symlink, and the outcome follows the link's
// target. A real bundle anywhere under root/Applications passes. ~/Applications, Downloads and a
// sibling folder whose name only begins with Applications do not.
TEST_F(AppDelegateTest, LocationIsJudgedByTheResolvedPathBelowTheSystemApplicationsFolder) {
    struct Case {
        std::string name;
        std::function<fs::path()> place; // returns the path the program is started from
        bool alert;
    };
    fs::path root = sandbox.root();
    std::vector<Case> cases = {
        {"system Applications", [&] { return uninstallerIn(root / "Applications"); }, false},
        {"Utilities", [&] { return uninstallerIn(root / "Applications/Utilities"); }, false},
        {"deeper", [&] { return uninstallerIn(root / "Applications/Lumetra/Tools"); }, false},
        {"home Applications", [&] { return uninstallerIn(home() / "Applications"); }, true},
        {"Downloads", [&] { return uninstallerIn(home() / "Downloads"); }, true},
        {"similar name", [&] { return uninstallerIn(root / "Applications Old"); }, true},
        {"link into Applications",
         [&] {
             fs::path real = uninstallerIn(root / "Applications");
             fs::create_directories(home() / "Desktop");
             fs::create_directory_symlink(real, home() / "Desktop/Uninstaller.app");
             return home() / "Desktop/Uninstaller.app";
         },
         false},
        {"link from Applications to Downloads",
         [&] {
             fs::path real = uninstallerIn(home() / "Downloads");
             fs::create_directories(root / "Applications");
             fs::create_directory_symlink(real, root / "Applications/Uninstaller.app");
             return root / "Applications/Uninstaller.app";
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both trees are wiped before each case, because create_directory_symlink fails if the
        // link path already exists and earlier bundles would otherwise linger.
        fs::remove_all(root / "Applications");
        fs::remove_all(home());
        fs::create_directories(home());
        auto delegate = delegateFor(c.place());
        EXPECT_EQ(delegate->isInApplicationsFolder(), !c.alert);
        // Cleared so the count below covers this case only.
        terminations.clear();
        auto alert = launch(*delegate, 0);
        EXPECT_EQ(alert.has_value(), c.alert);
        EXPECT_EQ(terminations.count(), c.alert ? 1 : 0);
        // An assistant exists exactly when no alert came up.
        EXPECT_EQ(delegate->setupAssistant() != nullptr, !c.alert);
    }
}

// With no skip key, 12.3.0 alerts while 12.2.9 and 11.0.0 do not; on 14.0.0 a true skip key
// suppresses the alert and a false one leaves it.
TEST_F(AppDelegateTest, TheCheckRunsOnlyFrom12Point3AndCanBeTurnedOff) {
    struct Case {
        OperatingSystemVersion version;
        std::optional<bool> skip;
        bool alert;
    };
    const fs::path bundle = uninstallerIn(home() / "Downloads");
    for (const Case& c :
         {Case{{12, 3, 0}, std::nullopt, true}, Case{{12, 2, 9}, std::nullopt, false},
          Case{{11, 0, 0}, std::nullopt, false}, Case{{14, 0, 0}, true, false},
          Case{{14, 0, 0}, false, true}}) {
        SCOPED_TRACE(std::to_string(c.version.major) + "." + std::to_string(c.version.minor) +
                     (c.skip ? (*c.skip ? " skip" : " no skip") : ""));
        // Overrides the version the delegate reads; TearDown restores the real one.
        OperatingSystemVersion::setCurrent(c.version);
        // With no value for the case the key is removed, so a value written by an earlier case
        // cannot carry over.
        if (c.skip)
            ASSERT_TRUE(defaults.setBoolean(AppDelegate::skipAppLocationCheckKey, *c.skip));
        else
            defaults.removeObject(AppDelegate::skipAppLocationCheckKey);
        auto delegate = delegateFor(bundle);
        EXPECT_EQ(launch(*delegate, 0).has_value(), c.alert);
        EXPECT_EQ(delegate->setupAssistant() != nullptr, !c.alert);
    }
}

// A bundle in root/Applications raises no alert. The assistant window is shown and movable, and
// its view controller names this delegate, which gives the back button the Cancel and Quit title.
TEST_F(AppDelegateTest, TheAssistantWindowIsShownMovableWithTheDelegateAttached) {
    auto delegate = delegateFor(uninstallerIn(sandbox.root() / "Applications"));
    ASSERT_FALSE(launch(*delegate));
    auto assistant = delegate->setupAssistant();
    ASSERT_NE(assistant, nullptr);
    EXPECT_TRUE(assistant->window()->isVisible());
    EXPECT_TRUE(assistant->window()->isMovableByWindowBackground());
    auto viewController =
        std::dynamic_pointer_cast<SetupAssistantViewController>(assistant->contentViewController());
    ASSERT_NE(viewController, nullptr);
    EXPECT_EQ(viewController->delegate(), delegate);
    EXPECT_EQ(assistant->window()->findChild<QPushButton*>("backButton")->text(),
              localizedQString("CancelAndQuitButtonTitle"));

    // Cancel and complete each end the application right away, one willTerminate per call.
    delegate->setupAssistantDidCancel();
    EXPECT_EQ(terminations.count(), 1);
    delegate->setupAssistantDidComplete();
    EXPECT_EQ(terminations.count(), 2);
}

TEST_F(AppDelegateTest, HelpOpensTheUninstallHelpPage) {
    auto delegate = delegateFor(uninstallerIn(sandbox.root() / "Applications"));
    // Help goes through the workspace's starter, so the address it would open is read from the
    // recorded arguments.
    delegate->showHelp();
    ASSERT_EQ(starter->started.size(), 1u);
    EXPECT_EQ(starter->started[0].second,
              std::vector<std::string>{
                  "https://help.lumetra.example/go?location=skellar-help-uninstall"});
}

} // namespace
} // namespace lmt::test

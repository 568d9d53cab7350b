// The uninstaller and the installer used as a person uses them: the built
// programs on a desktop of their own (Xvfb with the openbox window manager),
// answered with real key presses and clicks, and looked at in screenshots
// (build/screenshots/desktop-*.png).
#include "platform/foundation/PropertyList.h"
#include "platform/sysext/SystemExtensionRegistry.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/DesktopSession.h"
#include "tests/support/Sandbox.h"

#include <QImage>
#include <chrono>
#include <csignal>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>

namespace lmt {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Window = test::DesktopSession::Window;

const fs::path products = LMT_PRODUCTS_DIR;
const fs::path fixtures = LMT_TEST_FIXTURES_DIR;
const fs::path screenshots = LMT_SCREENSHOTS_DIR;
constexpr const char* uninstallerTitle = "Lumetra Skellar Uninstaller";
constexpr const char* uninstallerExecutable = "Contents/MacOS/Lumetra Skellar Uninstaller";
constexpr const char* installerName = "Lumetra Skellar Installer.app";
constexpr const char* extensionId = "lumetra.vidpont.avextension";

bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 10s) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

void copyBundle(const fs::path& bundle, const fs::path& folder) {
    fs::create_directories(folder);
    ASSERT_EQ(std::system(("cp -a '" + bundle.string() + "' '" + folder.string() + "/'").c_str()),
              0);
}

class DesktopUseTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        desktop_ = std::make_unique<test::DesktopSession>(fixtures / "desktop_screenshot");
        skipReason_ = desktop_->start();
    }
    static void TearDownTestSuite() { desktop_.reset(); }

    void SetUp() override {
        if (!skipReason_.empty())
            GTEST_SKIP() << skipReason_;
        if (geteuid() != 0)
            GTEST_SKIP() << "the programs run their tools as administrator without asking "
                            "only as root";
        runtime = sandbox.path() / "run";
        fs::create_directories(runtime);
        fs::permissions(runtime, fs::perms::owner_all);
        fs::create_directories(screenshots);
    }
    void TearDown() override {
        std::optional<Error> error;
        if (auto entry = SystemExtensionRegistry().entry(extensionId, error))
            entry->process.stop(1s);
    }

    std::unique_ptr<test::ChildProcess> start(const fs::path& program,
                                              std::map<std::string, std::string> extra = {}) {
        auto environment = desktop_->environment();
        environment["XDG_RUNTIME_DIR"] = runtime.string();
        environment["LMT_OS_VERSION"] = "14.0";
        environment["LMT_ALERT_SCRIPT"] = ""; // a person answers
        for (auto& [name, value] : extra)
            environment[name] = value;
        return std::make_unique<test::ChildProcess>(program, std::vector<std::string>{},
                                                    environment);
    }

    // A picture of the window's client area, kept in build/screenshots.
    QImage shoot(Window window, const std::string& name) {
        fs::path file = screenshots / ("desktop-" + name + ".png");
        EXPECT_TRUE(desktop_->screenshot(file, window)) << name;
        return QImage(QString::fromStdString(file.string()));
    }
    // The window's picture once it has stopped changing.
    QImage settled(Window window, const std::string& name) {
        QImage last = shoot(window, name);
        for (int turn = 0; turn < 40; ++turn) {
            std::this_thread::sleep_for(250ms);
            QImage next = shoot(window, name);
            if (next == last)
                return next;
            last = next;
        }
        return last;
    }

    static inline std::unique_ptr<test::DesktopSession> desktop_;
    static inline std::string skipReason_;
    test::Sandbox sandbox;
    fs::path runtime;
};

// Closing the location alert in any way but its second button ends the
// uninstaller, and nothing is moved.
TEST_F(DesktopUseTest, EscapeAndTheCloseButtonOnTheLocationAlertQuitTheUninstaller) {
    fs::path downloaded = sandbox.home() / "Downloads/Lumetra Skellar Uninstaller.app";
    copyBundle(products / "Lumetra Skellar Uninstaller.app", downloaded.parent_path());
    const std::vector<std::pair<std::string, std::function<bool(Window)>>> ways = {
        {"Escape", [](Window) { return desktop_->typeKeys("Escape"); }},
        {"close button",
         [](Window alert) {
             // openbox's close button sits at the right end of the title bar,
             // above the window's client area.
             auto place = desktop_->geometry(alert);
             return place && desktop_->click(place->x + place->width - 10, place->y - 10);
         }},
    };
    for (const auto& [way, dismiss] : ways) {
        SCOPED_TRACE(way);
        auto uninstaller = start(downloaded / uninstallerExecutable);
        auto alert = desktop_->waitForWindow(uninstallerTitle, 10s);
        ASSERT_TRUE(alert) << uninstaller->standardError();
        ASSERT_TRUE(waitFor([&] { return desktop_->activeWindow() == alert; }))
            << "the alert has the keyboard";
        settled(*alert, "location-alert");
        ASSERT_TRUE(dismiss(*alert));
        EXPECT_EQ(uninstaller->wait(10s), 0) << uninstaller->standardError();
        EXPECT_TRUE(desktop_->windows(uninstallerTitle).empty());
        EXPECT_TRUE(fs::exists(downloaded / uninstallerExecutable));
        EXPECT_FALSE(fs::exists(sandbox.root() / "Applications/Lumetra Skellar Uninstaller.app"));
    }
}

// The removal holds the main thread while the host application's removal mode
// runs (five seconds here). Meanwhile the window shows that it is busy, and
// nothing in it moves: only the band of the busy bar and the buttons change.
TEST_F(DesktopUseTest, ASlowRemovalLooksBusyAndMovesNothing) {
    // Everything the list can hold: the host application (whose removal mode
    // takes its time), its camera extension, the settings and the plug-in.
    fs::path host = sandbox.home() / "Applications/Lumetra Skellar.app";
    copyBundle(products / "Lumetra Skellar.app", host.parent_path());
    fs::path extension =
        host / "Contents/Library/SystemExtensions/lumetra.vidpont.avextension.systemextension";
    fs::remove_all(extension);
    fs::copy(fixtures / "lumetra.vidpont.avextension.systemextension", extension,
             fs::copy_options::recursive);
    fs::remove(host / "Contents/MacOS/vidpont");
    fs::copy_file(fixtures / "removal_mode_stub", host / "Contents/MacOS/vidpont");
    ASSERT_FALSE(
        SystemExtensionRegistry().activate(host, extensionId, [](auto&, auto&) { return true; }));
    fs::path status = sandbox.path() / "removal-status";
    std::ofstream(status) << "0 5";
    fs::create_directories(sandbox.home() / "Library/Containers/lumetra.vidpont/Data");
    fs::create_directories(sandbox.home() / "Library/Containers" / extensionId / "Data");
    fs::create_directories(sandbox.root() /
                           "Library/CoreMediaIO/Plug-Ins/DAL/Lumetra Skellar DAL Plugin.plugin");
    fs::path installed = sandbox.root() / "Applications/Lumetra Skellar Uninstaller.app";
    copyBundle(products / "Lumetra Skellar Uninstaller.app", installed.parent_path());

    auto uninstaller = start(installed / uninstallerExecutable,
                             {{"LMT_TEST_REMOVAL_STATUS_FILE", status.string()}});
    auto window = desktop_->waitForWindow(uninstallerTitle, 10s);
    ASSERT_TRUE(window) << uninstaller->standardError();
    // The list fills in as the checks answer: the picture to compare with is
    // the one with all five rows (an icon in the fifth row's place).
    auto fifthRowShown = [](const QImage& picture) {
        for (int y = 380; y < 410 && y < picture.height(); ++y)
            for (int x = 260; x < 310 && x < picture.width(); ++x)
                if (qGray(picture.pixel(x, y)) < 160)
                    return true;
        return false;
    };
    QImage ready;
    ASSERT_TRUE(waitFor(
        [&] {
            ready = settled(*window, "uninstaller-ready");
            return fifthRowShown(ready);
        },
        20s))
        << uninstaller->standardError();

    // The Continue button (Uninstall, then Quit) sits in the bottom right corner.
    auto place = desktop_->geometry(*window);
    ASSERT_TRUE(place);
    auto pressContinue = [&] {
        return desktop_->click(place->x + place->width - 76, place->y + place->height - 37);
    };
    ASSERT_TRUE(waitFor([&] { return desktop_->activeWindow() == window; }));
    ASSERT_TRUE(pressContinue());
    // The picture while the removal mode runs, once the window has changed.
    QImage removing;
    ASSERT_TRUE(waitFor(
        [&] {
            removing = shoot(*window, "uninstaller-removing");
            return removing != ready;
        },
        3s))
        << "Uninstall changed nothing on screen";
    ASSERT_EQ(removing.size(), ready.size());
    EXPECT_TRUE(fs::exists(host)) << "still waiting for the removal mode";

    // The rows that changed: one band as high as the busy bar, and the buttons
    // at the bottom (Uninstall greyed out); none in between.
    std::vector<int> changed;
    for (int y = 0; y < ready.height(); ++y) {
        for (int x = 0; x < ready.width(); ++x) {
            if (ready.pixel(x, y) != removing.pixel(x, y)) {
                changed.push_back(y);
                break;
            }
        }
    }
    ASSERT_FALSE(changed.empty()) << "the window does not show that it is busy";
    const int barTop = changed.front();
    const int buttonsTop = ready.height() - 70;
    for (int y : changed) {
        EXPECT_TRUE(y < barTop + 14 || y >= buttonsTop) << "row " << y << " moved";
    }
    EXPECT_LT(barTop, buttonsTop);
    // Stripes, not a filled bar: along the middle of the bar (6 pixels high),
    // its colour comes and goes.
    int middle = barTop + 3;
    int turns = 0;
    for (int x = 1; x < removing.width(); ++x) {
        if (removing.pixel(x, middle) != ready.pixel(x, middle) &&
            qGray(removing.pixel(x, middle)) < qGray(removing.pixel(x - 1, middle)) - 40)
            ++turns;
    }
    EXPECT_GE(turns, 10) << "stripes along the bar";

    // Done: the completion screen, whose Quit ends the uninstaller.
    ASSERT_TRUE(waitFor([&] { return !fs::exists(host); }, 20s)) << uninstaller->standardError();
    settled(*window, "uninstaller-done");
    ASSERT_TRUE(pressContinue());
    EXPECT_EQ(uninstaller->wait(10s), 0) << uninstaller->standardError();
}

// The installer's alert comes up in front of the window the person is using
// meanwhile, with the application's icon and a text that names it; Escape
// answers it, and the installer quits.
TEST_F(DesktopUseTest, TheInstallersAlertComesToTheFrontAndEscapeQuits) {
    test::ChildProcess other("/usr/bin/xmessage",
                             {"-geometry", "700x500+200+150", "another application"},
                             desktop_->environment());
    auto otherWindow = desktop_->waitForWindow("xmessage", 20s);
    ASSERT_TRUE(otherWindow) << "xmessage: " << other.standardError() << "windows shown:\n"
                             << desktop_->run(
                                    "xdotool search --onlyvisible --name . getwindowname %@");
    // The installer, inside an application it cannot move: its copy fails
    // after a while, which the person spends in the other window.
    fs::path parent = sandbox.home() / "Downloads/Host.app";
    fs::create_directories(parent / "Contents/SharedSupport");
    PropertyList info;
    info.setString("CFBundleIdentifier", "lumetra.test.host");
    info.setString("CFBundleName", "Host Camera");
    ASSERT_TRUE(info.writeFileAtomically(parent / "Contents/Info.plist"));
    copyBundle(products / "Lumetra Skellar Uninstaller.app/Contents/SharedSupport" / installerName,
               parent / "Contents/SharedSupport");
    fs::create_directories(sandbox.root() / "Applications");
    fs::path slowFailure = sandbox.path() / "slow-failure";
    std::ofstream(slowFailure) << "#!/bin/sh\nsleep 2\nexit 1\n";
    fs::permissions(slowFailure, fs::perms::owner_all);
    auto installer = start(parent / "Contents/SharedSupport" / installerName /
                               "Contents/MacOS/Lumetra Skellar Installer",
                           {{"LMT_XATTR", slowFailure.string()}});
    std::this_thread::sleep_for(500ms);
    auto place = desktop_->geometry(*otherWindow);
    ASSERT_TRUE(place);
    ASSERT_TRUE(desktop_->click(place->x + place->width / 2, place->y + place->height / 2));
    ASSERT_TRUE(waitFor([&] { return desktop_->activeWindow() == otherWindow; }));

    auto alert = desktop_->waitForWindow("Lumetra Skellar Installer", 10s);
    ASSERT_TRUE(alert) << installer->standardError();
    EXPECT_TRUE(waitFor([&] { return desktop_->activeWindow() == alert; }))
        << "the alert has the keyboard";
    EXPECT_TRUE(waitFor([&] {
        auto order = desktop_->stackingOrder();
        return !order.empty() && order.back() == *alert;
    })) << "the alert is on top";
    QImage picture = settled(*alert, "installer-alert");
    // The icon's corner of the alert is not blank.
    int marked = 0;
    QRgb background = picture.pixel(picture.width() - 2, picture.height() / 2);
    for (int y = 0; y < picture.height() / 2; ++y) {
        for (int x = 0; x < picture.width() / 5; ++x)
            marked += picture.pixel(x, y) != background;
    }
    EXPECT_GT(marked, 500) << "an icon beside the text";

    ASSERT_TRUE(desktop_->typeKeys("Escape"));
    EXPECT_EQ(installer->wait(10s), 0) << installer->standardError();
    EXPECT_TRUE(fs::exists(parent / "Contents/Info.plist")) << "the original stays";
}

} // namespace
} // namespace lmt

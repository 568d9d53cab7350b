// Renders the assistant in each of its states to PNG files in build/screenshots
// (with the suffix of LMT_SCREENSHOT_SUFFIX, for the run at double scale), so
// that the look can be reviewed; each picture is checked to be the window's.
#include "platform/foundation/UserDefaults.h"
#include "tests/uninstaller/ui/AssistantFixture.h"
#include "uninstaller/engine/AppDelegate.h"

#include <QAbstractButton>
#include <QDir>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

namespace lmt::test {
namespace {

// Each test drives the assistant into one state and shoots the controller's window. openAndWait
// and removeAndWait abort the test if the list or the completion screen never appears, so no wrong
// state gets saved.
class ScreenshotTest : public AssistantFixture {
protected:
    void SetUp() override {
        AssistantFixture::SetUp();
        // As the program sets it at start: alerts show the application's icon.
        QApplication::setWindowIcon(QIcon(QString::fromStdString(
            Bundle::main().resourceNamed("AppIcon.png").value_or("").string())));
    }
    void TearDown() override {
        // The application icon is process-wide, so it is reset here; otherwise later tests in the
        // same run would keep it.
        QApplication::setWindowIcon(QIcon());
        AssistantFixture::TearDown();
    }
    void save(const QPixmap& picture, const QString& name) {
        QDir().mkpath(LMT_SCREENSHOTS_DIR);
        // The name, the optional suffix from the environment and ".png" are joined. For example,
        // "uninstaller-ready" with the suffix "-2x" gives uninstaller-ready-2x.png.
        QString file = QString(LMT_SCREENSHOTS_DIR) + "/" + name +
                       qEnvironmentVariable("LMT_SCREENSHOT_SUFFIX") + ".png";
        ASSERT_FALSE(picture.isNull());
        EXPECT_TRUE(picture.save(file)) << file.toStdString();
    }
    void shoot(const QString& name) {
        // Lets pending layout and paint events run so that the grab shows the current state.
        QApplication::processEvents();
        QWidget* window = windowController->window();
        QPixmap picture = window->grab();
        // deviceIndependentSize divides the pixel size by the ratio. At double scale a 600×400
        // grab compares as 300×200, so the check holds at either scale.
        EXPECT_EQ(picture.deviceIndependentSize().toSize(), window->size());
        save(picture, name);
    }
    void openAndWait() {
        open();
        ASSERT_TRUE(waitForList());
    }
    void removeAndWait() {
        QTest::mouseClick(continueButton(), Qt::LeftButton);
        ASSERT_TRUE(waitForCompletionScreen());
    }
};

TEST_F(ScreenshotTest, Checking) {
    installPieces();
    open();
    shoot("uninstaller-checking");
}

TEST_F(ScreenshotTest, AppsMustQuit) {
    installPieces();
    startApplication("us.zoom.xos", "zoom.us");
    startApplication("com.obsproject.obs-studio", "OBS Studio");
    openAndWait();
    shoot("uninstaller-quit-apps");
}

TEST_F(ScreenshotTest, ReadyRemovingAndDone) {
    installPieces();
    fs::create_directories(home() / "Applications/Lumetra Skellar.app/Contents");
    PropertyList info;
    info.setString("CFBundleIdentifier", "lumetra.vidpont");
    ASSERT_TRUE(
        info.writeFileAtomically(home() / "Applications/Lumetra Skellar.app/Contents/Info.plist"));
    openAndWait();
    shoot("uninstaller-ready");
    // Set before Continue is pressed, so the removing screen is shot from inside the removal,
    // before removeAndWait sees the completion screen.
    policy->whileAsking = [&] { shoot("uninstaller-removing"); };
    removeAndWait();
    shoot("uninstaller-done");
}

TEST_F(ScreenshotTest, NothingToRemove) {
    openAndWait();
    shoot("uninstaller-nothing");
}

TEST_F(ScreenshotTest, Failed) {
    installPieces();
    // The canceled answer makes the removal end on the failed screen shot below.
    policy->answer = AuthorizationStatus::canceled;
    openAndWait();
    removeAndWait();
    shoot("uninstaller-failed");
}

TEST_F(ScreenshotTest, Cancelled) {
    installPieces();
    installHostWithRemovalStatus("3");
    openAndWait();
    removeAndWait();
    shoot("uninstaller-cancelled");
}

TEST_F(ScreenshotTest, LocationAlert) {
    fs::path bundle = home() / "Downloads/Lumetra Skellar Uninstaller.app";
    fs::create_directories(bundle / "Contents");
    // The bundle sits under Downloads rather than Applications, which is the case that raises the
    // location alert.
    UserDefaults defaults("lumetra.vidpont.uninstaller", false);
    auto delegate = std::make_shared<AppDelegate>(*Bundle::atPath(bundle), defaults, workspace,
                                                  dependencies.uninstaller());
    bool shot = false;
    QTimer poll;
    // The alert runs a modal loop inside applicationDidFinishLaunching, so this 20 ms timer checks
    // from within that loop for a visible modal message box.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        QApplication::processEvents();
        save(box->grab(), "uninstaller-location-alert");
        shot = true;
        // Clicking the first button dismisses the alert so that the launch call can return and the
        // test can finish.
        box->buttons().front()->click();
    });
    poll.start(20);
    delegate->applicationDidFinishLaunching();
    // Only true if the alert appeared and was captured before the launch call returned.
    EXPECT_TRUE(shot);
}

} // namespace
} // namespace lmt::test

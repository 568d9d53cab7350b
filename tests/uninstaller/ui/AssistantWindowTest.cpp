/*
 * Exercises the uninstaller's assistant window on the sandbox fixture. It covers the welcome
 * step's checking, listing and quit-first states, the busy state while removal runs, the
 * completion screen's done, failed and cancelled outcomes, and how the view controller and
 * coordinator are wired. Most tests lay out the pieces, open the window, wait for the welcome list
 * and click Continue, then wait for the completion screen and read labels and buttons by object
 * name. Two plain tests call SetupCompleteAssistantStep directly, and the last loops over system
 * versions for the sidebar and colours.
 */
#include "platform/appkit/ProgressIndicator.h"
#include "platform/appkit/Storyboard.h"
#include "platform/appkit/SystemColors.h"
#include "tests/uninstaller/ui/AssistantFixture.h"
#include "uninstaller/ui/BackgroundColorView.h"
#include "uninstaller/ui/PointingLineView.h"

#include <QScrollBar>
#include <QTest>

namespace lmt::test {
namespace {

// Row titles the engine gives the three pieces installPieces lays out; the same titles appear in
// the failure message.
const QString settingsTitle = "Lumetra Skellar settings";
const QString pluginTitle = "Lumetra Skellar legacy camera plug-in";
const QString extensionSettingsTitle = "Lumetra Skellar camera settings";

using WelcomeStepTest = AssistantFixture;

// Before the list arrives the status is checking, the empty list container is already shown and
// Continue is off; afterwards the rows come as settings, plug-in, camera settings.
TEST_F(WelcomeStepTest, ChecksThenListsWhatWillBeRemoved) {
    installPieces();
    open();
    // Before the engine's list has arrived.
    EXPECT_EQ(welcome().status(), InitialWelcomeAssistantStep::Status::checking);
    EXPECT_EQ(outlet<QLabel>("uninstallStatusLabel")->text(),
              localizedQString("UninstallWelcomeMessage"));
    EXPECT_TRUE(outlet<QWidget>("uninstallItemsTableViewContainer")->isVisible());
    EXPECT_TRUE(rowNames().isEmpty());
    EXPECT_FALSE(continueButton()->isEnabled());
    EXPECT_EQ(continueButton()->text(), localizedQString("UninstallButtonTitle"));
    EXPECT_TRUE(backButton()->isVisible());
    EXPECT_EQ(backButton()->text(), localizedQString("CancelAndQuitButtonTitle"));

    ASSERT_TRUE(waitForList());
    EXPECT_EQ(welcome().status(), InitialWelcomeAssistantStep::Status::ready);
    EXPECT_EQ(outlet<QLabel>("uninstallStatusLabel")->text(),
              localizedQString("UninstallWelcomeMessage"));
    EXPECT_EQ(rowNames(), (QStringList{settingsTitle, pluginTitle, extensionSettingsTitle}));
    EXPECT_TRUE(continueButton()->isEnabled());
}

// The first row is 66 high and carries an icon, and clicking it leaves nothing selected.
TEST_F(WelcomeStepTest, RowsAre66PointsHighAndCannotBeSelected) {
    installPieces();
    open();
    ASSERT_TRUE(waitForList());
    auto* list = outlet<QListView>("uninstallItemsTableView");
    QModelIndex first = list->model()->index(0, 0);
    EXPECT_EQ(list->visualRect(first).height(), 66);
    EXPECT_FALSE(list->model()->data(first, Qt::DecorationRole).value<QIcon>().isNull());
    // Clicks the centre of the first row, which a default list would select.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(first).center());
    EXPECT_FALSE(list->selectionModel()->hasSelection());
}

// With nothing laid out the list hides and Continue stays off. A click cannot reach a disabled
// button, so continueButtonClicked is called directly: it beeps once and leaves no items.
TEST_F(WelcomeStepTest, NothingToRemoveHidesTheListAndKeepsContinueOff) {
    int beeps = 0;
    // Beeps are counted instead of sounded; TearDown clears the capture.
    Application::setBeepCapture([&] { ++beeps; });
    open();
    ASSERT_TRUE(waitForList());
    EXPECT_EQ(outlet<QLabel>("uninstallStatusLabel")->text(),
              localizedQString("NothingToRemoveMessage"));
    EXPECT_FALSE(outlet<QWidget>("uninstallItemsTableViewContainer")->isVisible());
    EXPECT_FALSE(continueButton()->isEnabled());
    viewController().continueButtonClicked();
    EXPECT_EQ(beeps, 1);
    EXPECT_TRUE(welcome().itemsToUninstall().empty());
}

// Two of the three started applications carry identifiers that count as clashing and are listed at
// once, sorted by name; the third is ignored.
TEST_F(WelcomeStepTest, RunningApplicationsMustQuitFirstAndAreFollowedLive) {
    installPieces();
    Task& zoom = startApplication("us.zoom.xos", "zoom.us");
    Task& obs = startApplication("com.obsproject.obs-studio", "OBS Studio");
    startApplication("org.example.unrelated", "Unrelated");
    open();
    // Listed at once, before the engine's list, sorted by name.
    EXPECT_EQ(welcome().status(), InitialWelcomeAssistantStep::Status::appsMustQuit);
    EXPECT_EQ(outlet<QLabel>("uninstallStatusLabel")->text(),
              localizedQString("UninstallQuitAppsMessage"));
    EXPECT_EQ(rowNames(), (QStringList{"OBS Studio", "zoom.us"}));
    ASSERT_TRUE(waitForList());
    EXPECT_EQ(welcome().status(), InitialWelcomeAssistantStep::Status::appsMustQuit);
    EXPECT_FALSE(continueButton()->isEnabled());

    // Quitting one removes its row live while Continue stays off; quitting the last makes the
    // status ready and swaps in the removal list.
    quitApplication(obs);
    ASSERT_TRUE(spinUntil([&] { return rowNames() == QStringList{"zoom.us"}; }));
    EXPECT_FALSE(continueButton()->isEnabled());

    quitApplication(zoom);
    ASSERT_TRUE(spinUntil(
        [&] { return welcome().status() == InitialWelcomeAssistantStep::Status::ready; }));
    EXPECT_EQ(rowNames(), (QStringList{settingsTitle, pluginTitle, extensionSettingsTitle}));
    EXPECT_EQ(outlet<QLabel>("uninstallStatusLabel")->text(),
              localizedQString("UninstallWelcomeMessage"));
    EXPECT_TRUE(continueButton()->isEnabled());
}

// The removal holds the main thread while it waits for its tools: the busy bar
// and the wait cursor are up before it does, and nothing else moves.
TEST_F(WelcomeStepTest, BusyWithContinueOffWhileTheRemovalRuns) {
    installPieces();
    installHostWithRemovalStatus("0");
    open();
    ASSERT_TRUE(waitForList());
    // Five rows: the host application and its extension join the three pieces.
    ASSERT_EQ(rowNames().size(), 5);
    auto* busy = outlet<ProgressIndicator>("busyIndicator");
    auto* list = outlet<QListView>("uninstallItemsTableView");
    // Geometry and window position are taken before the click, so the callback can tell whether
    // the list moved while busy.
    const QRect listPlace = list->geometry();
    const QPoint listOnScreen = list->mapTo(list->window(), QPoint());
    EXPECT_FALSE(list->verticalScrollBar()->isVisible()) << "five rows fit";
    bool busyShown = false, continueEnabled = true, ignoringApps = false, listMoved = true,
         scrolls = true;
    std::optional<Qt::CursorShape> cursor;
    // Runs inside the authorization request, during the removal, and records the window's state at
    // that moment.
    policy->whileAsking = [&] {
        busyShown = busy->isAnimating() && busy->isVisible();
        continueEnabled = continueButton()->isEnabled();
        // The engine ignores clashing applications only while the removal runs: true inside the
        // request, false once the click has returned.
        ignoringApps = dependencies.uninstaller()->ignoreClashingApps();
        listMoved =
            list->geometry() != listPlace || list->mapTo(list->window(), QPoint()) != listOnScreen;
        scrolls = list->verticalScrollBar()->isVisible();
        if (QApplication::overrideCursor())
            cursor = QApplication::overrideCursor()->shape();
    };
    EXPECT_FALSE(busy->isAnimating());
    QTest::mouseClick(continueButton(), Qt::LeftButton);
    // Checked straight after the click, because the request happens inside the click handler.
    ASSERT_EQ(policy->requests, 1);
    EXPECT_TRUE(busyShown);
    EXPECT_FALSE(continueEnabled);
    EXPECT_TRUE(ignoringApps);
    EXPECT_FALSE(listMoved);
    EXPECT_FALSE(scrolls);
    EXPECT_EQ(cursor, Qt::WaitCursor);
    EXPECT_FALSE(dependencies.uninstaller()->ignoreClashingApps());
    ASSERT_TRUE(waitForCompletionScreen());
    // The wait cursor is gone by the time the completion screen is up.
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

using CompletionStepTest = AssistantFixture;

TEST_F(CompletionStepTest, ARemovalThatSucceedsShowsDoneAndQuits) {
    installPieces();
    open();
    ASSERT_TRUE(waitForList());
    QTest::mouseClick(continueButton(), Qt::LeftButton);
    ASSERT_TRUE(waitForCompletionScreen());

    // With rights granted, all three pieces are deleted and the result reports success.
    EXPECT_FALSE(fs::exists(hostSettings()));
    EXPECT_FALSE(fs::exists(plugin()));
    EXPECT_FALSE(fs::exists(extensionSettings()));
    ASSERT_TRUE(completion()->installerResult());
    EXPECT_TRUE(completion()->installerResult()->isSuccess());
    EXPECT_EQ(outlet<QLabel>("titleLabel")->text(), localizedQString("UninstallDoneTitle"));
    EXPECT_EQ(outlet<QLabel>("messageLabel")->text(), localizedQString("UninstallDoneMessage"));
    // Help and Back are hidden, and Continue reads Quit because a UI delegate is set.
    EXPECT_FALSE(outlet<QPushButton>("helpButton")->isVisible());
    EXPECT_FALSE(backButton()->isVisible());
    EXPECT_TRUE(continueButton()->isEnabled());
    EXPECT_EQ(continueButton()->text(), localizedQString("QuitButtonTitle"));
    // Exactly one screen view in the container after the change of screens.
    EXPECT_EQ(outlet<QWidget>("viewControllerContainer")
                  ->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)
                  .size(),
              1);

    QTest::mouseClick(continueButton(), Qt::LeftButton);
    EXPECT_EQ(uiDelegate->completions, 0); // after the scheduled move only
    ASSERT_TRUE(spinUntil([&] { return uiDelegate->completions == 1; }));
}

TEST_F(CompletionStepTest, AFailedRemovalListsTheItemsNotRemoved) {
    installPieces();
    // Refused rights make the failure path list every item as not removed.
    policy->answer = AuthorizationStatus::canceled;
    open();
    ASSERT_TRUE(waitForList());
    QTest::mouseClick(continueButton(), Qt::LeftButton);
    ASSERT_TRUE(waitForCompletionScreen());

    EXPECT_TRUE(fs::exists(hostSettings())); // nothing deleted without the rights
    EXPECT_EQ(outlet<QLabel>("titleLabel")->text(), localizedQString("UninstallFailedTitle"));
    // The expected message is the localized header, one indented bullet line per item not removed,
    // a blank line, then the footer.
    const std::string expected = localizedString("UninstallFailedMessage") +
                                 "    \u2022 Lumetra Skellar settings\n"
                                 "    \u2022 Lumetra Skellar legacy camera plug-in\n"
                                 "    \u2022 Lumetra Skellar camera settings\n"
                                 "\n" +
                                 localizedString("UninstallFailedMessageFooter");
    EXPECT_EQ(outlet<QLabel>("messageLabel")->text().toStdString(), expected);
    auto* help = outlet<QPushButton>("helpButton");
    EXPECT_TRUE(help->isVisible());
    // As roomy as the Quit button beside it, with space either side of its title.
    EXPECT_GE(help->width(), continueButton()->width());
    // The button's width minus its title's width leaves at least 16 on each side.
    EXPECT_GE(help->width() - help->fontMetrics().horizontalAdvance(help->text()), 2 * 16);
}

TEST_F(CompletionStepTest, ARemovalCancelledInTheHostApplicationSaysSo) {
    installPieces();
    // The host's removal mode is stubbed to exit with this status; the test expects the cancelled
    // screen with the host bundle left in place.
    fs::path app = installHostWithRemovalStatus("3");
    open();
    ASSERT_TRUE(waitForList());
    // The application and its extension come ahead of the three pieces.
    ASSERT_EQ(rowNames(),
              (QStringList{"Lumetra Skellar application", "Lumetra Skellar camera extension",
                           settingsTitle, pluginTitle, extensionSettingsTitle}));
    QTest::mouseClick(continueButton(), Qt::LeftButton);
    ASSERT_TRUE(waitForCompletionScreen());

    EXPECT_TRUE(fs::exists(app));
    EXPECT_EQ(outlet<QLabel>("titleLabel")->text(), localizedQString("UninstallCancelledTitle"));
    EXPECT_EQ(outlet<QLabel>("messageLabel")->text(),
              localizedQString("UninstallCancelledMessage"));
    EXPECT_TRUE(outlet<QPushButton>("helpButton")->isVisible());
}

TEST(CompletionStepMessageTest, AnEmptyFailureListLeavesTheMessageAndFooter) {
    // With no items the header and footer are joined by a single line break.
    EXPECT_EQ(SetupCompleteAssistantStep::failureMessage({}),
              localizedString("UninstallFailedMessage") + "\n" +
                  localizedString("UninstallFailedMessageFooter"));
}

// receiveContext keeps only an UninstallResult: a string clears the kept result, and so does an
// empty value after a failure result.
TEST(CompletionStepContextTest, OnlyAnUninstallResultIsKept) {
    SetupCompleteAssistantStep step;
    step.receiveContext(UninstallResult::success());
    ASSERT_TRUE(step.installerResult());
    step.receiveContext(std::string("something else"));
    EXPECT_FALSE(step.installerResult());
    step.receiveContext(UninstallResult::failure(UninstallError::cancelled()));
    step.receiveContext({});
    EXPECT_FALSE(step.installerResult());
}

using AssistantWindowTest = AssistantFixture;

// Without a delegate, Back reads Cancel and does nothing observable, and the final button reads
// Done and does nothing. Setting the delegate later switches the title to Quit at once, and the
// click then completes.
TEST_F(AssistantWindowTest, WithoutAUIDelegateTheTitlesDifferAndTheEndsDoNothing) {
    installPieces();
    open(false);
    EXPECT_EQ(backButton()->text(), localizedQString("CancelButtonTitle"));
    QTest::mouseClick(backButton(), Qt::LeftButton);
    EXPECT_EQ(uiDelegate->cancels, 0);
    ASSERT_TRUE(waitForList());
    QTest::mouseClick(continueButton(), Qt::LeftButton);
    ASSERT_TRUE(waitForCompletionScreen());
    EXPECT_EQ(continueButton()->text(), localizedQString("DoneButtonTitle"));
    QTest::mouseClick(continueButton(), Qt::LeftButton);
    // Gives a queued completion time to arrive before checking that it never did.
    spinBriefly();
    EXPECT_EQ(uiDelegate->completions, 0);

    viewController().setDelegate(uiDelegate);
    EXPECT_EQ(continueButton()->text(), localizedQString("QuitButtonTitle"));
    QTest::mouseClick(continueButton(), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return uiDelegate->completions == 1; }));
}

TEST_F(AssistantWindowTest, BackOnTheWelcomeScreenCancelsTheAssistant) {
    open();
    // The two titles must differ, or the title checks could not tell whether a delegate is set.
    EXPECT_NE(localizedQString("CancelAndQuitButtonTitle"), localizedQString("CancelButtonTitle"));
    QTest::mouseClick(backButton(), Qt::LeftButton);
    EXPECT_EQ(uiDelegate->cancels, 1);
}

// Setting a coordinator on an unloaded view controller only stores it. Loading the view presents
// the current step and makes the view controller the coordinator's delegate.
TEST_F(AssistantWindowTest, CoordinatorSetBeforeTheViewLoadsIsShownWhenItLoads) {
    auto storyboard = Storyboard::named("Onboarding");
    auto viewController = std::dynamic_pointer_cast<SetupAssistantViewController>(
        storyboard->instantiateController(SetupAssistantViewController::storyboardIdentifier()));
    ASSERT_NE(viewController, nullptr);
    auto coordinator =
        SetupAssistantCoordinator::make({AssistantStep::welcome()}, storyboard, dependencies);
    viewController->setCoordinator(coordinator);
    EXPECT_FALSE(viewController->isViewLoaded());
    EXPECT_EQ(viewController->currentStepViewController(), nullptr);
    EXPECT_EQ(coordinator->delegate(), nullptr);

    QWidget* view = viewController->view();
    EXPECT_EQ(viewController->currentStepViewController(), coordinator->currentViewController());
    EXPECT_EQ(coordinator->delegate(), viewController);
    auto* container = view->findChild<QWidget*>("viewControllerContainer");
    auto screenViews = [&] {
        return container->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly).size();
    };
    EXPECT_EQ(screenViews(), 1);
    EXPECT_EQ(coordinator->currentViewController()->view()->parentWidget(), container);

    // Presenting the same step again replaces rather than stacks: still one screen view and one
    // child controller.
    viewController->presentStepViewController(*coordinator, coordinator->currentViewController());
    EXPECT_EQ(screenViews(), 1);
    EXPECT_EQ(viewController->childViewControllers().size(), 1u);
}

TEST_F(AssistantWindowTest, CoordinatorSetAfterTheViewLoadedIsShownAtOnce) {
    auto storyboard = Storyboard::named("Onboarding");
    auto viewController = std::dynamic_pointer_cast<SetupAssistantViewController>(
        storyboard->instantiateController(SetupAssistantViewController::storyboardIdentifier()));
    viewController->view();
    auto coordinator =
        SetupAssistantCoordinator::make({AssistantStep::welcome()}, storyboard, dependencies);
    viewController->setCoordinator(coordinator);
    EXPECT_EQ(viewController->currentStepViewController(), coordinator->currentViewController());
}

TEST_F(AssistantWindowTest, SideBarAndContentColoursFollowTheSystemVersion) {
    struct Case {
        OperatingSystemVersion version;
        bool effectShown;
        QColor content;
    };
    for (const Case& c : {Case{{14, 0, 0}, true, SystemColors::controlBackground()},
                          Case{{11, 0, 0}, true, SystemColors::controlBackground()},
                          Case{{10, 15, 7}, false, SystemColors::windowBackground()}}) {
        OperatingSystemVersion::setCurrent(c.version);
        open();
        EXPECT_EQ(outlet<QWidget>("bigSurSideBarEffectView")->isVisible(), c.effectShown);
        EXPECT_EQ(outlet<PointingLineView>("pointingLineView")->lineLayer().fillColor, c.content);
        EXPECT_EQ(outlet<BackgroundColorView>("mainContentBackgroundView")->backgroundColor(),
                  c.content);
        EXPECT_EQ(outlet<QWidget>("titleBarProxy")->height(), 0);
        // The window is dropped so the next case's open builds a fresh one under the new version.
        windowController.reset();
    }
}

} // namespace
} // namespace lmt::test

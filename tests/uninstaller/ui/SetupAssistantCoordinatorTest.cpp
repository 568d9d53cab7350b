/*
 * Tests SetupAssistantCoordinator as it walks through steps of screens built from a Storyboard.
 * TestScreen is a scripted AssistantViewController, and the fixture's storyboard makes a fresh one
 * every time a scene is instantiated, applies configure to it and records it in made, so tests can
 * count instances and inspect old ones. RecordingDelegate logs each presentation, button update,
 * cancel and completion. A move after Continue is scheduled and only runs when the event loop
 * spins, through forward, spinBriefly or spinUntil, while Back acts at once. Beeps from refused
 * presses are counted through a capture hook that is set in SetUp and cleared in TearDown.
 */
#include "uninstaller/ui/SetupAssistantCoordinator.h"

#include "platform/appkit/Application.h"
#include "platform/appkit/Storyboard.h"
#include "tests/support/QtSpin.h"

#include <QLabel>
#include <gtest/gtest.h>
#include <thread>

namespace lmt {
namespace {

// A screen whose answers the test sets; it records what the coordinator does to it.
class TestScreen final : public AssistantViewController {
public:
    explicit TestScreen(std::string identifier) : identifier(std::move(identifier)) {}

    // Matches the storyboard scene name. Assertions use it, and loadView shows it as label text.
    std::string identifier;
    bool goBack = true;
    std::optional<std::string> backTitle;
    bool canContinueNow = true;
    std::optional<std::string> continueTitle;
    std::any context;
    bool skip = false;
    // How performContinue finishes: at once, later on the main thread, or from
    // another thread; or not until the test calls `pendingCompletion`.
    enum class Finish { immediately, fromAnotherThread, manually } finish = Finish::immediately;
    // Only set in manually mode; calling it later reports the work as done.
    std::function<void()> pendingCompletion;

    // Counted per instance, so a test can check that each fresh screen was injected exactly once.
    int injections = 0;
    int continues = 0;
    // Every context handed to this instance, in arrival order. Tests use it to tell the forward
    // hand-over apart from a Back entry.
    std::vector<std::any> received;

    bool canGoBack() const override { return goBack; }
    std::optional<std::string> customBackButtonTitle() const override { return backTitle; }
    bool canContinue() const override { return canContinueNow; }
    std::optional<std::string> customContinueButtonTitle() const override { return continueTitle; }
    std::any currentContext() const override { return context; }
    void receiveContext(std::any value) override { received.push_back(std::move(value)); }
    bool shouldSkip() const override { return skip; }
    // Counts the press, then reports completion as finish says. In the thread case a detached
    // thread calls a copy of the completion, which checks that the coordinator moves back to the
    // main thread.
    void performContinue(std::function<void()> completion) override {
        ++continues;
        switch (finish) {
        case Finish::immediately:
            completion();
            break;
        case Finish::fromAnotherThread:
            std::thread(completion).detach();
            break;
        case Finish::manually:
            pendingCompletion = completion;
            break;
        }
    }
    void injectDependencies(DependencyProvider&) override { ++injections; }
    // Exposes the protected notifyStateChange so a test can simulate a screen whose answers have
    // changed.
    void reportChange() { notifyStateChange(); }

protected:
    QWidget* loadView() override { return new QLabel(QString::fromStdString(identifier)); }
};

// The null uninstaller is never used, because TestScreen's injectDependencies only counts calls.
class NoDependencies : public DependencyProvider {
public:
    std::shared_ptr<Uninstaller> uninstaller() const override { return nullptr; }
};

class RecordingDelegate : public SetupAssistantCoordinatorDelegate {
public:
    std::vector<std::string> presented;
    int buttonUpdates = 0;
    int cancels = 0;
    int completions = 0;
    std::vector<bool> continueEnabledAtUpdates;

    void coordinatorDidUpdateButtons(SetupAssistantCoordinator& coordinator) override {
        ++buttonUpdates;
        // Records the enabled state at each update, so a test can check the order of values and
        // not just the final one.
        continueEnabledAtUpdates.push_back(coordinator.shouldEnableContinueButton());
    }
    void
    presentStepViewController(SetupAssistantCoordinator&,
                              const std::shared_ptr<AssistantViewController>& screen) override {
        // Every scene factory in the fixture makes a TestScreen, so the downcast holds.
        presented.push_back(std::static_pointer_cast<TestScreen>(screen)->identifier);
    }
    void coordinatorDidCancel(SetupAssistantCoordinator&) override { ++cancels; }
    void coordinatorDidComplete(SetupAssistantCoordinator&) override { ++completions; }
};

// Each identifier is appended to viewControllerTypes in order. Order matters, because steps
// compare by this list.
AssistantStep step(std::string title, std::vector<std::string> identifiers) {
    AssistantStep result{std::move(title), {}, {}};
    for (auto& identifier : identifiers)
        result.viewControllerTypes.push_back({identifier});
    return result;
}

class SetupAssistantCoordinatorTest : public ::testing::Test {
protected:
    void SetUp() override {
        Storyboard::Scenes scenes;
        // Each of the five scenes gets a factory that builds a new TestScreen on every
        // instantiation. configure runs on it before the coordinator sees it, and made keeps it
        // alive for inspection.
        for (std::string identifier : {"a1", "a2", "b1", "c1", "c2"}) {
            scenes.factories[identifier] = [this, identifier](const Storyboard&) {
                auto screen = std::make_shared<TestScreen>(identifier);
                if (configure)
                    configure(*screen);
                made.push_back(screen);
                return screen;
            };
        }
        storyboard = std::make_shared<Storyboard>("CoordinatorTest", scenes);
        // Refused presses are counted here instead of sounding.
        Application::setBeepCapture([this] { ++beeps; });
    }
    void TearDown() override { Application::clearBeepCapture(); }

    // Steps A (a1, a2), B (b1), C (c1, c2).
    std::shared_ptr<SetupAssistantCoordinator> makeCoordinator() {
        auto coordinator = SetupAssistantCoordinator::make(
            {step("A", {"a1", "a2"}), step("B", {"b1"}), step("C", {"c1", "c2"})}, storyboard,
            dependencies);
        // The delegate is set only after make, so any button update during creation reaches
        // nobody; the creation test relies on this.
        coordinator->setDelegate(delegate);
        return coordinator;
    }
    TestScreen& current(SetupAssistantCoordinator& coordinator) {
        return static_cast<TestScreen&>(*coordinator.currentViewController());
    }
    // Presses Continue and lets the scheduled move run.
    void forward(SetupAssistantCoordinator& coordinator) {
        // goForward only schedules the move, so spinning the event loop is what actually performs
        // it.
        coordinator.goForward();
        test::spinBriefly();
    }
    // Returns the matching instances in creation order, so [1] is the second one made for that
    // scene.
    std::vector<std::shared_ptr<TestScreen>> madeWith(const std::string& identifier) {
        std::vector<std::shared_ptr<TestScreen>> result;
        for (const auto& screen : made) {
            if (screen->identifier == identifier)
                result.push_back(screen);
        }
        return result;
    }

    std::shared_ptr<Storyboard> storyboard;
    NoDependencies dependencies;
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
    // Must be set before makeCoordinator to affect the screens of the first step, which are made
    // during creation.
    std::function<void(TestScreen&)> configure;
    std::vector<std::shared_ptr<TestScreen>> made;
    int beeps = 0;
};

TEST_F(SetupAssistantCoordinatorTest, CreationEntersTheFirstStepWithInjectedScreens) {
    auto coordinator = makeCoordinator();
    EXPECT_EQ(current(*coordinator).identifier, "a1");
    // Entering step A instantiates both of its screens at once, not just a1.
    ASSERT_EQ(made.size(), 2u);
    for (const auto& screen : made)
        EXPECT_EQ(screen->injections, 1);
    EXPECT_EQ(current(*coordinator).delegate(), coordinator);
    EXPECT_EQ(coordinator->currentStep().title, "A");
    EXPECT_EQ(coordinator->currentStep().viewControllers.size(), 2u);
    // Only the current step holds screen instances; the listed steps keep none.
    for (const auto& listed : coordinator->steps())
        EXPECT_TRUE(listed.viewControllers.empty());
    // Made without a delegate: nobody was told about the buttons.
    EXPECT_EQ(delegate->buttonUpdates, 0);
}

TEST_F(SetupAssistantCoordinatorTest, ButtonFieldsFollowTheScreenAndItsPlace) {
    configure = [](TestScreen& screen) {
        screen.backTitle = "Back " + screen.identifier;
        screen.continueTitle = "On " + screen.identifier;
    };
    auto coordinator = makeCoordinator();
    // First screen of the first step: Back cancels even though the screen can go back.
    EXPECT_TRUE(coordinator->shouldShowBackButton());
    EXPECT_EQ(coordinator->backButtonMode(), BackButtonMode::cancelAssistant());
    EXPECT_TRUE(coordinator->shouldEnableContinueButton());
    EXPECT_EQ(coordinator->continueButtonMode(), ContinueButtonMode::next("On a1"));

    forward(*coordinator);
    EXPECT_EQ(coordinator->backButtonMode(), BackButtonMode::back("Back a2"));
    EXPECT_EQ(coordinator->continueButtonMode(), ContinueButtonMode::next("On a2"));

    forward(*coordinator); // b1
    forward(*coordinator); // c1
    forward(*coordinator); // c2, the last screen of the last step
    EXPECT_EQ(current(*coordinator).identifier, "c2");
    // The last screen's mode completes the assistant, ignoring its custom title "On c2".
    EXPECT_EQ(coordinator->continueButtonMode(), ContinueButtonMode::completeAssistant());

    current(*coordinator).goBack = false;
    current(*coordinator).canContinueNow = false;
    // Without this notification the coordinator would not re-read the flags changed above.
    current(*coordinator).reportChange();
    EXPECT_FALSE(coordinator->shouldShowBackButton());
    EXPECT_FALSE(coordinator->shouldEnableContinueButton());
}

TEST_F(SetupAssistantCoordinatorTest, ButtonModesCompareCaseAndTitle) {
    // Modes compare by case and optional title, so back() and back(nullopt) are the same value.
    EXPECT_EQ(BackButtonMode::back(), BackButtonMode::back(std::nullopt));
    EXPECT_NE(BackButtonMode::back("x"), BackButtonMode::back());
    EXPECT_NE(BackButtonMode::back("x"), BackButtonMode::back("y"));
    EXPECT_NE(BackButtonMode::back(), BackButtonMode::cancelAssistant());
    EXPECT_EQ(ContinueButtonMode::next("x"), ContinueButtonMode::next("x"));
    EXPECT_NE(ContinueButtonMode::next(), ContinueButtonMode::completeAssistant());
}

TEST_F(SetupAssistantCoordinatorTest, StepsAreEqualByTheirScreenClassesOnly) {
    // The title is ignored, while the number and order of screen classes count.
    EXPECT_EQ(step("One", {"a1", "a2"}), step("Other", {"a1", "a2"}));
    EXPECT_NE(step("A", {"a1", "a2"}), step("A", {"a1"}));
    EXPECT_NE(step("A", {"a1", "a2"}), step("A", {"a2", "a1"}));
}

TEST_F(SetupAssistantCoordinatorTest, ForwardWalksScreensThenStepsHandingContextOn) {
    configure = [](TestScreen& screen) { screen.context = screen.identifier + " result"; };
    auto coordinator = makeCoordinator();
    auto a2 = madeWith("a2").front();

    forward(*coordinator);
    EXPECT_EQ(current(*coordinator).identifier, "a2");
    // Within a step the instance made at step entry is reused; no new a2 is built.
    EXPECT_EQ(coordinator->currentViewController(), a2); // same step: same instance
    ASSERT_EQ(a2->received.size(), 1u);
    EXPECT_EQ(std::any_cast<std::string>(a2->received[0]), "a1 result");
    // The screen that was left loses the coordinator as its delegate.
    EXPECT_EQ(madeWith("a1").front()->delegate(), nullptr);
    EXPECT_EQ(a2->delegate(), coordinator);

    forward(*coordinator);
    EXPECT_EQ(current(*coordinator).identifier, "b1");
    EXPECT_EQ(coordinator->currentStep().title, "B");
    // Entering step B builds and injects a new b1, which then receives a2's context.
    EXPECT_EQ(current(*coordinator).injections, 1);
    ASSERT_EQ(current(*coordinator).received.size(), 1u);
    EXPECT_EQ(std::any_cast<std::string>(current(*coordinator).received[0]), "a2 result");
    // Only moves are presented; the first screen shown at creation is not listed.
    EXPECT_EQ(delegate->presented, (std::vector<std::string>{"a2", "b1"}));
}

TEST_F(SetupAssistantCoordinatorTest, ContinueStaysDisabledWhileTheScreenWorks) {
    configure = [](TestScreen& screen) { screen.finish = TestScreen::Finish::manually; };
    auto coordinator = makeCoordinator();
    ASSERT_TRUE(coordinator->shouldEnableContinueButton());

    coordinator->goForward();
    EXPECT_EQ(current(*coordinator).continues, 1);
    // Continue is disabled while the screen's work is pending, and Back is left as it was.
    EXPECT_FALSE(coordinator->shouldEnableContinueButton());
    EXPECT_TRUE(coordinator->shouldShowBackButton()); // Back keeps its state
    test::spinBriefly();
    EXPECT_FALSE(coordinator->shouldEnableContinueButton());
    EXPECT_EQ(current(*coordinator).identifier, "a1");

    delegate->continueEnabledAtUpdates.clear();
    current(*coordinator).pendingCompletion();
    EXPECT_EQ(current(*coordinator).identifier, "a1"); // the move is scheduled, not run
    ASSERT_TRUE(test::spinUntil([&] { return current(*coordinator).identifier == "a2"; }));
    // Restored to its earlier value first, then recomputed for the new screen.
    EXPECT_EQ(delegate->continueEnabledAtUpdates.front(), true);
    EXPECT_TRUE(coordinator->shouldEnableContinueButton());
}

TEST_F(SetupAssistantCoordinatorTest, AnImmediateCompletionStillMovesOnlyLater) {
    auto coordinator = makeCoordinator();
    coordinator->goForward();
    // Even a completion called inside goForward leaves the move for the next spin of the event
    // loop.
    EXPECT_EQ(current(*coordinator).identifier, "a1");
    EXPECT_TRUE(delegate->presented.empty());
    ASSERT_TRUE(test::spinUntil([&] { return delegate->presented.size() == 1; }));
    EXPECT_EQ(current(*coordinator).identifier, "a2");
}

TEST_F(SetupAssistantCoordinatorTest, ACompletionFromAnotherThreadMovesOnTheMainThread) {
    configure = [](TestScreen& screen) { screen.finish = TestScreen::Finish::fromAnotherThread; };
    auto coordinator = makeCoordinator();
    coordinator->goForward();
    ASSERT_TRUE(test::spinUntil([&] { return delegate->presented.size() == 1; }));
    EXPECT_EQ(current(*coordinator).identifier, "a2");
}

TEST_F(SetupAssistantCoordinatorTest, TheScheduledMoveKeepsTheCoordinatorAlive) {
    configure = [](TestScreen& screen) { screen.finish = TestScreen::Finish::manually; };
    auto coordinator = makeCoordinator();
    std::weak_ptr<SetupAssistantCoordinator> weak = coordinator;
    coordinator->goForward();
    auto completion = current(*coordinator).pendingCompletion;
    // Drops the test's own references to the coordinator and its screens, so only the pending
    // completion keeps the coordinator alive.
    coordinator.reset();
    made.clear();
    EXPECT_FALSE(weak.expired()); // the completion holds it
    completion();
    completion = nullptr;
    // The scheduled move still runs and presents a2 after the completion itself has been released.
    ASSERT_TRUE(test::spinUntil([&] { return delegate->presented.size() == 1; }));
}

TEST_F(SetupAssistantCoordinatorTest, ContinueOnTheLastScreenCompletesAfterItsWork) {
    auto coordinator = makeCoordinator();
    for (int press = 0; press < 4; ++press)
        forward(*coordinator);
    ASSERT_EQ(current(*coordinator).identifier, "c2");
    auto& last = current(*coordinator);
    last.finish = TestScreen::Finish::manually;
    coordinator->goForward();
    test::spinBriefly();
    EXPECT_EQ(last.continues, 1);
    // On the last screen, completion waits for the screen's work as well.
    EXPECT_EQ(delegate->completions, 0);
    last.pendingCompletion();
    ASSERT_TRUE(test::spinUntil([&] { return delegate->completions == 1; }));
    // Completing does not move off the last screen.
    EXPECT_EQ(current(*coordinator).identifier, "c2");
}

TEST_F(SetupAssistantCoordinatorTest, RefusedPressesBeepAndChangeNothing) {
    configure = [](TestScreen& screen) {
        screen.canContinueNow = false;
        screen.goBack = false;
    };
    auto coordinator = makeCoordinator();
    coordinator->goForward();
    coordinator->goBack();
    test::spinBriefly();
    // One beep for the refused Continue and one for the refused Back. performContinue is never
    // called, and the delegate hears nothing.
    EXPECT_EQ(beeps, 2);
    EXPECT_EQ(current(*coordinator).continues, 0);
    EXPECT_EQ(current(*coordinator).identifier, "a1");
    EXPECT_EQ(delegate->buttonUpdates, 0);
    EXPECT_EQ(delegate->cancels, 0);
}

TEST_F(SetupAssistantCoordinatorTest, BackOnTheFirstScreenCancels) {
    auto coordinator = makeCoordinator();
    coordinator->goBack();
    // Back acts without spinning the event loop: it cancels at once, with no beep and no
    // presentation.
    EXPECT_EQ(delegate->cancels, 1);
    EXPECT_EQ(beeps, 0);
    EXPECT_TRUE(delegate->presented.empty());
}

TEST_F(SetupAssistantCoordinatorTest, BackEntersEarlierStepsWithFreshScreensAndNoContext) {
    configure = [](TestScreen& screen) { screen.context = std::string("forward only"); };
    auto coordinator = makeCoordinator();
    forward(*coordinator); // a2
    auto a2 = coordinator->currentViewController();
    forward(*coordinator); // b1
    forward(*coordinator); // c1
    forward(*coordinator); // c2
    auto c1 = madeWith("c1").front();

    coordinator->goBack(); // within step C: the same c1
    EXPECT_EQ(coordinator->currentViewController(), c1);
    // Going back within a step reuses the instance, and no context is handed over, so only the
    // forward hand-over is recorded.
    EXPECT_EQ(c1->received.size(), 1u); // only the forward hand-over

    coordinator->goBack(); // into step B: a new b1, injected
    auto b1s = madeWith("b1");
    ASSERT_EQ(b1s.size(), 2u);
    EXPECT_EQ(coordinator->currentViewController(), b1s[1]);
    // Entering an earlier step builds fresh, injected screens and passes them no context.
    EXPECT_EQ(b1s[1]->injections, 1);
    EXPECT_TRUE(b1s[1]->received.empty());

    coordinator->goBack(); // into step A at its last screen, new instances
    EXPECT_EQ(current(*coordinator).identifier, "a2");
    EXPECT_NE(coordinator->currentViewController(), a2);
    // Step A is built again in full, so a1 now has a second instance even though only a2 is shown.
    EXPECT_EQ(madeWith("a1").size(), 2u);
    // The mode has no title because configure sets none in this test.
    EXPECT_EQ(coordinator->backButtonMode(), BackButtonMode::back());

    coordinator->goBack(); // a1 of the fresh step A: Back now cancels
    EXPECT_EQ(coordinator->backButtonMode(), BackButtonMode::cancelAssistant());
    EXPECT_EQ(delegate->presented,
              (std::vector<std::string>{"a2", "b1", "c1", "c2", "c1", "b1", "a2", "a1"}));
}

TEST_F(SetupAssistantCoordinatorTest, SkippedScreensAreNeverShownEitherWay) {
    configure = [](TestScreen& screen) { screen.skip = screen.identifier == "b1"; };
    auto coordinator = makeCoordinator();
    forward(*coordinator); // a2
    coordinator->goForward();
    ASSERT_TRUE(test::spinUntil([&] { return current(*coordinator).identifier == "c1"; }));
    // The skipped b1 is never shown, but its performContinue still ran once on the way through.
    EXPECT_EQ(madeWith("b1").front()->continues, 1); // it still did its work

    // Back from c1 enters step B with a fresh b1, skips it because it also asks to be skipped, and
    // lands on A's last screen.
    coordinator->goBack(); // passes over a fresh b1 into step A
    EXPECT_EQ(current(*coordinator).identifier, "a2");
    EXPECT_EQ(delegate->presented, (std::vector<std::string>{"a2", "c1", "a2"}));
}

TEST_F(SetupAssistantCoordinatorTest, RunningOffTheEndCompletes) {
    auto coordinator =
        SetupAssistantCoordinator::make({step("Only", {"a1"})}, storyboard, dependencies);
    coordinator->setDelegate(delegate);
    // With one screen in one step, that screen is both first and last, so both buttons have their
    // terminal modes.
    EXPECT_EQ(coordinator->continueButtonMode(), ContinueButtonMode::completeAssistant());
    EXPECT_EQ(coordinator->backButtonMode(), BackButtonMode::cancelAssistant());
    forward(*coordinator);
    EXPECT_EQ(delegate->completions, 1);
}

TEST_F(SetupAssistantCoordinatorTest, ScreenStateChangesUpdateTheButtons) {
    auto coordinator = makeCoordinator();
    current(*coordinator).canContinueNow = false;
    current(*coordinator).reportChange();
    // Exactly one update per reported change.
    EXPECT_EQ(delegate->buttonUpdates, 1);
    EXPECT_FALSE(coordinator->shouldEnableContinueButton());
}

TEST_F(SetupAssistantCoordinatorTest, AnEmptyListOfStepsIsADefect) {
    // make refuses an empty step list and stops with a message containing "at least one step".
    EXPECT_DEATH(SetupAssistantCoordinator::make({}, storyboard, dependencies),
                 "at least one step");
}

} // namespace
} // namespace lmt

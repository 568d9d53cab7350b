/*
 * Exercises the view-controller layer built on Qt widgets. A ViewController loads its view lazily
 * and once, and reports appearing and disappearing as its widget is shown, hidden and reparented;
 * destroying it takes the view out of its container, and child controllers know their parent.
 * Storyboard scenes are factories registered under identifiers and called afresh on each
 * instantiation. Window emits dragPerformed for left presses on its background only while it is
 * movable.
 */
#include "platform/appkit/ViewController.h"
#include "platform/appkit/Storyboard.h"
#include "platform/appkit/Window.h"
#include "platform/appkit/WindowController.h"

#include <QLabel>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace lmt {
namespace {

// Records each lifecycle hook by name, so tests can compare the exact order in which
// ViewController calls them.
class RecordingViewController : public ViewController {
public:
    std::vector<std::string> events;

protected:
    QWidget* loadView() override {
        events.push_back("loadView");
        // The label is the view that later tests look for among a container's children with
        // findChildren<QLabel*>.
        return new QLabel("content");
    }
    void viewDidLoad() override { events.push_back("viewDidLoad"); }
    void viewWillAppear() override { events.push_back("viewWillAppear"); }
    void viewDidDisappear() override { events.push_back("viewDidDisappear"); }
};

TEST(ViewControllerTest, ViewLoadsOnceOnFirstUse) {
    RecordingViewController controller;
    EXPECT_FALSE(controller.isViewLoaded());
    QWidget* view = controller.view();
    // A second view() call returns the same widget and calls neither hook again.
    EXPECT_EQ(controller.view(), view);
    EXPECT_TRUE(controller.isViewLoaded());
    EXPECT_EQ(controller.events, (std::vector<std::string>{"loadView", "viewDidLoad"}));
}

TEST(ViewControllerTest, AppearanceFollowsTheWindowAndRemoval) {
    auto controller = std::make_shared<RecordingViewController>();
    Window window;
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(controller->view());
    // Cleared so that only the events caused by showing the window are compared, not the loading
    // ones.
    controller->events.clear();

    window.show();
    EXPECT_EQ(controller->events, (std::vector<std::string>{"viewWillAppear"}));
    // Hiding the view and then detaching it from the window together yield exactly one
    // viewDidDisappear.
    controller->view()->hide();
    controller->view()->setParent(nullptr);
    EXPECT_EQ(controller->events, (std::vector<std::string>{"viewWillAppear", "viewDidDisappear"}));
}

TEST(ViewControllerTest, DestroyingTheControllerRemovesItsViewFromItsContainer) {
    QWidget container;
    auto* layout = new QVBoxLayout(&container);
    auto controller = std::make_shared<RecordingViewController>();
    layout->addWidget(controller->view());
    ASSERT_EQ(container.findChildren<QLabel*>().size(), 1);
    // Dropping the only shared reference destroys the controller, and its label must leave the
    // container's children.
    controller.reset();
    EXPECT_TRUE(container.findChildren<QLabel*>().isEmpty());
}

TEST(ViewControllerTest, ChildrenAreOwnedAndKnowTheirParent) {
    auto parent = std::make_shared<RecordingViewController>();
    auto child = std::make_shared<RecordingViewController>();
    parent->addChildViewController(child);
    // Adding a child sets its parent; removing it empties the parent's list and clears the child's
    // parent.
    EXPECT_EQ(child->parentViewController(), parent);
    ASSERT_EQ(parent->childViewControllers().size(), 1u);
    child->removeFromParentViewController();
    EXPECT_TRUE(parent->childViewControllers().empty());
    EXPECT_EQ(child->parentViewController(), nullptr);
}

TEST(StoryboardTest, ScenesAreMadeFreshByIdentifier) {
    int made = 0;
    Storyboard::Scenes scenes;
    scenes.initialIdentifier = "window";
    // The window scene asks the same storyboard for the content scene, so instantiating the
    // initial controller calls two factories and made becomes 2.
    scenes.factories["window"] = [&](const Storyboard& storyboard) {
        ++made;
        auto controller = std::make_shared<WindowController>();
        controller->setWindow(new Window);
        controller->setContentViewController(
            std::dynamic_pointer_cast<ViewController>(storyboard.instantiateController("content")));
        return controller;
    };
    scenes.factories["content"] = [&](const Storyboard&) {
        ++made;
        return std::make_shared<RecordingViewController>();
    };
    Storyboard::registerStoryboard("StoryboardTest", scenes);
    // Looking up a name that was never registered gives null instead of failing.
    EXPECT_EQ(Storyboard::named("Missing"), nullptr);
    auto storyboard = Storyboard::named("StoryboardTest");
    ASSERT_NE(storyboard, nullptr);

    auto first =
        std::dynamic_pointer_cast<WindowController>(storyboard->instantiateInitialController());
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(made, 2);
    ASSERT_NE(first->contentViewController(), nullptr);
    // Setting the content controller places its view inside the window controller's window.
    EXPECT_EQ(first->contentViewController()->view()->window(), first->window());
    auto second = storyboard->instantiateController("content");
    // Each instantiation calls the factory again: a different object, and made reaches 3.
    EXPECT_NE(second, first->contentViewController());
    EXPECT_EQ(made, 3);
}

TEST(StoryboardDeathTest, AnUnknownSceneStopsTheProgram) {
    Storyboard storyboard("Empty", {});
    // An unknown identifier ends the process with a message containing this text; EXPECT_DEATH
    // checks it in a child process.
    EXPECT_DEATH(storyboard.instantiateController("nothing"), "no scene with the identifier");
}

TEST(WindowTest, BackgroundDragMovesTheWindowOnlyWhenMovable) {
    Window window;
    window.resize(200, 100);
    auto* label = new QLabel("text", &window);
    label->setGeometry(10, 10, 100, 20);
    window.show();
    QSignalSpy drags(&window, &Window::dragPerformed);

    // A press at (5, 5) on the child label counts as a press on the window background. The window
    // is not movable yet, so there is no drag.
    QTest::mousePress(label, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(drags.count(), 0);
    window.setMovableByWindowBackground(true);
    QTest::mousePress(label, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(drags.count(), 1);
    // A right press, even on the window itself, causes no drag.
    QTest::mousePress(&window, Qt::RightButton, {}, QPoint(150, 50));
    EXPECT_EQ(drags.count(), 1);
}

} // namespace
} // namespace lmt

// Runs the assistant's fixed sequence of steps and screens: which screen is
// current, what the Back and Continue buttons look like, and moving forward and
// back when they are pressed. It drives screens only through the
// AssistantViewController interface and knows nothing about uninstalling.
//
// Made by makeSetupAssistant on the main thread and used there only; held by the
// window controller and the assistant's view controller. It holds its delegate
// (that view controller) weakly, its current screen strongly, and refers to the
// dependency provider, which must outlive it (the application delegate does).
// The one hand-over between threads is the completion given to a screen's
// performContinue, which may come from any thread and only schedules the move on
// the main queue.
#pragma once

#include "uninstaller/ui/AssistantButtonModes.h"
#include "uninstaller/ui/AssistantStep.h"
#include "uninstaller/ui/AssistantViewController.h"

#include <memory>
#include <vector>

namespace lmt {

class DependencyProvider;
class SetupAssistantCoordinator;
class Storyboard;

// The assistant's window side: shows screens and buttons, ends the assistant.
class SetupAssistantCoordinatorDelegate {
public:
    virtual ~SetupAssistantCoordinatorDelegate() = default;
    // The button fields changed and the coordinator was asked to tell.
    virtual void coordinatorDidUpdateButtons(SetupAssistantCoordinator& coordinator) = 0;
    // Show this screen in place of the current one.
    virtual void
    presentStepViewController(SetupAssistantCoordinator& coordinator,
                              const std::shared_ptr<AssistantViewController>& viewController) = 0;
    // The user left through the Back button.
    virtual void coordinatorDidCancel(SetupAssistantCoordinator& coordinator) = 0;
    // The user finished through the Continue button.
    virtual void coordinatorDidComplete(SetupAssistantCoordinator& coordinator) = 0;
};

class SetupAssistantCoordinator final
    : public AssistantViewControllerDelegate,
      public std::enable_shared_from_this<SetupAssistantCoordinator> {
public:
    // Enters the first step and makes its screens. An empty list of steps, a step
    // without screens or a scene that is not an AssistantViewController is a
    // defect of the program and stops it.
    static std::shared_ptr<SetupAssistantCoordinator> make(std::vector<AssistantStep> steps,
                                                           std::shared_ptr<Storyboard> storyboard,
                                                           DependencyProvider& dependencyProvider);

    SetupAssistantCoordinator(const SetupAssistantCoordinator&) = delete;
    SetupAssistantCoordinator& operator=(const SetupAssistantCoordinator&) = delete;

    std::shared_ptr<SetupAssistantCoordinatorDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<SetupAssistantCoordinatorDelegate> delegate) {
        delegate_ = std::move(delegate);
    }

    const std::vector<AssistantStep>& steps() const { return steps_; }
    const AssistantStep& currentStep() const { return currentStep_; }
    const std::shared_ptr<AssistantViewController>& currentViewController() const {
        return currentViewController_;
    }

    bool shouldShowBackButton() const { return shouldShowBackButton_; }
    const BackButtonMode& backButtonMode() const { return backButtonMode_; }
    bool shouldEnableContinueButton() const { return shouldEnableContinueButton_; }
    const ContinueButtonMode& continueButtonMode() const { return continueButtonMode_; }

    // Recomputes the button fields from the current screen; with notify, tells
    // the delegate afterwards.
    void updateButtonState(bool notify);
    // The Continue button's action.
    void goForward();
    // The Back button's action.
    void goBack();

    void assistantViewControllerDidChangeState() override;

private:
    SetupAssistantCoordinator(std::vector<AssistantStep> steps,
                              std::shared_ptr<Storyboard> storyboard,
                              DependencyProvider& dependencyProvider);

    void createViewControllers(AssistantStep& step);
    void makeCurrent(std::shared_ptr<AssistantViewController> viewController);
    // Runs on the main queue after the current screen's performContinue finished.
    void advance(bool continueButtonWasEnabled);
    void notifyButtonsUpdated();

    std::shared_ptr<Storyboard> storyboard_;
    std::vector<AssistantStep> steps_;
    DependencyProvider& dependencyProvider_;
    AssistantStep currentStep_;
    std::shared_ptr<AssistantViewController> currentViewController_;
    std::weak_ptr<SetupAssistantCoordinatorDelegate> delegate_;
    bool shouldShowBackButton_ = false;
    BackButtonMode backButtonMode_ = BackButtonMode::cancelAssistant();
    bool shouldEnableContinueButton_ = false;
    ContinueButtonMode continueButtonMode_ = ContinueButtonMode::next();
};

} // namespace lmt

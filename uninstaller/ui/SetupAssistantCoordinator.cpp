/*
 * Moves through a list of steps, each with its screens, keeping one current screen and the Back
 * and Continue button fields derived from it. make builds the first step's screens and makes the
 * first one current. goForward asks the screen to do its work, then advance, on the main queue,
 * picks the next screen, hands it the previous screen's context and reports it to the delegate.
 * goBack moves the other way and passes no context. Screens for a step are stored in currentStep_,
 * a copy of its entry in steps_, and steps are found in steps_ through AssistantStep's equality.
 */
#include "uninstaller/ui/SetupAssistantCoordinator.h"

#include "platform/appkit/Application.h"
#include "platform/appkit/Storyboard.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/SystemLog.h"

#include <algorithm>

namespace lmt {

// Construction goes through here because makeCurrent needs weak_from_this, which stays empty until
// a shared_ptr owns the object. Buttons are computed without notifying, since no delegate can be
// set yet.
std::shared_ptr<SetupAssistantCoordinator>
SetupAssistantCoordinator::make(std::vector<AssistantStep> steps,
                                std::shared_ptr<Storyboard> storyboard,
                                DependencyProvider& dependencyProvider) {
    if (steps.empty())
        fatalError("The setup assistant needs at least one step");
    std::shared_ptr<SetupAssistantCoordinator> coordinator(
        new SetupAssistantCoordinator(std::move(steps), std::move(storyboard), dependencyProvider));
    coordinator->createViewControllers(coordinator->currentStep_);
    coordinator->makeCurrent(coordinator->currentStep_.viewControllers.front());
    coordinator->updateButtonState(false);
    return coordinator;
}

// currentStep_ can be copied from steps_.front() here because steps_ is declared, and so
// initialised, before it.
SetupAssistantCoordinator::SetupAssistantCoordinator(std::vector<AssistantStep> steps,
                                                     std::shared_ptr<Storyboard> storyboard,
                                                     DependencyProvider& dependencyProvider)
    : storyboard_(std::move(storyboard)), steps_(std::move(steps)),
      dependencyProvider_(dependencyProvider), currentStep_(steps_.front()) {}

// A step that already has screens keeps them. All scenes are made and stored before any gets its
// dependencies, so a bad scene stops the program before any screen has started work.
void SetupAssistantCoordinator::createViewControllers(AssistantStep& step) {
    if (!step.viewControllers.empty())
        return;
    if (step.viewControllerTypes.empty())
        fatalError("The setup assistant step " + step.title + " has no screens");
    std::vector<std::shared_ptr<AssistantViewController>> created;
    for (const auto& type : step.viewControllerTypes) {
        auto screen = std::dynamic_pointer_cast<AssistantViewController>(
            storyboard_->instantiateController(type.storyboardIdentifier));
        if (!screen)
            fatalError("The scene " + type.storyboardIdentifier +
                       " is not an assistant view controller");
        created.push_back(std::move(screen));
    }
    step.viewControllers = created;
    for (const auto& screen : created)
        screen->injectDependencies(dependencyProvider_);
}

// The old screen loses its delegate, so its late state notices no longer reach the coordinator;
// the new one holds the coordinator only weakly.
void SetupAssistantCoordinator::makeCurrent(std::shared_ptr<AssistantViewController> screen) {
    if (currentViewController_)
        currentViewController_->setDelegate({});
    currentViewController_ = std::move(screen);
    currentViewController_->setDelegate(weak_from_this());
}

void SetupAssistantCoordinator::notifyButtonsUpdated() {
    if (auto delegate = delegate_.lock())
        delegate->coordinatorDidUpdateButtons(*this);
}

void SetupAssistantCoordinator::updateButtonState(bool notify) {
    const auto& screens = currentStep_.viewControllers;
    shouldShowBackButton_ = currentViewController_->canGoBack();
    // Back cancels only on the first screen of the first step, and Continue completes only on the
    // last screen of the last step; elsewhere the screen may retitle the button.
    if (currentStep_ == steps_.front() && currentViewController_ == screens.front())
        backButtonMode_ = BackButtonMode::cancelAssistant();
    else
        backButtonMode_ = BackButtonMode::back(currentViewController_->customBackButtonTitle());
    shouldEnableContinueButton_ = currentViewController_->canContinue();
    if (currentStep_ == steps_.back() && currentViewController_ == screens.back())
        continueButtonMode_ = ContinueButtonMode::completeAssistant();
    else
        continueButtonMode_ =
            ContinueButtonMode::next(currentViewController_->customContinueButtonTitle());
    if (notify)
        notifyButtonsUpdated();
}

void SetupAssistantCoordinator::goForward() {
    if (!currentViewController_->canContinue()) {
        Application::beep();
        return;
    }
    // Continue stays disabled while the screen works, so a second press is refused; advance
    // restores the former state.
    const bool wasEnabled = shouldEnableContinueButton_;
    shouldEnableContinueButton_ = false;
    notifyButtonsUpdated();
    // The screen may finish on any thread, even inside this call: the move always
    // happens later, on the main queue, with the coordinator kept alive until then.
    currentViewController_->performContinue([self = shared_from_this(), wasEnabled] {
        DispatchQueue::main()->async([self, wasEnabled] { self->advance(wasEnabled); });
    });
}

void SetupAssistantCoordinator::advance(bool continueButtonWasEnabled) {
    shouldEnableContinueButton_ = continueButtonWasEnabled;
    notifyButtonsUpdated();
    // The mode still belongs to the screen that just finished, so finishing the last screen
    // completes the assistant here.
    if (continueButtonMode_ == ContinueButtonMode::completeAssistant()) {
        if (auto delegate = delegate_.lock())
            delegate->coordinatorDidComplete(*this);
        return;
    }
    // The context is read before moving and only ever handed forward.
    std::any context = currentViewController_->currentContext();

    std::shared_ptr<AssistantViewController> next;
    const auto& screens = currentStep_.viewControllers;
    auto screen = std::find(screens.begin(), screens.end(), currentViewController_);
    if (screen != screens.end() && std::next(screen) != screens.end()) {
        next = *std::next(screen);
    } else {
        auto step = std::find(steps_.begin(), steps_.end(), currentStep_);
        if (step == steps_.end() || std::next(step) == steps_.end()) {
            if (auto delegate = delegate_.lock())
                delegate->coordinatorDidComplete(*this);
            return;
        }
        currentStep_ = *std::next(step);
        createViewControllers(currentStep_);
        next = currentStep_.viewControllers.front();
    }
    next->receiveContext(std::move(context));
    makeCurrent(next);

    // A screen that asks to be skipped is continued past at once, which runs its own
    // performContinue; goBack likewise recurses backwards past such screens.
    if (currentViewController_->shouldSkip()) {
        goForward();
        return;
    }
    if (auto delegate = delegate_.lock())
        delegate->presentStepViewController(*this, currentViewController_);
    updateButtonState(true);
}

void SetupAssistantCoordinator::goBack() {
    if (!currentViewController_->canGoBack()) {
        Application::beep();
        return;
    }
    if (backButtonMode_ == BackButtonMode::cancelAssistant()) {
        if (auto delegate = delegate_.lock())
            delegate->coordinatorDidCancel(*this);
        return;
    }

    std::shared_ptr<AssistantViewController> previous;
    const auto& screens = currentStep_.viewControllers;
    auto screen = std::find(screens.begin(), screens.end(), currentViewController_);
    if (screen != screens.end() && screen != screens.begin()) {
        previous = *std::prev(screen);
    } else {
        auto step = std::find(steps_.begin(), steps_.end(), currentStep_);
        // Going back from the first screen of the first step cancels, whatever the button mode
        // said.
        if (step == steps_.end() || step == steps_.begin()) {
            if (auto delegate = delegate_.lock())
                delegate->coordinatorDidCancel(*this);
            return;
        }
        currentStep_ = *std::prev(step);
        createViewControllers(currentStep_);
        previous = currentStep_.viewControllers.back();
    }
    makeCurrent(previous);

    if (currentViewController_->shouldSkip()) {
        goBack();
        return;
    }
    if (auto delegate = delegate_.lock())
        delegate->presentStepViewController(*this, currentViewController_);
    updateButtonState(true);
}

// The current screen reports its state changes here, so the buttons are recomputed and the
// delegate is told.
void SetupAssistantCoordinator::assistantViewControllerDidChangeState() {
    updateButtonState(true);
}

} // namespace lmt

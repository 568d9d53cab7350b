/*
 * Registers the "Onboarding" storyboard as a factory per scene identifier; the window controller's
 * scene is the one instantiated first.
 */
#include "uninstaller/ui/OnboardingStoryboard.h"

#include "ui_SetupAssistantWindow.h"

#include "platform/appkit/Storyboard.h"
#include "platform/appkit/Window.h"
#include "uninstaller/ui/InitialWelcomeAssistantStep.h"
#include "uninstaller/ui/SetupAssistantViewController.h"
#include "uninstaller/ui/SetupAssistantWindowController.h"
#include "uninstaller/ui/SetupCompleteAssistantStep.h"

namespace lmt {
namespace {

// Builds the window from its form and fills it with the assistant view controller made by the same
// storyboard; the uic form object only wires widgets into the window, so it can go out of scope.
std::shared_ptr<Responder> makeWindowScene(const Storyboard& storyboard) {
    auto controller = std::make_shared<SetupAssistantWindowController>();
    auto* window = new Window;
    Ui::SetupAssistantWindow form;
    form.setupUi(window);
    controller->setWindow(window);
    auto content = std::dynamic_pointer_cast<ViewController>(
        storyboard.instantiateController(SetupAssistantViewController::storyboardIdentifier()));
    controller->setContentViewController(content);
    return controller;
}

// For scenes without a form of their own: a fresh controller for each instantiation, ignoring the
// storyboard.
template <class Controller> std::shared_ptr<Responder> makeScene(const Storyboard&) {
    return std::make_shared<Controller>();
}

} // namespace

void registerOnboardingStoryboard() {
    Storyboard::Scenes scenes;
    scenes.initialIdentifier = SetupAssistantWindowController::storyboardIdentifier();
    // Factories are keyed by each controller's storyboardIdentifier, so changing an identifier
    // there renames its scene.
    scenes.factories[SetupAssistantWindowController::storyboardIdentifier()] = makeWindowScene;
    scenes.factories[SetupAssistantViewController::storyboardIdentifier()] =
        makeScene<SetupAssistantViewController>;
    scenes.factories[InitialWelcomeAssistantStep::storyboardIdentifier()] =
        makeScene<InitialWelcomeAssistantStep>;
    scenes.factories[SetupCompleteAssistantStep::storyboardIdentifier()] =
        makeScene<SetupCompleteAssistantStep>;
    Storyboard::registerStoryboard("Onboarding", std::move(scenes));
}

} // namespace lmt

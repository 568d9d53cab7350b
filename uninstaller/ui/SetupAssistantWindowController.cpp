/*
 * Builds the whole assistant: the storyboard's initial window controller plus a coordinator over
 * the given steps, which is then shared with the window's content controller.
 */
#include "uninstaller/ui/SetupAssistantWindowController.h"

#include "platform/appkit/Storyboard.h"
#include "platform/foundation/SystemLog.h"
#include "uninstaller/ui/SetupAssistantCoordinator.h"
#include "uninstaller/ui/SetupAssistantViewController.h"

namespace lmt {

std::shared_ptr<SetupAssistantWindowController>
makeSetupAssistant(std::vector<AssistantStep> steps, DependencyProvider& dependencyProvider) {
    auto storyboard = Storyboard::named("Onboarding");
    if (!storyboard)
        fatalError("The storyboard Onboarding is missing");
    auto windowController = std::dynamic_pointer_cast<SetupAssistantWindowController>(
        storyboard->instantiateInitialController());
    if (!windowController)
        fatalError("The Onboarding storyboard's initial controller is not a "
                   "SetupAssistantWindowController");
    auto coordinator =
        SetupAssistantCoordinator::make(std::move(steps), storyboard, dependencyProvider);
    // The window controller's strong reference keeps the coordinator alive. The content controller
    // gets it only when it is a SetupAssistantViewController, and it then attaches once its view
    // is loaded.
    windowController->coordinator = coordinator;
    if (auto viewController = std::dynamic_pointer_cast<SetupAssistantViewController>(
            windowController->contentViewController()))
        viewController->setCoordinator(coordinator);
    return windowController;
}

} // namespace lmt

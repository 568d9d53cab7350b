// The assistant's window controller, and the factory that builds the whole
// assistant from the "Onboarding" storyboard.
//
// Made on the main thread by makeSetupAssistant; the application delegate keeps
// it for the life of the process. It holds the coordinator strongly.
#pragma once

#include "platform/appkit/WindowController.h"
#include "uninstaller/ui/AssistantStep.h"

#include <memory>
#include <string>
#include <vector>

namespace lmt {

class DependencyProvider;
class SetupAssistantCoordinator;

class SetupAssistantWindowController final : public WindowController {
public:
    static std::string storyboardIdentifier() { return "setupAssistantWindowController"; }

    std::shared_ptr<SetupAssistantCoordinator> coordinator;
};

// Opens the "Onboarding" storyboard, makes its initial window controller and a
// coordinator over the steps, and connects them. A missing storyboard or an
// initial controller of another class is a defect of the program and stops it.
// The dependency provider must outlive the assistant.
std::shared_ptr<SetupAssistantWindowController>
makeSetupAssistant(std::vector<AssistantStep> steps, DependencyProvider& dependencyProvider);

} // namespace lmt

/*
 * Builds the uninstaller's two steps, each naming one screen class and holding no screens yet; the
 * coordinator makes them on entry.
 */
#include "uninstaller/ui/AssistantStep.h"

#include "uninstaller/ui/InitialWelcomeAssistantStep.h"
#include "uninstaller/ui/SetupCompleteAssistantStep.h"

namespace lmt {

AssistantStep AssistantStep::welcome() {
    return {"Welcome", {AssistantViewControllerType::of<InitialWelcomeAssistantStep>()}, {}};
}

AssistantStep AssistantStep::complete() {
    return {"Complete", {AssistantViewControllerType::of<SetupCompleteAssistantStep>()}, {}};
}

} // namespace lmt

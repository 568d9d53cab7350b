// A step of the setup assistant: a title and the classes of its screens, plus the
// screens themselves once the step is entered. A value: the coordinator keeps the
// entered step's screens only in its own copy, so entering a step again makes
// fresh screens. Main thread.
#pragma once

#include "uninstaller/ui/AssistantViewController.h"

#include <memory>
#include <string>
#include <vector>

namespace lmt {

struct AssistantStep {
    // Names the step; nothing in the window shows it.
    std::string title;
    std::vector<AssistantViewControllerType> viewControllerTypes;
    std::vector<std::shared_ptr<AssistantViewController>> viewControllers;

    // Equal when the screen classes match one for one (by storyboard identifier);
    // the title and the created screens take no part.
    bool operator==(const AssistantStep& other) const {
        return viewControllerTypes == other.viewControllerTypes;
    }

    // The uninstaller's two steps, in order: the welcome screen, then the
    // completion screen.
    static AssistantStep welcome();
    static AssistantStep complete();
};

} // namespace lmt

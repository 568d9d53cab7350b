// The assistant window's content: the side bar with its pointing line, the
// content area holding the current screen, and the Back and Continue buttons.
// It is the coordinator's delegate: it shows the screens the coordinator asks
// for, keeps the buttons in line with the coordinator's button fields, forwards
// the presses, and hands the end of the assistant to a SetupAssistantUIDelegate.
//
// Made from the "Onboarding" storyboard (scene "setupAssistantViewController",
// form SetupAssistantViewController.ui) on the main thread and used there only.
// Holds the coordinator and the embedded screen strongly, the UI delegate weakly.
#pragma once

#include "platform/appkit/ViewController.h"
#include "uninstaller/ui/SetupAssistantCoordinator.h"
#include "uninstaller/ui/SetupAssistantUIDelegate.h"

#include <memory>
#include <string>

namespace Ui {
class SetupAssistantViewController;
}

namespace lmt {

class SetupAssistantViewController final : public ViewController,
                                           public SetupAssistantCoordinatorDelegate {
public:
    static std::string storyboardIdentifier() { return "setupAssistantViewController"; }

    SetupAssistantViewController();
    ~SetupAssistantViewController() override;

    std::shared_ptr<SetupAssistantUIDelegate> delegate() const { return delegate_.lock(); }
    // Stores the delegate and refreshes the buttons (titles differ with one).
    void setDelegate(std::weak_ptr<SetupAssistantUIDelegate> delegate);

    const std::shared_ptr<SetupAssistantCoordinator>& coordinator() const { return coordinator_; }
    // Stores the coordinator and, once the view is loaded, attaches to it: shows
    // its current screen and its buttons.
    void setCoordinator(std::shared_ptr<SetupAssistantCoordinator> coordinator);

    const std::shared_ptr<AssistantViewController>& currentStepViewController() const {
        return currentStepViewController_;
    }

    void backButtonClicked();
    void continueButtonClicked();

    // The buttons' titles for the coordinator's modes, from the "Localized" table.
    static std::string backButtonTitle(const BackButtonMode& mode, bool hasUIDelegate);
    static std::string continueButtonTitle(const ContinueButtonMode& mode, bool hasUIDelegate);

    void coordinatorDidUpdateButtons(SetupAssistantCoordinator& coordinator) override;
    void presentStepViewController(
        SetupAssistantCoordinator& coordinator,
        const std::shared_ptr<AssistantViewController>& viewController) override;
    void coordinatorDidCancel(SetupAssistantCoordinator& coordinator) override;
    void coordinatorDidComplete(SetupAssistantCoordinator& coordinator) override;

protected:
    QWidget* loadView() override;
    void viewDidLoad() override;
    void viewWillAppear() override;

private:
    void attachToCoordinator();

    std::weak_ptr<SetupAssistantUIDelegate> delegate_;
    std::shared_ptr<SetupAssistantCoordinator> coordinator_;
    std::shared_ptr<AssistantViewController> currentStepViewController_;
    std::unique_ptr<Ui::SetupAssistantViewController> ui_;
};

} // namespace lmt

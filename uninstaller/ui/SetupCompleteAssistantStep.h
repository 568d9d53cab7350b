// The assistant's last screen: tells how the removal ended (done, cancelled, or
// failed with the pieces that were not removed) and, when something went wrong,
// offers a button that opens the uninstall help page. Its Continue button ends
// the application.
//
// Made from the "Onboarding" storyboard (scene "setupComplete", form
// SetupCompleteAssistantStep.ui) by the coordinator, which hands it the welcome
// screen's outcome (receiveContext) before showing it. Main thread only.
#pragma once

#include "uninstaller/engine/UninstallResult.h"
#include "uninstaller/ui/AssistantViewController.h"

#include <memory>
#include <optional>

namespace Ui {
class SetupCompleteAssistantStep;
}

namespace lmt {

class SetupCompleteAssistantStep final : public AssistantViewController {
public:
    static std::string storyboardIdentifier() { return "setupComplete"; }

    SetupCompleteAssistantStep();
    ~SetupCompleteAssistantStep() override;

    bool canGoBack() const override { return false; }
    std::optional<std::string> customBackButtonTitle() const override { return std::nullopt; }
    bool canContinue() const override { return true; }
    std::optional<std::string> customContinueButtonTitle() const override { return std::nullopt; }
    std::any currentContext() const override { return {}; }
    // Keeps an UninstallResult; anything else leaves no result.
    void receiveContext(std::any context) override;
    bool shouldSkip() const override { return false; }
    void performContinue(std::function<void()> completion) override { completion(); }
    void injectDependencies(DependencyProvider&) override {}

    const std::optional<UninstallResult>& installerResult() const { return installerResult_; }

    // Opens the uninstall help page in the default browser.
    void showUninstallHelp();

    // The failure text for the items that were not removed: the failure message,
    // one "    • <name>" line per item, an empty line, then the footer.
    static std::string failureMessage(const UninstallableItems& items);

protected:
    QWidget* loadView() override;
    void viewWillAppear() override;

private:
    std::unique_ptr<Ui::SetupCompleteAssistantStep> ui_;
    std::optional<UninstallResult> installerResult_;
};

} // namespace lmt

// The assistant's first screen: a status text over a list that shows either the
// pieces of the product about to be removed or the running applications that
// must quit first. It follows the running applications live while it is on
// screen, enables Continue only when removal can start, and on Continue runs the
// removal through the uninstall engine, handing the outcome on as its context.
// While the removal runs it shows a busy bar (whose place is kept meanwhile)
// and the wait cursor.
//
// Made from the "Onboarding" storyboard (scene "initialWelcome", form
// InitialWelcomeAssistantStep.ui) by the coordinator, which injects the
// dependencies before anything else. Main thread only: the engine's list, the
// workspace's change notices and the removal's outcome all arrive there.
#pragma once

#include "platform/workspace/RunningApplication.h"
#include "uninstaller/engine/UninstallResult.h"
#include "uninstaller/ui/AssistantViewController.h"

#include <memory>
#include <variant>
#include <vector>

namespace Ui {
class InitialWelcomeAssistantStep;
}

namespace lmt {

class Uninstaller;
class WorkspaceObservation;

class InitialWelcomeAssistantStep final : public AssistantViewController {
public:
    static std::string storyboardIdentifier() { return "initialWelcome"; }

    // What the screen shows, worked out from its fields in this order.
    enum class Status {
        appsMustQuit, // clashing applications run and no removal has started
        ready,        // the engine's list has arrived
        checking,     // waiting for the engine's list
    };

    // A row of the list: nothing, an item to remove, or an application to quit.
    using RowObject =
        std::variant<std::monostate, std::shared_ptr<const UninstallableItem>, RunningApplication>;
    static constexpr double rowHeight = 66.0;

    InitialWelcomeAssistantStep();
    ~InitialWelcomeAssistantStep() override;

    bool canGoBack() const override { return true; }
    std::optional<std::string> customBackButtonTitle() const override { return std::nullopt; }
    // True exactly when no clashing application runs and there is something to remove.
    bool canContinue() const override;
    std::optional<std::string> customContinueButtonTitle() const override {
        return customContinueButtonTitle_;
    }
    std::any currentContext() const override { return currentContext_; }
    void receiveContext(std::any) override {}
    bool shouldSkip() const override { return false; }
    // Starts the removal of itemsToUninstall; the completion follows its outcome.
    void performContinue(std::function<void()> completion) override;
    void injectDependencies(DependencyProvider& dependencyProvider) override;

    Status status() const;
    const UninstallableItems& itemsToUninstall() const { return itemsToUninstall_; }
    const std::vector<RunningApplication>& clashingApps() const { return clashingApps_; }
    bool hasFinishedExtensionCheck() const { return hasFinishedExtensionCheck_; }

    // The list's data source and delegate.
    int numberOfRows() const;
    RowObject objectValue(int row) const;
    double heightOfRow(int) const { return rowHeight; }
    bool shouldSelectRow(int) const { return false; }

protected:
    QWidget* loadView() override;
    void viewWillAppear() override;
    void viewDidDisappear() override;

private:
    class RowsModel;
    class RowDelegate;

    void refresh();
    std::vector<RunningApplication> sortedClashingApps() const;
    void setBusy(bool busy);

    std::optional<std::string> customContinueButtonTitle_;
    std::any currentContext_;
    std::unique_ptr<Ui::InitialWelcomeAssistantStep> ui_;
    RowsModel* rowsModel_ = nullptr;
    UninstallableItems itemsToUninstall_;
    std::vector<RunningApplication> clashingApps_;
    std::shared_ptr<WorkspaceObservation> workspaceObservation_;
    std::shared_ptr<Uninstaller> uninstaller_;
    bool hasFinishedExtensionCheck_ = false;
};

} // namespace lmt

/*
 * Builds the assistant window's content from its form and serves as the coordinator's delegate.
 * Whichever comes second, loading the view or setting the coordinator, attaches the two: this
 * controller becomes the coordinator's delegate, the coordinator's current screen is embedded and
 * the buttons are set. Button presses go to the coordinator's goBack and goForward. The
 * coordinator answers through the delegate methods, and the cancel and complete calls are handed
 * on to the UI delegate if it still exists. Button titles depend on whether a UI delegate exists,
 * so setting one refreshes them.
 */
#include "uninstaller/ui/SetupAssistantViewController.h"

#include "ui_SetupAssistantViewController.h"

#include "platform/appkit/SystemColors.h"
#include "platform/foundation/OperatingSystemVersion.h"
#include "platform/foundation/SystemLog.h"
#include "uninstaller/ui/ConstraintsPinning.h"
#include "uninstaller/ui/Localized.h"

namespace lmt {

SetupAssistantViewController::SetupAssistantViewController() = default;
SetupAssistantViewController::~SetupAssistantViewController() = default;

QWidget* SetupAssistantViewController::loadView() {
    auto* view = new QWidget;
    ui_ = std::make_unique<Ui::SetupAssistantViewController>();
    ui_->setupUi(view);
    // The view is the context object, so both connections end when the view is destroyed and the
    // lambdas never run after that.
    QObject::connect(ui_->backButton, &QPushButton::clicked, view, [this] { backButtonClicked(); });
    QObject::connect(ui_->continueButton, &QPushButton::clicked, view,
                     [this] { continueButtonClicked(); });
    // The program's name under the product's, in the quieter text colour.
    ui_->programNameLabel->setForegroundRole(QPalette::PlaceholderText);
    return view;
}

// Handles the order where the coordinator was set before the view loaded; setCoordinator handles
// the reverse order.
void SetupAssistantViewController::viewDidLoad() {
    if (coordinator_)
        attachToCoordinator();
}

void SetupAssistantViewController::viewWillAppear() {
    // When the view is its own top-level window there is no title bar to measure, so sizing and
    // colouring are skipped.
    QWidget* window = view()->window();
    if (window == view())
        return;
    // The title-bar proxy ends where the window's content area begins; the window
    // system draws the title bar outside it.
    ui_->titleBarProxy->setFixedHeight(window->contentsRect().top());
    QColor contentBackground;
    // On 11.0 and later the side-bar effect is shown and the content uses the control background;
    // earlier systems hide the effect and use the window background.
    if (OperatingSystemVersion::isAtLeast(11, 0)) {
        ui_->bigSurSideBarEffectView->show();
        contentBackground = SystemColors::controlBackground();
    } else {
        ui_->bigSurSideBarEffectView->hide();
        contentBackground = SystemColors::windowBackground();
    }
    // The same colour goes to the pointing line's right side and to the content background, so the
    // line's right end blends into the content area.
    ui_->pointingLineView->setRightSideBackgroundColor(contentBackground);
    ui_->pointingLineView->layout();
    ui_->mainContentBackgroundView->setBackgroundColor(contentBackground);
}

void SetupAssistantViewController::setDelegate(std::weak_ptr<SetupAssistantUIDelegate> delegate) {
    delegate_ = std::move(delegate);
    // coordinatorDidUpdateButtons returns early if the view is not loaded yet, so this call is
    // harmless before loading.
    if (coordinator_)
        coordinatorDidUpdateButtons(*coordinator_);
}

void SetupAssistantViewController::setCoordinator(
    std::shared_ptr<SetupAssistantCoordinator> coordinator) {
    coordinator_ = std::move(coordinator);
    // attachToCoordinator touches ui_, so it waits for the view. Setting an empty coordinator
    // leaves the old attachment in place.
    if (isViewLoaded() && coordinator_)
        attachToCoordinator();
}

void SetupAssistantViewController::attachToCoordinator() {
    // shared_from_this requires this controller to be owned by a shared_ptr by the time it
    // attaches. The delegate is set before the screen is presented, so the coordinator's callbacks
    // reach this controller.
    coordinator_->setDelegate(
        std::static_pointer_cast<SetupAssistantViewController>(shared_from_this()));
    coordinator_->updateButtonState(true);
    presentStepViewController(*coordinator_, coordinator_->currentViewController());
    coordinatorDidUpdateButtons(*coordinator_);
}

void SetupAssistantViewController::backButtonClicked() {
    if (!coordinator_)
        fatalError("The setup assistant's Back button was pressed without a coordinator");
    coordinator_->goBack();
}

void SetupAssistantViewController::continueButtonClicked() {
    if (!coordinator_)
        fatalError("The setup assistant's Continue button was pressed without a coordinator");
    coordinator_->goForward();
}

std::string SetupAssistantViewController::backButtonTitle(const BackButtonMode& mode,
                                                          bool hasUIDelegate) {
    // With a back mode, a custom title such as "Skip" wins over the localized Back title. Any
    // other mode becomes a cancel button, which reads "Cancel and Quit" when a UI delegate will
    // end the application.
    if (mode.mode == BackButtonMode::Case::back)
        return mode.customTitle ? *mode.customTitle : localizedString("BackButtonTitle");
    return localizedString(hasUIDelegate ? "CancelAndQuitButtonTitle" : "CancelButtonTitle");
}

std::string SetupAssistantViewController::continueButtonTitle(const ContinueButtonMode& mode,
                                                              bool hasUIDelegate) {
    // The next mode works the same way. Otherwise the button reads Quit when a UI delegate exists,
    // and Done when none does.
    if (mode.mode == ContinueButtonMode::Case::next)
        return mode.customTitle ? *mode.customTitle : localizedString("ContinueButtonTitle");
    return localizedString(hasUIDelegate ? "QuitButtonTitle" : "DoneButtonTitle");
}

void SetupAssistantViewController::coordinatorDidUpdateButtons(
    SetupAssistantCoordinator& coordinator) {
    if (!isViewLoaded())
        return;
    // delegate() locks the weak pointer, so a UI delegate that has been destroyed counts as none.
    const bool hasUIDelegate = delegate() != nullptr;
    ui_->backButton->setHidden(!coordinator.shouldShowBackButton());
    ui_->continueButton->setEnabled(coordinator.shouldEnableContinueButton());
    ui_->backButton->setText(
        QString::fromStdString(backButtonTitle(coordinator.backButtonMode(), hasUIDelegate)));
    ui_->continueButton->setText(QString::fromStdString(
        continueButtonTitle(coordinator.continueButtonMode(), hasUIDelegate)));
}

void SetupAssistantViewController::presentStepViewController(
    SetupAssistantCoordinator&, const std::shared_ptr<AssistantViewController>& viewController) {
    // The outgoing screen's view is hidden and unparented before the controller leaves, so the
    // container never shows two screens.
    if (currentStepViewController_) {
        // Keep the outgoing screen alive until its view is out of the container.
        auto outgoing = currentStepViewController_;
        QWidget* oldView = outgoing->view();
        oldView->hide();
        oldView->setParent(nullptr);
        outgoing->removeFromParentViewController();
    }
    currentStepViewController_ = viewController;
    addChildViewController(viewController);
    QWidget* screenView = viewController->view();
    // Zero margins make the screen fill the container exactly.
    pinToContainer(screenView, ui_->viewControllerContainer, QMargins(0, 0, 0, 0));
    screenView->show();
}

void SetupAssistantViewController::coordinatorDidCancel(SetupAssistantCoordinator&) {
    // If the UI delegate is gone, a cancel has no effect beyond the coordinator.
    if (auto uiDelegate = delegate())
        uiDelegate->setupAssistantDidCancel();
}

void SetupAssistantViewController::coordinatorDidComplete(SetupAssistantCoordinator&) {
    if (auto uiDelegate = delegate())
        uiDelegate->setupAssistantDidComplete();
}

} // namespace lmt

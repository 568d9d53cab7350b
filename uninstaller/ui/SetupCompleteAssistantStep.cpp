/*
 * Runs the final screen of the assistant. receiveContext must store an UninstallResult before the
 * view appears; viewWillAppear then picks the title, message and help button for success,
 * cancellation or failure. The help button opens the help address through the shared workspace.
 */
#include "uninstaller/ui/SetupCompleteAssistantStep.h"

#include "ui_SetupCompleteAssistantStep.h"

#include "platform/foundation/SystemLog.h"
#include "platform/workspace/Workspace.h"
#include "uninstaller/ui/HelpAddress.h"
#include "uninstaller/ui/Localized.h"

#include <algorithm>

namespace lmt {
namespace {

// The minimum width of the assistant's Back and Continue buttons.
constexpr int assistantButtonMinimumWidth = 104;
// Space added on each side of the help button's title.
constexpr int buttonTitlePadding = 20;

} // namespace

SetupCompleteAssistantStep::SetupCompleteAssistantStep() = default;
SetupCompleteAssistantStep::~SetupCompleteAssistantStep() = default;

QWidget* SetupCompleteAssistantStep::loadView() {
    auto* view = new QWidget;
    ui_ = std::make_unique<Ui::SetupCompleteAssistantStep>();
    ui_->setupUi(view);
    QObject::connect(ui_->helpButton, &QPushButton::clicked, view, [this] { showUninstallHelp(); });
    // As roomy as the assistant's own buttons: never narrower than they are, and
    // with comfortable space either side of a longer title.
    QPushButton* help = ui_->helpButton;
    // Example: a title 90 wide needs 90 + 2×20 = 130, which is more than 104, so the minimum width
    // is 130. A title 50 wide needs 90, so the floor of 104 applies.
    help->setMinimumWidth(
        std::max(assistantButtonMinimumWidth,
                 help->fontMetrics().horizontalAdvance(help->text()) + 2 * buttonTitlePadding));
    return view;
}

void SetupCompleteAssistantStep::receiveContext(std::any context) {
    // The pointer form of any_cast yields null on a type mismatch instead of throwing. An empty or
    // foreign context therefore clears any earlier result.
    if (auto* result = std::any_cast<UninstallResult>(&context))
        installerResult_ = *result;
    else
        installerResult_.reset();
}

std::string SetupCompleteAssistantStep::failureMessage(const UninstallableItems& items) {
    std::string message = localizedString("UninstallFailedMessage");
    // Example: items A and B give the message, then "    • A\n" and "    • B\n", then a blank
    // line, then the footer. With no items, only the message, the blank line and the footer
    // remain.
    for (const auto& item : items)
        message += "    \u2022 " + item->displayName() + "\n";
    message += "\n";
    message += localizedString("UninstallFailedMessageFooter");
    return message;
}

void SetupCompleteAssistantStep::viewWillAppear() {
    // Without a stored result there is nothing to report, and the program stops.
    if (!installerResult_)
        fatalError("The completion screen was shown without the removal's outcome");
    std::string title, message;
    bool helpHidden = false;
    // The help button is hidden only on success. Cancelled and failed removals both offer it, and
    // only a failure lists the items that were left.
    if (installerResult_->isSuccess()) {
        title = localizedString("UninstallDoneTitle");
        message = localizedString("UninstallDoneMessage");
        helpHidden = true;
    } else if (installerResult_->error()->kind() == UninstallError::Kind::cancelled) {
        title = localizedString("UninstallCancelledTitle");
        message = localizedString("UninstallCancelledMessage");
    } else {
        title = localizedString("UninstallFailedTitle");
        message = failureMessage(installerResult_->error()->items());
    }
    ui_->titleLabel->setText(QString::fromStdString(title));
    ui_->messageLabel->setText(QString::fromStdString(message));
    ui_->helpButton->setHidden(helpHidden);
}

void SetupCompleteAssistantStep::showUninstallHelp() {
    Workspace::shared().openURL(uninstallHelpAddress());
}

} // namespace lmt

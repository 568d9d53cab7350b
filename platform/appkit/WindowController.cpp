/*
 * Ties one Window to the view controller that fills it. Setting a content controller rebuilds the
 * window's layout around that controller's view. Destruction releases the controller before
 * deleting the window. setWindow has to come before setContentViewController or showWindow, which
 * use the window directly.
 */
#include "platform/appkit/WindowController.h"

#include "platform/appkit/ViewController.h"
#include "platform/appkit/Window.h"

#include <QVBoxLayout>

namespace lmt {

WindowController::~WindowController() {
    // The content view lives inside the window: let its controller delete it first.
    content_.reset();
    // QPointer gives null if the window is already gone, and deleting null does nothing.
    delete window_.data();
}

void WindowController::setWindow(Window* window) {
    window_ = window;
}

void WindowController::setContentViewController(std::shared_ptr<ViewController> controller) {
    // The old view is detached so the window no longer holds it; its own controller still owns and
    // deletes it.
    if (content_ && content_->isViewLoaded())
        content_->view()->setParent(nullptr);
    content_ = std::move(controller);
    // A widget keeps only its first layout, so the old one is deleted before a new layout is
    // installed on the window.
    delete window_->layout();
    auto* layout = new QVBoxLayout(window_);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // view() loads the view on first use, so this may run the controller's loadView and
    // viewDidLoad.
    layout->addWidget(content_->view());
}

void WindowController::showWindow() {
    window_->show();
    window_->raise();
    window_->activateWindow();
}

} // namespace lmt

/*
 * Loads a controller's view on the first view() call, and filters its non-spontaneous show and
 * hide events into viewWillAppear() and viewDidDisappear(). Parent and child controllers stay
 * linked, the parent held weakly and the children strongly. The destructor takes the filter off
 * the view, then deletes the view and the filter.
 */
#include "platform/appkit/ViewController.h"

#include <QEvent>
#include <QWidget>
#include <algorithm>

namespace lmt {

// Turns the view's show and hide events into the controller's appearance calls.
// Spontaneous events (a window minimised and restored) are not appearances.
class ViewController::AppearanceFilter : public QObject {
public:
    explicit AppearanceFilter(ViewController& controller) : controller_(controller) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (!event->spontaneous()) {
            if (event->type() == QEvent::Show)
                controller_.viewWillAppear();
            else if (event->type() == QEvent::Hide)
                controller_.viewDidDisappear();
        }
        return QObject::eventFilter(watched, event);
    }

private:
    ViewController& controller_;
};

ViewController::~ViewController() {
    if (view_) {
        view_->removeEventFilter(appearanceFilter_);
        delete view_.data();
    }
    delete appearanceFilter_;
}

QWidget* ViewController::view() {
    if (!view_) {
        // loadView() must return a widget: it is used at once, without a check.
        view_ = loadView();
        appearanceFilter_ = new AppearanceFilter(*this);
        view_->installEventFilter(appearanceFilter_);
        viewDidLoad();
    }
    return view_;
}

bool ViewController::isViewLoaded() const {
    return !view_.isNull();
}

void ViewController::addChildViewController(const std::shared_ptr<ViewController>& child) {
    // Detaching from any earlier parent first keeps a controller in one children list only, so
    // adding it twice to the same parent leaves one entry; shared_from_this() needs this parent to
    // be owned by a shared_ptr.
    child->removeFromParentViewController();
    child->parent_ = std::static_pointer_cast<ViewController>(shared_from_this());
    children_.push_back(child);
}

void ViewController::removeFromParentViewController() {
    auto parent = parent_.lock();
    // The link is cleared even when the parent is already gone.
    parent_.reset();
    if (!parent)
        return;
    auto& siblings = parent->children_;
    // Removes by identity each entry that points at this controller.
    siblings.erase(std::remove_if(siblings.begin(), siblings.end(),
                                  [this](const auto& child) { return child.get() == this; }),
                   siblings.end());
}

} // namespace lmt

// A controller that owns one widget tree (its view) and hears when that view
// appears on and disappears from the screen.
//
// Created on the main thread (usually by a Storyboard) and used there only. The
// controller owns its view: the view is made on first use by loadView(), and is
// deleted with the controller even while it sits inside another widget. A parent
// controller owns its children (addChildViewController); a child refers to its
// parent weakly.
#pragma once

#include "platform/appkit/Responder.h"

#include <QPointer>
#include <memory>
#include <vector>

class QWidget;

namespace lmt {

class ViewController : public Responder {
public:
    ~ViewController() override;

    // The view, loaded on first use (loadView, then viewDidLoad).
    QWidget* view();
    bool isViewLoaded() const;

    void addChildViewController(const std::shared_ptr<ViewController>& child);
    // Leaves the parent's children; the caller keeps the controller alive if it needs it.
    void removeFromParentViewController();
    const std::vector<std::shared_ptr<ViewController>>& childViewControllers() const {
        return children_;
    }
    std::shared_ptr<ViewController> parentViewController() const { return parent_.lock(); }

protected:
    ViewController() = default;

    // Makes the widget tree (for example with a Designer form's setupUi) and
    // returns its root, without a parent.
    virtual QWidget* loadView() = 0;
    virtual void viewDidLoad() {}
    // The view is about to be shown on screen (inside a visible window).
    virtual void viewWillAppear() {}
    // The view has left the screen (removed, or its window hidden).
    virtual void viewDidDisappear() {}

private:
    class AppearanceFilter;
    QPointer<QWidget> view_;
    AppearanceFilter* appearanceFilter_ = nullptr;
    std::weak_ptr<ViewController> parent_;
    std::vector<std::shared_ptr<ViewController>> children_;
};

} // namespace lmt

// Owns a window and the view controller that fills it.
//
// Created on the main thread (usually by a Storyboard, which also gives it its
// window and content) and used there only. The window is deleted with the
// controller.
#pragma once

#include "platform/appkit/Responder.h"
#include "platform/appkit/Window.h"

#include <QPointer>
#include <memory>

namespace lmt {

class ViewController;

class WindowController : public Responder {
public:
    ~WindowController() override;

    Window* window() const { return window_; }
    void setWindow(Window* window);

    std::shared_ptr<ViewController> contentViewController() const { return content_; }
    // Makes the controller's view the window's only content, filling it.
    void setContentViewController(std::shared_ptr<ViewController> controller);

    // Shows the window and brings it to the front.
    void showWindow();

private:
    QPointer<Window> window_;
    std::shared_ptr<ViewController> content_;
};

} // namespace lmt

/*
 * Starts window-system moves for a Window, either from a left press on its background or on
 * request for the top-level window of any view, and reports them through dragPerformed.
 */
#include "platform/appkit/Window.h"

#include <QMouseEvent>
#include <QWindow>

namespace lmt {

Window::Window(QWidget* parent) : QWidget(parent, Qt::Window) {}

void Window::performDrag() {
    // The handle is null until a native window exists, so no move starts, yet the signal below
    // still fires.
    if (QWindow* handle = windowHandle())
        handle->startSystemMove();
    emit dragPerformed();
}

void Window::performDrag(QWidget* view) {
    QWidget* top = view->window();
    // A Window goes through its member so that dragPerformed fires; other top-level widgets get
    // the move but no signal.
    if (auto* window = qobject_cast<Window*>(top)) {
        window->performDrag();
        return;
    }
    if (QWindow* handle = top->windowHandle())
        handle->startSystemMove();
}

void Window::mousePressEvent(QMouseEvent* event) {
    if (movableByWindowBackground_ && event->button() == Qt::LeftButton) {
        event->accept();
        performDrag();
        return;
    }
    // Other buttons, or a window that is not movable, keep QWidget's default handling.
    QWidget::mousePressEvent(event);
}

} // namespace lmt

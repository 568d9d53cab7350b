/*
 * A tab widget that moves its window when a left-button press lands above a strip at its bottom
 * edge. It judges presses both on its own frame and, through an event filter, on its tab bar. In
 * both places the press is consumed once it has moved the window.
 */
#include "uninstaller/ui/WindowDragTabView.h"

#include "platform/appkit/Window.h"

#include <QMouseEvent>
#include <QTabBar>

namespace lmt {

WindowDragTabView::WindowDragTabView(QWidget* parent) : QTabWidget(parent) {
    // Without the filter, presses on the tab bar would reach the bar itself and never be judged.
    tabBar()->installEventFilter(this);
}

bool WindowDragTabView::dragIfInUpperPart(const QPointF& location) {
    // Qt's y grows downwards: the height above the bottom edge is height - y.
    const qreal heightAboveBottom = height() - location.y();
    if (heightAboveBottom <= dragAreaBottomInset)
        return false;
    Window::performDrag(this);
    return true;
}

bool WindowDragTabView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == tabBar() && event->type() == QEvent::MouseButtonPress) {
        auto* press = static_cast<QMouseEvent*>(event);
        // The position is mapped from tab-bar coordinates into this view's coordinates before it
        // is judged. Returning true keeps the press from reaching the tab bar.
        if (press->button() == Qt::LeftButton &&
            dragIfInUpperPart(tabBar()->mapTo(this, press->position())))
            return true;
    }
    return QTabWidget::eventFilter(watched, event);
}

void WindowDragTabView::mousePressEvent(QMouseEvent* event) {
    // A press that moved the window is accepted and not passed to QTabWidget. Lower presses get
    // the normal handling.
    if (event->button() == Qt::LeftButton && dragIfInUpperPart(event->position())) {
        event->accept();
        return;
    }
    QTabWidget::mousePressEvent(event);
}

} // namespace lmt

/*
 * Fills the view with one colour, repainting whenever the colour is set, and can consume mouse
 * presses.
 */
#include "uninstaller/ui/BackgroundColorView.h"

#include "platform/appkit/SystemColors.h"

#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>

namespace lmt {

BackgroundColorView::BackgroundColorView(QWidget* parent)
    : QWidget(parent), backgroundColor_(SystemColors::clear()) {}

void BackgroundColorView::setBackgroundColor(const QColor& color) {
    backgroundColor_ = color;
    update();
}

void BackgroundColorView::mousePressEvent(QMouseEvent* event) {
    // Accepting the press ends it here, so it does not propagate to the parent.
    if (disableClickThrough_) {
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void BackgroundColorView::paintEvent(QPaintEvent* event) {
    // Only the part of the requested area that lies inside the view is filled; an empty overlap
    // paints nothing.
    QRect dirty = event->rect() & rect();
    if (dirty.isEmpty())
        return;
    QPainter painter(this);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.fillRect(dirty, backgroundColor_);
}

} // namespace lmt

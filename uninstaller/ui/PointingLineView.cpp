/*
 * Draws the divider through a ShapeLayer: layout() copies the colours and the view's frame into
 * the layer and rebuilds its path, and paintEvent only asks the layer to paint. Resize and show
 * both run layout(), so the path follows the current size and screen scale.
 */
#include "uninstaller/ui/PointingLineView.h"

#include "platform/appkit/SystemColors.h"

#include <QPainter>
#include <QWindow>
#include <algorithm>

namespace lmt {

PointingLineView::PointingLineView(QWidget* parent)
    : QWidget(parent), rightSideBackgroundColor_(SystemColors::windowBackground()) {
    // The path reaches 2 units past the view's top, bottom and right edges; masking to the bounds
    // keeps those parts out of sight.
    lineLayer_.masksToBounds = true;
    lineLayer_.strokeColor = SystemColors::lightGray();
    lineLayer_.shadowColor = SystemColors::controlShadow();
    lineLayer_.fillColor = rightSideBackgroundColor_;
    lineLayer_.shadowRadius = 1.0;
    lineLayer_.shadowOpacity = 0.5;
    lineLayer_.shadowOffset = QPointF(0, 0);
}

void PointingLineView::layout() {
    // System colours are read again on each pass, so an appearance change shows at the next
    // layout.
    lineLayer_.strokeColor = SystemColors::lightGray();
    lineLayer_.shadowColor = SystemColors::controlShadow();
    lineLayer_.fillColor = rightSideBackgroundColor_;
    lineLayer_.frame = QRectF(rect());
    rebuildPath();
    update();
}

qreal PointingLineView::lineWidth() const {
    // One device pixel: the window's scale, once the window exists on a screen.
    QWindow* handle = window()->windowHandle();
    return handle ? 1.0 / handle->devicePixelRatio() : 1.0;
}

void PointingLineView::rebuildPath() {
    lineLayer_.lineWidth = lineWidth();
    const QRectF bounds(0, 0, width(), height());
    const qreal minY = bounds.top(), maxY = bounds.bottom(), maxX = bounds.right();
    // For a 20-wide, 400-tall view with arrowPointY 200: lineX = 18.5 and leg = 17, so the notch
    // runs from (18.5, 183) to the tip (1.5, 200) and back to (18.5, 217); tipY is never below leg
    // / 2, here 8.5.
    const qreal lineX = maxX - 1.5;
    const qreal leg = lineX - 1.5;

    QPainterPath path;
    path.moveTo(lineX, minY);
    if (drawPoint_) {
        const qreal tipY = std::max(arrowPointY_, leg / 2);
        path.lineTo(lineX, tipY - leg);
        path.lineTo(1.5, tipY);
        path.lineTo(lineX, tipY + leg);
    }
    // Round the outside of the view so that only the line and its notch show.
    path.lineTo(lineX, maxY);
    path.lineTo(lineX, maxY + 2.0);
    path.lineTo(maxX + 2.0, maxY + 2.0);
    path.lineTo(maxX + 2.0, minY - 2.0);
    path.lineTo(lineX, minY - 2.0);
    path.closeSubpath();
    lineLayer_.path = path;
}

void PointingLineView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layout();
}

void PointingLineView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    layout();
}

void PointingLineView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    lineLayer_.paint(painter);
}

} // namespace lmt

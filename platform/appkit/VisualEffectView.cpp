/*
 * Fills the widget's whole area, on every paint, with a vertical gradient derived from the
 * palette's window colour.
 */
#include "platform/appkit/VisualEffectView.h"

#include <QLinearGradient>
#include <QPainter>

namespace lmt {

VisualEffectView::VisualEffectView(QWidget* parent) : QWidget(parent) {}

void VisualEffectView::paintEvent(QPaintEvent* /*event*/) {
    QColor window = palette().color(QPalette::Window);
    // Lightness below half counts as a dark theme: the top is lightened about 12% and the bottom
    // 4%; a light window darkens the top about 3% and the bottom 8%.
    bool dark = window.lightnessF() < 0.5;
    QColor top = dark ? window.lighter(112) : window.darker(103);
    QColor bottom = dark ? window.lighter(104) : window.darker(108);
    QLinearGradient gradient(rect().topLeft(), rect().bottomLeft());
    gradient.setColorAt(0, top);
    gradient.setColorAt(1, bottom);
    QPainter painter(this);
    painter.fillRect(rect(), gradient);
}

} // namespace lmt

/*
 * Animates an indeterminate striped bar. A timer every frameInterval milliseconds moves phase_ on
 * and schedules a repaint, and paintEvent draws the stripes shifted by phase_ inside a rounded
 * clip. startAnimation() and stopAnimation() toggle animating_, which paintEvent checks first, so
 * a stopped indicator paints nothing.
 */
#include "platform/appkit/ProgressIndicator.h"

#include <QPainter>
#include <QPainterPath>

namespace lmt {
namespace {

constexpr int barHeight = 6;
constexpr int stripeWidth = 8; // and as wide a gap between two stripes
constexpr int frameInterval = 40;

} // namespace

ProgressIndicator::ProgressIndicator(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    timer_.setInterval(frameInterval);
    connect(&timer_, &QTimer::timeout, this, [this] {
        // A stripe and its gap make a 16-pixel period, so phase runs 0 to 15 and wraps, and a
        // shift of 16 would look like a shift of 0.
        phase_ = (phase_ + 1) % (2 * stripeWidth);
        update();
    });
}

void ProgressIndicator::startAnimation() {
    if (animating_)
        return;
    animating_ = true;
    timer_.start();
    if (isVisible())
        repaint();
}

void ProgressIndicator::stopAnimation() {
    if (!animating_)
        return;
    animating_ = false;
    timer_.stop();
    update();
}

QSize ProgressIndicator::sizeHint() const {
    return {160, barHeight};
}

void ProgressIndicator::paintEvent(QPaintEvent*) {
    if (!animating_)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bar(0, (height() - barHeight) / 2.0, width(), barHeight);
    QPainterPath outline;
    outline.addRoundedRect(bar, barHeight / 2.0, barHeight / 2.0);
    painter.setClipPath(outline);
    QColor accent = palette().color(QPalette::Highlight);
    QColor track = accent;
    // The track is the accent colour at a quarter opacity, under the opaque stripes.
    track.setAlphaF(0.25f);
    painter.fillRect(bar, track);
    painter.setPen(Qt::NoPen);
    painter.setBrush(accent);
    // Stripes leaning right, moving right.
    for (qreal x = bar.left() - 2 * stripeWidth - barHeight + phase_; x < bar.right();
         x += 2 * stripeWidth) {
        const QPointF stripe[] = {{x, bar.bottom()},
                                  {x + barHeight, bar.top()},
                                  {x + barHeight + stripeWidth, bar.top()},
                                  {x + stripeWidth, bar.bottom()}};
        painter.drawPolygon(stripe, 4);
    }
}

} // namespace lmt

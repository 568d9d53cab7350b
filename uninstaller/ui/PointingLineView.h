// The divider between the assistant's side bar and its content area: a vertical
// line one device pixel wide with a triangular notch pointing into the side bar;
// everything right of the line is filled with the content background colour, so
// the notch reads as the content area pointing into the side bar.
//
// Placed by the assistant's Designer form; main thread only. All geometry is in
// the view's unflipped coordinate system (y grows upwards, the bottom edge is
// y = 0), which the layer flips into Qt's coordinates when it paints.
#pragma once

#include "platform/appkit/ShapeLayer.h"

#include <QColor>
#include <QPainterPath>
#include <QWidget>

namespace lmt {

class PointingLineView : public QWidget {
    Q_OBJECT
    Q_PROPERTY(bool drawPoint READ drawPoint WRITE setDrawPoint)
public:
    explicit PointingLineView(QWidget* parent = nullptr);

    const ShapeLayer& lineLayer() const { return lineLayer_; }

    QColor rightSideBackgroundColor() const { return rightSideBackgroundColor_; }
    // Takes effect at the next layout().
    void setRightSideBackgroundColor(const QColor& color) { rightSideBackgroundColor_ = color; }

    bool drawPoint() const { return drawPoint_; }
    // Takes effect at the next layout().
    void setDrawPoint(bool drawPoint) { drawPoint_ = drawPoint; }

    qreal arrowPointY() const { return arrowPointY_; }
    void setArrowPointY(qreal y) { arrowPointY_ = y; }

    // A layout pass: refreshes the layer's colours and frame, then rebuilds the
    // path. Runs on every resize and show; call it after changing a colour.
    void layout();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void rebuildPath();
    qreal lineWidth() const;

    ShapeLayer lineLayer_;
    QColor rightSideBackgroundColor_;
    bool drawPoint_ = true;
    qreal arrowPointY_ = 0;
};

} // namespace lmt

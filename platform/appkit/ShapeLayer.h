// A shape layer: a path filled and stroked, with a soft shadow, drawn into a
// view's rectangle. The path is given in an unflipped coordinate system (y grows
// upwards, the layer's bottom edge is y = 0), as layer geometry is on the
// platform this code comes from; paint() flips it into Qt's widget coordinates.
//
// A plain value owned by the view that draws it; main thread.
#pragma once

#include <QColor>
#include <QPainterPath>
#include <QPointF>
#include <QRectF>

class QPainter;

namespace lmt {

struct ShapeLayer {
    QRectF frame;
    QPainterPath path;
    QColor fillColor = Qt::transparent;
    QColor strokeColor = Qt::black;
    qreal lineWidth = 1.0;
    bool masksToBounds = false;
    QColor shadowColor = Qt::black;
    qreal shadowOpacity = 0.0;
    qreal shadowRadius = 3.0;
    QPointF shadowOffset;

    // Draws the layer: shadow, fill, then stroke.
    void paint(QPainter& painter) const;
};

} // namespace lmt

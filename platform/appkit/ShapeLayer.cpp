#include "platform/appkit/ShapeLayer.h"

#include <QPainter>

namespace lmt {

void ShapeLayer::paint(QPainter& painter) const {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    if (masksToBounds)
        painter.setClipRect(frame);
    // Into the layer's unflipped space: origin at the frame's bottom-left, y upwards.
    painter.translate(frame.left(), frame.bottom());
    painter.scale(1.0, -1.0);
    painter.translate(shadowOffset.x(), shadowOffset.y());
    if (shadowOpacity > 0.0 && shadowRadius > 0.0) {
        // A blur approximated by rings of falling opacity around the outline.
        const int rings = 3;
        for (int ring = rings; ring >= 1; --ring) {
            QColor shade = shadowColor;
            shade.setAlphaF(float(shadowColor.alphaF() * shadowOpacity / (rings + 1 - ring) / 2));
            painter.strokePath(path, QPen(shade, lineWidth + 2.0 * shadowRadius * ring / rings));
        }
    }
    painter.translate(-shadowOffset.x(), -shadowOffset.y());
    painter.fillPath(path, fillColor);
    painter.strokePath(path,
                       QPen(strokeColor, lineWidth, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
    painter.restore();
}

} // namespace lmt

/*
 * Reads each colour from the application palette on every call, so later calls follow a palette
 * change; lightGray and clear are fixed.
 */
#include "platform/appkit/SystemColors.h"

#include <QApplication>
#include <QPalette>

namespace lmt {

QColor SystemColors::windowBackground() {
    return QApplication::palette().color(QPalette::Window);
}

QColor SystemColors::controlBackground() {
    return QApplication::palette().color(QPalette::Base);
}

QColor SystemColors::controlShadow() {
    return QApplication::palette().color(QPalette::Dark);
}

QColor SystemColors::lightGray() {
    return QColor::fromRgbF(2.0f / 3.0f, 2.0f / 3.0f, 2.0f / 3.0f);
}

QColor SystemColors::clear() {
    return QColor(Qt::transparent);
}

} // namespace lmt

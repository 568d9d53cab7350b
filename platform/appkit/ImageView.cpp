/*
 * Draws an icon centred in the largest square that fits the view, loads named images from the main
 * bundle, and turns a left press into a window drag when a subclass allows it.
 */
#include "platform/appkit/ImageView.h"

#include "platform/appkit/Window.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/SystemLog.h"

#include <QMouseEvent>
#include <QPainter>

namespace lmt {

ImageView::ImageView(QWidget* parent) : QWidget(parent) {}

void ImageView::setImage(const QIcon& image) {
    image_ = image;
    update();
}

void ImageView::setImageName(const QString& name) {
    auto file = Bundle::main().resourceNamed(name.toStdString());
    if (!file)
        fatalError("Missing image resource " + name.toStdString());
    imageName_ = name;
    setImage(QIcon(QString::fromStdString(file->string())));
}

void ImageView::paintEvent(QPaintEvent*) {
    if (image_.isNull())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // Example: a 200×120 view gives side 120 and the target (40, 0, 120, 120).
    int side = std::min(width(), height());
    QRect target((width() - side) / 2, (height() - side) / 2, side, side);
    image_.paint(&painter, target, Qt::AlignCenter);
}

void ImageView::mousePressEvent(QMouseEvent* event) {
    if (mouseDownCanMoveWindow() && event->button() == Qt::LeftButton) {
        // Accepted so that the press does not go on to the parent widget.
        event->accept();
        Window::performDrag(this);
        return;
    }
    QWidget::mousePressEvent(event);
}

} // namespace lmt

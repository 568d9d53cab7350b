// A plain view filled with one colour (clear by default) that can swallow mouse
// clicks, so that they neither reach the views behind it nor move the window.
//
// Placed by Designer forms (both properties can be set there); main thread only.
// It is not opaque: with a clear colour the views behind show through.
#pragma once

#include <QColor>
#include <QWidget>

namespace lmt {

class BackgroundColorView : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QColor backgroundColor READ backgroundColor WRITE setBackgroundColor)
    Q_PROPERTY(bool disableClickThrough READ disableClickThrough WRITE setDisableClickThrough)
public:
    explicit BackgroundColorView(QWidget* parent = nullptr);

    QColor backgroundColor() const { return backgroundColor_; }
    // Stores the colour and repaints the whole view.
    void setBackgroundColor(const QColor& color);

    bool disableClickThrough() const { return disableClickThrough_; }
    void setDisableClickThrough(bool disable) { disableClickThrough_ = disable; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QColor backgroundColor_;
    bool disableClickThrough_ = false;
};

} // namespace lmt

// A top-level window of the application.
//
// Made and used on the main thread. Besides what a QWidget window does, it can be
// moved by dragging its background (clicks that no control inside it takes), and
// it can start a move on behalf of any view inside it (performDrag).
#pragma once

#include <QWidget>

namespace lmt {

class Window : public QWidget {
    Q_OBJECT
public:
    explicit Window(QWidget* parent = nullptr);

    // When true, a left click on the window's background starts a move.
    void setMovableByWindowBackground(bool movable) { movableByWindowBackground_ = movable; }
    bool isMovableByWindowBackground() const { return movableByWindowBackground_; }

    // Device pixels per point on the screen the window is on.
    double backingScaleFactor() const { return devicePixelRatioF(); }

    // Hands the pointer to the window system so that it moves the window, as a
    // drag of the title bar would. Call it from a left-button press.
    void performDrag();
    // The same for the window that holds a view; for a window that is not a
    // Window, the move is asked of its QWindow directly.
    static void performDrag(QWidget* view);

signals:
    // A move was handed to the window system (whether it could start one or not).
    void dragPerformed();

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    bool movableByWindowBackground_ = false;
};

} // namespace lmt

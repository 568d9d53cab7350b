// A progress indicator of the indeterminate bar style: work of unknown length.
// While animating it draws a thin rounded bar of diagonal stripes, moved on by
// a timer of the main thread; stopped, it draws nothing but keeps its place in
// the layout, so that starting it moves no other view.
//
// A program that holds the main thread while the work runs gets a still bar:
// the stripes are painted at once by startAnimation() and read as work under
// way (not as a bar filled to its end) even when they do not move.
//
// Placed by Designer forms; main thread only.
#pragma once

#include <QTimer>
#include <QWidget>

namespace lmt {

class ProgressIndicator : public QWidget {
    Q_OBJECT
public:
    explicit ProgressIndicator(QWidget* parent = nullptr);

    bool isAnimating() const { return animating_; }
    // Shows the stripes and paints them before returning.
    void startAnimation();
    void stopAnimation();

    // The stripes' offset along the bar, in pixels; it grows while animating.
    int phase() const { return phase_; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QTimer timer_;
    bool animating_ = false;
    int phase_ = 0;
};

} // namespace lmt

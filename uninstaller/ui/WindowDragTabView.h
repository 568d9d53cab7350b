// A tab view on which a click-and-drag in its upper part moves the window: a
// press more than 36 points above the view's bottom edge starts a window move and
// the tab view never sees it; lower presses (its tabs, placed at the bottom) go
// to the tab view as usual.
//
// Main thread only. Presses on the tab bar and on the view's own frame are
// judged; presses that a page's controls take stay with them.
#pragma once

#include <QTabWidget>

namespace lmt {

class WindowDragTabView : public QTabWidget {
    Q_OBJECT
public:
    static constexpr qreal dragAreaBottomInset = 36.0;

    explicit WindowDragTabView(QWidget* parent = nullptr);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    // True when the press (in this view's coordinates) moved the window.
    bool dragIfInUpperPart(const QPointF& location);
};

} // namespace lmt

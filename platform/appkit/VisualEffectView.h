// A side-bar background: a soft surface a shade darker than the window's,
// following the palette (light or dark theme). Main thread.
#pragma once

#include <QWidget>

namespace lmt {

class VisualEffectView : public QWidget {
    Q_OBJECT
public:
    explicit VisualEffectView(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace lmt

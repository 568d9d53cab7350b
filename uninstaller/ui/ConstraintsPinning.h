// Edge pinning: a layout that holds one view against all four edges of its
// container, at the given insets. The caller installs it on the container
// (replacing any layout the container had), so the view then follows the
// container's size. Main thread.
#pragma once

#include <QMargins>

class QLayout;
class QWidget;

namespace lmt {

// A new layout, without a parent, holding the view at the insets.
QLayout* constraintsPinning(QWidget* view, const QMargins& insets);

// Installs the pinning layout of a view on a container.
void pinToContainer(QWidget* view, QWidget* container, const QMargins& insets);

} // namespace lmt

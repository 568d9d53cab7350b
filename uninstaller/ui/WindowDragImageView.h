// An image view on which a click-and-drag moves the window (the side bar's
// artwork). Main thread only.
#pragma once

#include "platform/appkit/ImageView.h"

namespace lmt {

class WindowDragImageView : public ImageView {
    Q_OBJECT
public:
    using ImageView::ImageView;

    bool mouseDownCanMoveWindow() const override { return true; }
};

} // namespace lmt

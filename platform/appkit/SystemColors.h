// The named system colours the windows use, taken from the application's palette
// (so they follow a light or dark desktop theme). Main thread.
#pragma once

#include <QColor>

namespace lmt {

struct SystemColors {
    // The background of windows.
    static QColor windowBackground();
    // The background of content areas such as lists and text fields.
    static QColor controlBackground();
    // The shadow cast by controls.
    static QColor controlShadow();
    // A fixed light grey (two thirds white).
    static QColor lightGray();
    static QColor clear();
};

} // namespace lmt

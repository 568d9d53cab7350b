#include "platform/appkit/ProgressIndicator.h"

#include <QApplication>
#include <QElapsedTimer>
#include <functional>
#include <gtest/gtest.h>

namespace lmt {
namespace {

void spin(
    int milliseconds, const std::function<bool()>& done = [] { return false; }) {
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < milliseconds)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// The stripes move while the event loop turns, and only while animating; a
// stopped indicator draws nothing but keeps its size.
TEST(ProgressIndicatorTest, StripesMoveOnlyWhileAnimating) {
    QWidget window;
    ProgressIndicator bar(&window);
    bar.resize(200, 14);
    window.show();
    QImage stopped = bar.grab().toImage();
    bar.startAnimation();
    QImage first = bar.grab().toImage();
    EXPECT_NE(first, stopped) << "painted once started";
    const int start = bar.phase();
    spin(2000, [&] { return bar.phase() != start; });
    EXPECT_NE(bar.phase(), start);
    EXPECT_NE(bar.grab().toImage(), first);

    bar.stopAnimation();
    const int phase = bar.phase();
    spin(200);
    EXPECT_EQ(bar.phase(), phase);
    EXPECT_EQ(bar.grab().toImage(), stopped);
    EXPECT_EQ(bar.size(), QSize(200, 14));
}

} // namespace
} // namespace lmt

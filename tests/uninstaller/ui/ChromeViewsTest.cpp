/*
 * Tests small window-chrome widgets: how PointingLineView lays out its notched line path and
 * layer, and how BackgroundColorView, WindowDragImageView and WindowDragTabView either take a
 * mouse press or pass it on to move the window. The line tests build a view with lineView, which
 * calls layout() itself, and then compare the layer's path as a flat list of points from points().
 * Several checks show that setters change nothing until the next layout(). The click tests share
 * ChromeClicksTest. It provides a window that moves by its background, a margin-free vertical
 * layout, and a spy that counts Window::dragPerformed. Widgets must be added before show(), which
 * waits until the window is exposed.
 */
#include "platform/appkit/Window.h"
#include "uninstaller/ui/BackgroundColorView.h"
#include "uninstaller/ui/PointingLineView.h"
#include "uninstaller/ui/WindowDragImageView.h"
#include "uninstaller/ui/WindowDragTabView.h"

#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QSignalSpy>
#include <QTabBar>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace lmt {
namespace {

// Flattens every path element into its position and ignores the element type, so a whole path can
// be compared with one vector of points.
std::vector<QPointF> points(const QPainterPath& path) {
    std::vector<QPointF> result;
    for (int i = 0; i < path.elementCount(); ++i)
        result.push_back(path.elementAt(i));
    return result;
}

// A pointing line of the given size, laid out without a window.
std::unique_ptr<PointingLineView> lineView(int width, int height, bool drawPoint = true,
                                           qreal arrowPointY = 0) {
    auto view = std::make_unique<PointingLineView>();
    view->setDrawPoint(drawPoint);
    view->setArrowPointY(arrowPointY);
    view->resize(width, height);
    // Called explicitly because the path, frame and colours are only rebuilt here, as the tests
    // below show.
    view->layout();
    return view;
}

TEST(PointingLineViewTest, NotchSitsHalfALegAboveTheBottomByDefault) {
    auto view = lineView(20, 200);
    // lineX = 20 - 1.5 = 18.5, leg = 17, tip at 8.5 (unflipped: y up from the bottom).
    std::vector<QPointF> expected = {{18.5, 0},   {18.5, -8.5}, {1.5, 8.5}, {18.5, 25.5},
                                     {18.5, 200}, {18.5, 202},  {22, 202},  {22, -2},
                                     {18.5, -2},  {18.5, 0}};
    // The notch's x tip is 1.5, one leg (17) left of the line. After the notch the path runs up to
    // 200, then closes an outline 2 points past the top and bottom and out to x 22, beyond the
    // view's 20-point width.
    EXPECT_EQ(points(view->lineLayer().path), expected);
}

TEST(PointingLineViewTest, ArrowPointYRaisesTheTipButNeverBelowHalfALeg) {
    struct Case {
        qreal arrowPointY;
        qreal tipY;
    };
    // The tip follows arrowPointY but never goes below half a leg: 100 stays at 100 and 8.5 stays
    // at 8.5, while 3 and -40 are both raised to 8.5.
    for (Case c : {Case{100, 100}, Case{8.5, 8.5}, Case{3, 8.5}, Case{-40, 8.5}}) {
        auto view = lineView(20, 200, true, c.arrowPointY);
        auto path = points(view->lineLayer().path);
        ASSERT_GE(path.size(), 4u);
        // Path elements 1 to 3 are the notch's lower leg end, its tip and its upper leg end, each
        // 17 away from the tip in y.
        EXPECT_EQ(path[1], QPointF(18.5, c.tipY - 17)) << c.arrowPointY;
        EXPECT_EQ(path[2], QPointF(1.5, c.tipY)) << c.arrowPointY;
        EXPECT_EQ(path[3], QPointF(18.5, c.tipY + 17)) << c.arrowPointY;
    }
}

TEST(PointingLineViewTest, WithoutThePointTheLineIsStraightAfterTheNextLayout) {
    auto view = lineView(20, 200);
    view->setDrawPoint(false);
    // Ten points is the notched path from the first layout, still there after the setter.
    EXPECT_EQ(points(view->lineLayer().path).size(), 10u); // not redrawn by itself
    view->layout();
    // The three notch points are gone, so the path runs straight from 0 to 200 before closing the
    // same outline.
    std::vector<QPointF> expected = {{18.5, 0}, {18.5, 200}, {18.5, 202}, {22, 202},
                                     {22, -2},  {18.5, -2},  {18.5, 0}};
    EXPECT_EQ(points(view->lineLayer().path), expected);
}

TEST(PointingLineViewTest, LayerTakesTheColoursAndFrameAtLayout) {
    auto view = lineView(20, 120);
    EXPECT_TRUE(view->lineLayer().masksToBounds);
    EXPECT_EQ(view->lineLayer().frame, QRectF(0, 0, 20, 120));
    // Frame, clipping and shadow are checked after the single layout done by lineView.
    EXPECT_DOUBLE_EQ(view->lineLayer().shadowRadius, 1.0);
    EXPECT_DOUBLE_EQ(view->lineLayer().shadowOpacity, 0.5);
    view->setRightSideBackgroundColor(Qt::blue);
    // The colour setter alone leaves fillColor unchanged; it is only copied into the layer at
    // layout.
    EXPECT_NE(view->lineLayer().fillColor, QColor(Qt::blue));
    view->layout();
    EXPECT_EQ(view->lineLayer().fillColor, QColor(Qt::blue));
}

TEST(PointingLineViewTest, LineIsOneDevicePixelWide) {
    auto alone = lineView(20, 120);
    // Without a window there is no device pixel ratio, so the width stays at 1.
    EXPECT_DOUBLE_EQ(alone->lineLayer().lineWidth, 1.0); // no window yet

    Window window;
    auto* view = new PointingLineView(&window);
    window.resize(100, 120);
    view->setGeometry(0, 0, 20, 120);
    window.show();
    const qreal scale = window.windowHandle()->devicePixelRatio();
    // Once the window is shown, the width is one device pixel: 1 / devicePixelRatio, for example
    // 0.5 at ratio 2.
    EXPECT_DOUBLE_EQ(view->lineLayer().lineWidth, 1.0 / scale);
    if (qgetenv("QT_SCALE_FACTOR") == "2") {
        EXPECT_DOUBLE_EQ(view->lineLayer().lineWidth, 0.5);
    }
}

TEST(PointingLineViewTest, NotchIsDrawnAtTheBottomAndTheStripIsFilled) {
    QWidget parent;
    parent.setAutoFillBackground(true);
    QPalette palette;
    palette.setColor(QPalette::Window, Qt::red);
    parent.setPalette(palette);
    parent.resize(20, 200);
    auto* view = new PointingLineView(&parent);
    view->setGeometry(0, 0, 20, 200);
    view->setRightSideBackgroundColor(Qt::blue);
    view->layout();
    QImage image = parent.grab().toImage();
    // Measures y from the bottom, like the path, and converts to image pixels. For example, at(10,
    // 9) reads the point (10, 191), which is pixel (20, 382) at ratio 2.
    auto at = [&](int x, int yFromBottom) {
        return image.pixelColor(int(x * image.devicePixelRatio()),
                                int((200 - yFromBottom) * image.devicePixelRatio()));
    };
    // y 9 is just above the tip at 8.5, and x 10 lies between the tip's x of 1.5 and the line at
    // 18.5, so this pixel is inside the filled notch.
    EXPECT_EQ(at(10, 9), QColor(Qt::blue));   // inside the notch, next to its tip
    EXPECT_EQ(at(19, 150), QColor(Qt::blue)); // the strip right of the line
    EXPECT_EQ(at(5, 150), QColor(Qt::red));   // the side bar shows through
    // y 40 is above the notch's upper leg end at 25.5, so this pixel is left of a straight line
    // and shows the parent's red.
    EXPECT_EQ(at(10, 40), QColor(Qt::red));   // above the notch
}

class ChromeClicksTest : public ::testing::Test {
protected:
    void SetUp() override {
        window.resize(300, 200);
        window.setMovableByWindowBackground(true);
        // The layout is owned by the window, and widgets added to it become the window's children,
        // so they are freed with it.
        layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
    }
    void show() {
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    Window window;
    QVBoxLayout* layout;
    // Declared after window, so the spy is built after its sender and destroyed before it.
    QSignalSpy drags{&window, &Window::dragPerformed};
};

TEST_F(ChromeClicksTest, BackgroundColorViewSwallowsClicksWhenAsked) {
    auto* view = new BackgroundColorView;
    layout->addWidget(view);
    show();
    QTest::mousePress(view, Qt::LeftButton, {}, QPoint(10, 10));
    // The first press is passed through, so the window's background drag fires once.
    EXPECT_EQ(drags.count(), 1); // passed on: the window's background moves it

    view->setDisableClickThrough(true);
    QTest::mousePress(view, Qt::LeftButton, {}, QPoint(10, 10));
    // With click-through disabled the view keeps the press, and the count stays at 1.
    EXPECT_EQ(drags.count(), 1);
}

TEST_F(ChromeClicksTest, BackgroundColorViewIsClearUntilGivenAColour) {
    window.setAutoFillBackground(true);
    QPalette palette;
    palette.setColor(QPalette::Window, Qt::red);
    window.setPalette(palette);
    auto* view = new BackgroundColorView;
    layout->addWidget(view);
    show();
    // The view is not opaque, so the window's red shows through it until a colour is set.
    EXPECT_FALSE(view->testAttribute(Qt::WA_OpaquePaintEvent));
    EXPECT_EQ(view->grab().toImage().pixelColor(5, 5), QColor(Qt::red));
    view->setBackgroundColor(Qt::green);
    EXPECT_EQ(view->grab().toImage().pixelColor(5, 5), QColor(Qt::green));
}

TEST_F(ChromeClicksTest, WindowDragImageViewMovesTheWindow) {
    auto* view = new WindowDragImageView;
    layout->addWidget(view);
    // Background moving is turned off, so the single drag below can only come from the image view
    // itself.
    window.setMovableByWindowBackground(false);
    show();
    EXPECT_TRUE(view->mouseDownCanMoveWindow());
    QTest::mousePress(view, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_EQ(drags.count(), 1);
}

TEST_F(ChromeClicksTest, TabViewDragsAboveItsBottom36PointsAndSelectsTabsBelow) {
    window.setMovableByWindowBackground(false);
    auto* tabs = new WindowDragTabView;
    tabs->addTab(new QLabel("first"), "First");
    tabs->addTab(new QLabel("second"), "Second");
    tabs->setTabPosition(QTabWidget::South);
    layout->addWidget(tabs);
    show();
    QTabBar* bar = tabs->tabBar();
    // Guards the premise of the next click: the South tab bar lies within the bottom 36 points,
    // where clicks stay with the tab view.
    ASSERT_LE(tabs->height() - bar->geometry().top(), 36);

    // Tabs at the bottom: a click on the second tab selects it.
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(1).center());
    EXPECT_EQ(tabs->currentIndex(), 1);
    EXPECT_EQ(drags.count(), 0);

    // Tabs at the top: the same click is far above the bottom edge and moves the window.
    tabs->setTabPosition(QTabWidget::North);
    // Lets the tab bar move to the top before its tab rectangles are read.
    QApplication::processEvents();
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(0).center());
    // The click on tab 0 does not select it; the index stays at 1 because the press became a
    // window drag.
    EXPECT_EQ(tabs->currentIndex(), 1);
    EXPECT_EQ(drags.count(), 1);

    // On the view's own frame: exactly 36 points up stays with the tab view, 37 drags.
    QTest::mousePress(tabs, Qt::LeftButton, {}, QPoint(tabs->width() - 2, tabs->height() - 36));
    EXPECT_EQ(drags.count(), 1);
    // One point higher than the previous press, 37 points above the bottom edge, which is past the
    // band that stays with the tab view.
    QTest::mousePress(tabs, Qt::LeftButton, {}, QPoint(tabs->width() - 2, tabs->height() - 37));
    EXPECT_EQ(drags.count(), 2);
}

} // namespace
} // namespace lmt

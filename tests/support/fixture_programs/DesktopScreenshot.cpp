// Takes a picture of an X display, as its screen shows it: the whole screen, or
// one window (its id in decimal or 0x hex), saved as PNG.
//
//   desktop_screenshot FILE.png [WINDOW]
//
// The display is $DISPLAY. Exits 0 once the picture is saved, 1 otherwise.
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: desktop_screenshot FILE.png [WINDOW]\n");
        return 1;
    }
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    QGuiApplication application(argc, argv);
    WId window = argc == 3 ? std::stoul(argv[2], nullptr, 0) : 0;
    QPixmap picture = QGuiApplication::primaryScreen()->grabWindow(window);
    if (picture.isNull() || !picture.save(QString::fromLocal8Bit(argv[1]), "PNG")) {
        std::fprintf(stderr, "desktop_screenshot: no picture of window %lu\n",
                     static_cast<unsigned long>(window));
        return 1;
    }
    return 0;
}

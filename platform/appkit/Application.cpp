/*
 * Ties QApplication to the main run loop and to an application delegate. The constructor attaches
 * a RunLoopDriver and filters every event of the application, so that activateIgnoringOtherApps()
 * can catch windows as they are exposed; activating_ is cleared when Qt reports the application
 * active. run() queues the launch call for the event loop and records in running_ whether exec()
 * is under way, which terminate() checks before ending the loop. The beep capture is a
 * function-local static shared by all callers.
 */
#include "platform/appkit/Application.h"

#include "platform/appkit/RunLoopDriver.h"
#include "platform/foundation/SystemLog.h"
#include "platform/runloop/RunLoop.h"

#include <QTimer>
#include <QWindow>

namespace lmt {
namespace {

std::function<void()>& beepCapture() {
    static std::function<void()> capture;
    return capture;
}

} // namespace

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {
    // Parented to the application, so Qt deletes the driver along with it.
    new RunLoopDriver(RunLoop::main(), this);
    installEventFilter(this);
    connect(this, &QGuiApplication::applicationStateChanged, this,
            [this](Qt::ApplicationState state) {
                if (state == Qt::ApplicationActive)
                    activating_ = false;
            });
}

Application::~Application() = default;

Application& Application::shared() {
    auto* application = qobject_cast<Application*>(QCoreApplication::instance());
    if (!application)
        fatalError("No application has been made");
    return *application;
}

int Application::run() {
    // A zero-delay timer fires only once exec() processes events, so the delegate hears of the
    // launch after the loop starts, and only if main() still holds it.
    QTimer::singleShot(0, this, [this] {
        if (auto delegate = delegate_.lock())
            delegate->applicationDidFinishLaunching();
    });
    running_ = true;
    int status = exec();
    running_ = false;
    return status;
}

void Application::terminate() {
    if (auto delegate = delegate_.lock())
        delegate->applicationWillTerminate();
    emit willTerminate();
    // Outside run() an exit would only leave Qt refusing every later modal loop.
    if (running_)
        QCoreApplication::exit(0);
}

void Application::activateIgnoringOtherApps() {
    activating_ = true;
    // Windows already exposed are raised now; those exposed later are caught by eventFilter().
    for (QWindow* window : topLevelWindows()) {
        if (window->isExposed())
            bringToFront(window);
    }
}

bool Application::eventFilter(QObject* watched, QEvent* event) {
    // A window is on screen, and managed by the window manager, once exposed.
    if (activating_ && event->type() == QEvent::Expose) {
        auto* window = qobject_cast<QWindow*>(watched);
        if (window && window->isTopLevel() && window->isExposed())
            bringToFront(window);
    }
    return QApplication::eventFilter(watched, event);
}

void Application::bringToFront(QWindow* window) {
    window->raise();
    window->requestActivate();
}

void Application::beep() {
    // A non-empty std::function counts as installed; clearBeepCapture() empties it.
    if (beepCapture()) {
        beepCapture()();
        return;
    }
    QApplication::beep();
}

void Application::setBeepCapture(std::function<void()> capture) {
    beepCapture() = std::move(capture);
}

void Application::clearBeepCapture() {
    beepCapture() = nullptr;
}

} // namespace lmt

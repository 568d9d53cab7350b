// The application: Qt's QApplication with the main run loop driven from Qt's
// event loop (see RunLoopDriver), an application delegate, termination and the
// system alert sound.
//
// One per process, made by main() on the main thread before any window; every
// member is for the main thread. The delegate is held weakly: main() keeps it.
//
//   int main(int argc, char** argv) {
//       lmt::Application application(argc, argv);
//       auto delegate = std::make_shared<AppDelegate>();
//       application.setDelegate(delegate);
//       return application.run();
//   }
#pragma once

#include <QApplication>
#include <functional>
#include <memory>

class QWindow;

namespace lmt {

class ApplicationDelegate {
public:
    virtual ~ApplicationDelegate() = default;
    // The event loop is running; the program's first window may be made.
    virtual void applicationDidFinishLaunching() = 0;
    // The application is about to end (terminate()).
    virtual void applicationWillTerminate() = 0;
};

class Application : public QApplication {
    Q_OBJECT
public:
    Application(int& argc, char** argv);
    ~Application() override;

    // The process's application; stops the program when there is none.
    static Application& shared();

    void setDelegate(std::weak_ptr<ApplicationDelegate> delegate) {
        delegate_ = std::move(delegate);
    }
    std::shared_ptr<ApplicationDelegate> delegate() const { return delegate_.lock(); }

    // Runs the event loop, telling the delegate once it runs; returns the exit
    // status when terminate() ends the loop.
    int run();
    // Tells the delegate, announces willTerminate and ends run()'s event loop
    // (every nested loop too); run() then returns 0. Outside run() (tests) only
    // the delegate and the announcement happen.
    void terminate();

    // Brings the application to the front, before other applications' windows:
    // it asks the window manager to raise and activate its windows on screen at
    // once, and each window it puts on screen from now on (an alert about to
    // come up), until one of its windows is the active one.
    void activateIgnoringOtherApps();

    // The system alert sound. While a capture is installed (tests) the sound is
    // not played; the capture is called instead.
    static void beep();
    static void setBeepCapture(std::function<void()> capture);
    static void clearBeepCapture();

signals:
    void willTerminate();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    static void bringToFront(QWindow* window);

    std::weak_ptr<ApplicationDelegate> delegate_;
    bool running_ = false;
    bool activating_ = false;
};

} // namespace lmt

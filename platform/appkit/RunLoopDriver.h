// Lets Qt's event loop drive a run loop of the same thread.
//
// Qt watches the run loop's poll descriptor with a QSocketNotifier; whenever it
// becomes readable (a block or main-queue item was queued, a source fired, a
// timer is due) Qt calls runInMode(defaultMode, 0), which serves whatever is
// ready and returns at once. So DispatchQueue::main() work, run-loop timers and
// sources of the main run loop run inside Qt's loop on the main thread, between
// Qt's own events, and also inside nested Qt loops (modal dialogs).
//
// The driver keeps a do-nothing source in the run loop's common modes, so that
// every pass polls the descriptor and so consumes a wake-up even when nothing
// else is registered; otherwise a stray wake-up would leave the descriptor
// readable and Qt would call back without end.
//
// Made on the thread that owns the run loop and used there only. Work served by
// the run loop that itself spins a nested Qt loop does not see the run loop
// served again until it returns: one pass of the run loop at a time.
#pragma once

#include <QObject>

#include <memory>

class QSocketNotifier;

namespace lmt {

class RunLoop;
class RunLoopSource;

class RunLoopDriver : public QObject {
    Q_OBJECT
public:
    RunLoopDriver(RunLoop& runLoop, QObject* parent = nullptr);
    ~RunLoopDriver() override;

private:
    void serve();

    RunLoop& runLoop_;
    std::shared_ptr<RunLoopSource> keepAlive_;
    QSocketNotifier* notifier_;
};

} // namespace lmt

#include "platform/appkit/RunLoopDriver.h"

#include "platform/runloop/RunLoop.h"

#include <QSocketNotifier>

namespace lmt {

RunLoopDriver::RunLoopDriver(RunLoop& runLoop, QObject* parent)
    : QObject(parent), runLoop_(runLoop),
      notifier_(new QSocketNotifier(runLoop.pollDescriptor(), QSocketNotifier::Read, this)) {
    connect(notifier_, &QSocketNotifier::activated, this, &RunLoopDriver::serve);
}

void RunLoopDriver::serve() {
    // The descriptor stays readable until the work is served; a nested Qt loop
    // started by that work would otherwise call back in here without end.
    notifier_->setEnabled(false);
    runLoop_.runInMode(RunLoop::defaultMode, std::chrono::nanoseconds(0));
    notifier_->setEnabled(true);
}

} // namespace lmt

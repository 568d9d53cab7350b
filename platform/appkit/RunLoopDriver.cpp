#include "platform/appkit/RunLoopDriver.h"

#include "platform/runloop/RunLoop.h"

#include <QSocketNotifier>

namespace lmt {

RunLoopDriver::RunLoopDriver(RunLoop& runLoop, QObject* parent)
    : QObject(parent), runLoop_(runLoop), keepAlive_(RunLoopSource::makeSignalled({})),
      notifier_(new QSocketNotifier(runLoop.pollDescriptor(), QSocketNotifier::Read, this)) {
    runLoop_.addSource(keepAlive_, RunLoop::commonModes);
    connect(notifier_, &QSocketNotifier::activated, this, &RunLoopDriver::serve);
}

RunLoopDriver::~RunLoopDriver() {
    runLoop_.removeSource(keepAlive_, RunLoop::commonModes);
}

void RunLoopDriver::serve() {
    // The descriptor stays readable until the work is served; a nested Qt loop
    // started by that work would otherwise call back in here without end.
    notifier_->setEnabled(false);
    runLoop_.runInMode(RunLoop::defaultMode, std::chrono::nanoseconds(0));
    notifier_->setEnabled(true);
}

} // namespace lmt

// Turning Qt's event loop (and with it the main run loop, which Qt drives in
// the programs that have windows) from a test on the main thread.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <functional>

namespace lmt::test {

// Until done() answers true or the time is up; answers whether it did.
inline bool spinUntil(const std::function<bool()>& done, int milliseconds = 5000) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > milliseconds)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// Lets whatever is queued right now run.
inline void spinBriefly() {
    for (int turn = 0; turn < 5; ++turn)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

} // namespace lmt::test

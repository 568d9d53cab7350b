// How the camera extension answers SIGTERM, SIGINT and SIGUSR1, from the first
// line of main on.
//
// install() is called once, first thing in main, on the main thread, before any
// other thread exists. Until serveOnMainRunLoop() is called the process is
// still starting: SIGTERM or SIGINT ends it at once with status 0 (nothing it
// holds then needs putting away). serveOnMainRunLoop(), called on the main
// thread just before the main run loop runs, hands them to that loop instead:
// the loop stops, so the process leaves through main's ordinary exit. SIGUSR1
// runs onStatistics on the main run loop (it waits for the loop while starting).
// The handler may run on any thread; it only writes a byte into a pipe (or
// exits). The object lives for the rest of the process.
#pragma once

#include <functional>

namespace lmt {

class ProcessSignals {
public:
    static void install();
    static void serveOnMainRunLoop(std::function<void()> onStatistics);

private:
    static void onSignal(int signalNumber);
};

} // namespace lmt

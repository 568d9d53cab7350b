// Turning the main run loop from a test until something has happened. Call
// these on the main thread (the one gtest runs tests on); whatever the code
// under test posts to the main run loop or the main queue runs inside them.
#pragma once

#include "platform/runloop/RunLoop.h"

#include <chrono>
#include <functional>
#include <thread>

namespace lmt::test {

// Runs the main run loop until `done` answers true or the time is up; answers done().
inline bool runMainLoopUntil(const std::function<bool()>& done,
                             std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return done();
        auto result =
            RunLoop::main().runInMode(RunLoop::defaultMode, std::chrono::milliseconds(10), true);
        // A loop with nothing to watch returns at once; do not spin on it.
        if (result == RunLoop::RunResult::finished)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Runs the main run loop for a while, serving whatever arrives; for things that
// must not happen, or must happen only once.
inline void runMainLoopFor(std::chrono::milliseconds duration) {
    runMainLoopUntil([] { return false; }, duration);
}

} // namespace lmt::test

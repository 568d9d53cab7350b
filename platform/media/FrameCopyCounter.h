// A process-wide count of frame pixel copies.
//
// Every place that copies a frame's pixels from one buffer into another (for
// example a live frame from a sink buffer into an output buffer, with or without
// a format conversion folded in) calls increment() once per frame copied.
// Benchmarks and tests read the count to show what a frame costs: nothing for a
// re-sent fallback frame, one copy for a live frame. Drawing a fallback picture
// once, when it changes, is not a frame copy.
//
// Any thread may call these; the count is a relaxed atomic.
#pragma once

#include <cstdint>

namespace lmt {

class FrameCopyCounter {
public:
    static void increment();
    static uint64_t count();
    static void reset();
};

} // namespace lmt

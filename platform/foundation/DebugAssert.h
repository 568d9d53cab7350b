// LMT_DEBUG_ASSERT(condition): stops the program with the condition, file and
// line when a promise a header makes does not hold ("on the queue only", "main
// thread only"). Active in builds without NDEBUG (Debug) and in builds that
// define LMT_DEBUG_ASSERTIONS (the CMake option of that name, which the test
// script turns on); in every other build the condition is not evaluated.
// Usable from any thread.
#pragma once

#include <cstdio>
#include <cstdlib>

#if !defined(NDEBUG) || defined(LMT_DEBUG_ASSERTIONS)
#define LMT_DEBUG_ASSERTIONS_ACTIVE 1
#define LMT_DEBUG_ASSERT(condition)                                                                \
    ((condition) ? void(0) : ::lmt::debugAssertionFailed(#condition, __FILE__, __LINE__))
#else
#define LMT_DEBUG_ASSERTIONS_ACTIVE 0
#define LMT_DEBUG_ASSERT(condition) ((void)0)
#endif

namespace lmt {

[[noreturn]] inline void debugAssertionFailed(const char* condition, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: contract broken: %s\n", file, line, condition);
    std::abort();
}

} // namespace lmt

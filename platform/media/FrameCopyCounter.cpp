/*
 * Keeps the count in one file-scope atomic; relaxed order suffices because no other memory is
 * published through it.
 */
#include "platform/media/FrameCopyCounter.h"

#include <atomic>

namespace lmt {
namespace {

std::atomic<uint64_t> copies{0};

} // namespace

void FrameCopyCounter::increment() {
    copies.fetch_add(1, std::memory_order_relaxed);
}

uint64_t FrameCopyCounter::count() {
    return copies.load(std::memory_order_relaxed);
}

void FrameCopyCounter::reset() {
    copies.store(0, std::memory_order_relaxed);
}

} // namespace lmt

/*
 * Holds the delegate weakly under a lock, so any thread may set or read it.
 */
#include "platform/stream/Stream.h"

namespace lmt {

void Stream::setDelegate(std::weak_ptr<StreamDelegate> delegate) {
    std::lock_guard lock(delegateMutex_);
    delegate_ = std::move(delegate);
}

std::shared_ptr<StreamDelegate> Stream::delegate() const {
    std::lock_guard lock(delegateMutex_);
    return delegate_.lock();
}

} // namespace lmt

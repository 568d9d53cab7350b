/*
 * Hands out one function-local static mutex, constructed thread-safely on first use.
 */
#include "platform/cmio/ObjectTreeLock.h"

namespace lmt {

std::mutex& objectTreeMutex() {
    static std::mutex mutex;
    return mutex;
}

} // namespace lmt

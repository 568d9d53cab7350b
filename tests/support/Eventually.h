// Waiting, without running any run loop, for something another thread does.
#pragma once

#include <chrono>
#include <thread>

namespace lmt::test {

// Polls predicate every millisecond until it answers true or the limit has
// passed; answers its last answer.
template <typename Predicate>
bool eventually(Predicate predicate, std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (predicate())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return predicate();
}

} // namespace lmt::test

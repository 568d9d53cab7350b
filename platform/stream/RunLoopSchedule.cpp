/*
 * Keeps the run loop and mode pairs an object is scheduled in, and mirrors each add or remove onto
 * every one of its sources. invalidate ends all the sources at once, and wakeUp prods every listed
 * loop.
 */
#include "platform/stream/RunLoopSchedule.h"

#include <algorithm>

namespace lmt {

RunLoopSchedule::RunLoopSchedule(std::vector<std::shared_ptr<RunLoopSource>> sources)
    : sources_(std::move(sources)) {}

void RunLoopSchedule::add(RunLoop& loop, const RunLoop::Mode& mode) {
    std::lock_guard lock(mutex_);
    auto entry = std::make_pair(&loop, mode);
    // Adding the same loop and mode twice does nothing, so the sources are added there only once.
    if (std::find(entries_.begin(), entries_.end(), entry) != entries_.end())
        return;
    entries_.push_back(entry);
    for (const auto& source : sources_)
        loop.addSource(source, mode);
}

void RunLoopSchedule::remove(RunLoop& loop, const RunLoop::Mode& mode) {
    std::lock_guard lock(mutex_);
    auto entry = std::find(entries_.begin(), entries_.end(), std::make_pair(&loop, mode));
    if (entry == entries_.end())
        return;
    entries_.erase(entry);
    for (const auto& source : sources_)
        loop.removeSource(source, mode);
}

void RunLoopSchedule::invalidate() {
    std::lock_guard lock(mutex_);
    // The list is emptied without calling removeSource; each source is invalidated instead.
    entries_.clear();
    for (const auto& source : sources_)
        source->invalidate();
}

bool RunLoopSchedule::isScheduled() const {
    std::lock_guard lock(mutex_);
    return !entries_.empty();
}

void RunLoopSchedule::wakeUp() const {
    std::lock_guard lock(mutex_);
    // A loop listed under two modes is woken twice.
    for (const auto& [loop, mode] : entries_)
        loop->wakeUp();
}

} // namespace lmt

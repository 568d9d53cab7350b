/*
 * Paces buffers into a sink stream. The first push() creates the FrameWriter and waits for
 * streaming. Later calls reuse the same writer, and pushed_ keeps counting across calls.
 */
#include "tools/host_app/PacedPusher.h"

#include "platform/media/MediaTime.h"

namespace lmt::host {

PacedPusher::PacedPusher(std::shared_ptr<tools::PipeWireClient> client,
                         tools::FrameWriter::Settings settings, Fill fill)
    : client_(std::move(client)), settings_(std::move(settings)), fill_(std::move(fill)) {}

PacedPusher::~PacedPusher() = default;

// Sorts the failure to start: a pending SIGINT or SIGTERM counts as ok with nothing pushed, then
// the writer's own failure, then a plain time-out.
std::optional<PacedPusher::Result> PacedPusher::start(std::chrono::milliseconds startTimeout) {
    writer_ = std::make_unique<tools::FrameWriter>(client_, settings_);
    if (writer_->waitUntilStreaming(startTimeout))
        return std::nullopt;
    if (client_->terminationRequested())
        return Result{true, 0, {}};
    if (auto failure = writer_->failure())
        return Result{false, 0, *failure};
    return Result{false, 0, "the sink \"" + settings_.target + "\" did not take the stream"};
}

PacedPusher::Result PacedPusher::push(uint64_t count, std::chrono::milliseconds duration,
                                      std::chrono::milliseconds startTimeout) {
    if (!writer_) {
        if (auto failed = start(startTimeout)) {
            // Dropping the writer lets the next push() try to connect again.
            writer_.reset();
            return *failed;
        }
    }
    // At 30 frames per second the period is 33,333,333 ns; zero or negative rates are treated as
    // 1.
    auto period = std::chrono::duration_cast<Clock::duration>(
        std::chrono::nanoseconds(1'000'000'000 / std::max<int32_t>(settings_.framesPerSecond, 1)));
    uint64_t target = pushed_ + count;
    auto end = duration.count() > 0 ? Clock::now() + duration : Clock::time_point::max();
    auto due = Clock::now();
    while ((count == 0 || pushed_ < target) && !client_->terminationRequested()) {
        if (auto failure = writer_->failure())
            return {false, pushed_, *failure};
        auto now = Clock::now();
        if (now >= end)
            break;
        if (now >= due) {
            // A buffer that finds none free, or does not fit, is tried again
            // at the next turn.
            uint64_t sequence = pushed_;
            auto fill = [&](uint8_t* memory, size_t capacity, size_t stride) {
                return fill_(memory, capacity, stride, sequence);
            };
            // seq is pushed_, so sequence numbers stay contiguous. A refused buffer still uses its
            // time slot and is retried at the next one.
            if (writer_->push(fill, int64_t(HostClock::nowNanoseconds()), sequence))
                ++pushed_;
            // After a late turn the next slot counts from now, so missed slots are not made up in
            // a burst.
            due = std::max(due + period, now);
            continue;
        }
        // Sleeps on the client until the next slot or the end, waking early when the writer fails.
        client_->waitFor([&] { return writer_->failure().has_value(); }, std::min(due, end));
    }
    return {true, pushed_, {}};
}

} // namespace lmt::host

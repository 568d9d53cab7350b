// The part of InputStream and OutputStream that deals with their descriptor:
// opening, closing, scheduling, and turning readiness into delegate events.
//
// The stream owns the descriptor (a pipe end, a socket: anything epoll can
// watch) and closes it on close() or when it goes. Each readiness event
// (hasBytesAvailable, hasSpaceAvailable) is delivered once; the next comes
// after the delegate has read or written. openCompleted comes first, then
// readiness; endEncountered and errorOccurred come once and end the events.
#pragma once

#include "platform/stream/RunLoopSchedule.h"
#include "platform/stream/Stream.h"

#include <atomic>
#include <memory>
#include <mutex>

namespace lmt {

class DescriptorStream : public Stream {
public:
    ~DescriptorStream() override;

    void open() override;
    void close() override;
    void scheduleInRunLoop(RunLoop& loop, const RunLoop::Mode& mode) override;
    void removeFromRunLoop(RunLoop& loop, const RunLoop::Mode& mode) override;
    StreamStatus status() const override;
    std::error_code error() const override;

protected:
    enum class Direction { input, output };
    DescriptorStream(int fd, Direction direction);
    // Called by the factories once a shared_ptr owns the stream.
    void makeSources();

    int descriptor() const { return fd_; }
    // After a read or a write: the delegate hears of the next readiness.
    void awaitReadiness();
    void reachEnd();
    void fail(std::error_code error);

private:
    uint32_t readinessEvents() const;
    void pause();
    void post(StreamEvent event);
    void deliverPosted();
    void descriptorReady(uint32_t events);
    void deliver(StreamEvent event);
    std::error_code pendingError() const;

    const int fd_;
    const Direction direction_;
    std::atomic<StreamStatus> status_{StreamStatus::notOpen};
    mutable std::mutex mutex_;
    std::error_code error_;
    std::atomic<uint32_t> posted_{0};
    std::atomic<bool> openDelivered_{false};
    std::shared_ptr<RunLoopSource> postSource_;
    std::shared_ptr<RunLoopSource> readySource_;
    std::unique_ptr<RunLoopSchedule> schedule_;
};

} // namespace lmt

// Streams in the manner of Foundation's: a stream scheduled in a run loop's
// mode tells its delegate, on that run loop's thread, what happened to it.
//
// Stream is the base of every kind; InputStream and OutputStream are the kinds
// over a descriptor. Whoever makes a stream owns it (shared); the delegate is
// held weakly. Any thread may call the members; events are delivered only on a
// run loop the stream is scheduled in, while that loop runs in a mode it is
// scheduled for.
#pragma once

#include "platform/runloop/RunLoop.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <system_error>

namespace lmt {

class Stream;

enum class StreamEvent : uint32_t {
    openCompleted = 1u << 0,
    hasBytesAvailable = 1u << 1,
    hasSpaceAvailable = 1u << 2,
    errorOccurred = 1u << 3,
    endEncountered = 1u << 4,
};

enum class StreamStatus { notOpen, open, atEnd, closed, error };

class StreamDelegate {
public:
    virtual ~StreamDelegate() = default;
    // On the thread of a run loop the stream is scheduled in.
    virtual void streamHandleEvent(Stream& stream, StreamEvent event) = 0;
};

class Stream : public std::enable_shared_from_this<Stream> {
public:
    virtual ~Stream() = default;

    virtual void open() = 0;
    // No event is delivered after close().
    virtual void close() = 0;
    virtual void scheduleInRunLoop(RunLoop& loop, const RunLoop::Mode& mode) = 0;
    virtual void removeFromRunLoop(RunLoop& loop, const RunLoop::Mode& mode) = 0;
    virtual StreamStatus status() const = 0;
    // The error that put the stream in StreamStatus::error; empty otherwise.
    virtual std::error_code error() const = 0;

    void setDelegate(std::weak_ptr<StreamDelegate> delegate);
    std::shared_ptr<StreamDelegate> delegate() const;

private:
    mutable std::mutex delegateMutex_;
    std::weak_ptr<StreamDelegate> delegate_;
};

} // namespace lmt

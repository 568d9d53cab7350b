/*
 * Turns a descriptor's epoll readiness, and the stream's own state changes, into delegate events.
 * Changes made on any thread (open, end, error) set bits in posted_ and signal postSource_, which
 * delivers them on a scheduled run loop. readySource_ watches the descriptor; it is armed only
 * after openCompleted was delivered and after each read or write, so each readiness is reported
 * once. makeSources must run before the other members, which use schedule_ or the sources.
 */
#include "platform/stream/DescriptorStream.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace lmt {

DescriptorStream::DescriptorStream(int fd, Direction direction) : fd_(fd), direction_(direction) {}

DescriptorStream::~DescriptorStream() {
    if (status_ != StreamStatus::closed) {
        // schedule_ is null when makeSources never ran.
        if (schedule_)
            schedule_->invalidate();
        ::close(fd_);
    }
}

void DescriptorStream::makeSources() {
    // The callbacks hold a weak pointer, so a source never keeps the stream alive; once it is gone
    // they do nothing.
    std::weak_ptr<Stream> weak = weak_from_this();
    postSource_ = RunLoopSource::makeSignalled([weak] {
        if (auto self = weak.lock())
            static_cast<DescriptorStream&>(*self).deliverPosted();
    });
    // Paused (no events) until the stream is open.
    readySource_ = RunLoopSource::makeDescriptor(fd_, 0, [weak](uint32_t events) {
        if (auto self = weak.lock())
            static_cast<DescriptorStream&>(*self).descriptorReady(events);
    });
    schedule_ = std::make_unique<RunLoopSchedule>(
        std::vector<std::shared_ptr<RunLoopSource>>{postSource_, readySource_});
}

void DescriptorStream::open() {
    StreamStatus expected = StreamStatus::notOpen;
    // Only the first call from notOpen opens; a second call, or one after close, does nothing.
    if (!status_.compare_exchange_strong(expected, StreamStatus::open))
        return;
    // A write must never block the run loop's thread; a read is only made
    // when the delegate was told bytes are there (or the caller chose to wait).
    if (direction_ == Direction::output)
        fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
    // Readiness is watched once openCompleted was delivered, so it comes first.
    post(StreamEvent::openCompleted);
}

void DescriptorStream::close() {
    // The exchange makes a second close, from any thread, do nothing.
    if (status_.exchange(StreamStatus::closed) == StreamStatus::closed)
        return;
    schedule_->invalidate(); // before the descriptor goes, so epoll lets go of it
    ::close(fd_);
}

void DescriptorStream::scheduleInRunLoop(RunLoop& loop, const RunLoop::Mode& mode) {
    schedule_->add(loop, mode);
    // An event posted before the stream was in any run loop woke no loop, so this one is woken to
    // serve it.
    if (posted_ != 0)
        schedule_->wakeUp();
}

void DescriptorStream::removeFromRunLoop(RunLoop& loop, const RunLoop::Mode& mode) {
    schedule_->remove(loop, mode);
}

StreamStatus DescriptorStream::status() const {
    return status_;
}

std::error_code DescriptorStream::error() const {
    std::lock_guard lock(mutex_);
    return error_;
}

uint32_t DescriptorStream::readinessEvents() const {
    return direction_ == Direction::input ? EPOLLIN : EPOLLOUT;
}

void DescriptorStream::awaitReadiness() {
    // Before openCompleted reaches the delegate, or once the stream has ended, failed or closed,
    // the descriptor stays unwatched.
    if (status_ == StreamStatus::open && openDelivered_)
        readySource_->setDescriptorEvents(readinessEvents());
}

void DescriptorStream::pause() {
    readySource_->setDescriptorEvents(0);
}

void DescriptorStream::reachEnd() {
    StreamStatus expected = StreamStatus::open;
    // Only an open stream reaches its end, so endEncountered is posted once and never after an
    // error or close.
    if (!status_.compare_exchange_strong(expected, StreamStatus::atEnd))
        return;
    pause();
    post(StreamEvent::endEncountered);
}

void DescriptorStream::fail(std::error_code error) {
    {
        // The status change and error_ are set under the lock that error() takes, so a caller that
        // sees status error then reads the code that was set.
        std::lock_guard lock(mutex_);
        StreamStatus expected = StreamStatus::open;
        if (!status_.compare_exchange_strong(expected, StreamStatus::error))
            return;
        error_ = error;
    }
    pause();
    post(StreamEvent::errorOccurred);
}

// Events raised off the run loop (by open, read, write) reach the delegate
// through the signalled source, on a run loop the stream is scheduled in.
void DescriptorStream::post(StreamEvent event) {
    // Bits accumulate: two posts before one delivery still give a single delivery of each event.
    posted_ |= static_cast<uint32_t>(event);
    postSource_->signal();
    schedule_->wakeUp();
}

void DescriptorStream::deliverPosted() {
    uint32_t events = posted_.exchange(0);
    // openCompleted goes first, so the delegate hears of the open before an error or end posted
    // with it.
    for (StreamEvent event :
         {StreamEvent::openCompleted, StreamEvent::errorOccurred, StreamEvent::endEncountered}) {
        if (!(events & static_cast<uint32_t>(event)))
            continue;
        deliver(event);
        if (event == StreamEvent::openCompleted) {
            openDelivered_ = true;
            // Readiness watching starts only here, after the delegate knows the stream is open.
            awaitReadiness();
        }
    }
}

std::error_code DescriptorStream::pendingError() const {
    int code = 0;
    socklen_t length = sizeof code;
    // getsockopt fails on a pipe, and a socket may report no code; either way output reads as
    // EPIPE and input as EIO.
    if (getsockopt(fd_, SOL_SOCKET, SO_ERROR, &code, &length) < 0 || code == 0)
        code = direction_ == Direction::output ? EPIPE : EIO;
    return {code, std::generic_category()};
}

void DescriptorStream::descriptorReady(uint32_t events) {
    if (status_ != StreamStatus::open)
        return;
    if (direction_ == Direction::input) {
        // Bytes are checked before a hangup, so data left in a pipe whose writer closed is
        // reported first; the read then returns 0 and ends the stream.
        if (events & EPOLLIN) {
            // Unwatched until the next read, so epoll does not report the same bytes again on
            // every turn.
            pause();
            deliver(StreamEvent::hasBytesAvailable);
        } else if (events & EPOLLERR) {
            fail(pendingError());
        } else if (events & EPOLLHUP) {
            reachEnd();
        }
    } else {
        // For output, any hangup or error ends the stream with an error, since nothing more can be
        // written.
        if (events & (EPOLLERR | EPOLLHUP)) {
            fail(pendingError());
        } else if (events & EPOLLOUT) {
            pause();
            deliver(StreamEvent::hasSpaceAvailable);
        }
    }
}

void DescriptorStream::deliver(StreamEvent event) {
    // A close on another thread after a source fired keeps the delegate from hearing of it.
    if (status_ == StreamStatus::closed)
        return;
    if (auto delegate = this->delegate())
        delegate->streamHandleEvent(*this, event);
}

} // namespace lmt

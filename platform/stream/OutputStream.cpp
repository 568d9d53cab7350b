/*
 * Writes to the descriptor without waiting and maps each result onto the stream's state. It tries
 * send first and falls back to write for a descriptor that is no socket.
 */
#include "platform/stream/OutputStream.h"

#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace lmt {

OutputStream::OutputStream(int fd) : DescriptorStream(fd, Direction::output) {}

std::shared_ptr<OutputStream> OutputStream::make(int fd) {
    std::shared_ptr<OutputStream> stream(new OutputStream(fd));
    stream->makeSources();
    return stream;
}

ssize_t OutputStream::write(const uint8_t* data, size_t size) {
    if (status() != StreamStatus::open)
        return -1;
    ssize_t count;
    do {
        // MSG_NOSIGNAL turns a gone peer into an EPIPE error instead of SIGPIPE.
        count = ::send(descriptor(), data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (count < 0 && errno == ENOTSOCK)
            count = ::write(descriptor(), data, size);
    } while (count < 0 && errno == EINTR);
    // A full buffer (EAGAIN) is no error: write returns 0 and re-arms, so hasSpaceAvailable
    // follows when room opens.
    if (count >= 0 || errno == EAGAIN) {
        awaitReadiness();
        return std::max<ssize_t>(count, 0);
    }
    fail({errno, std::generic_category()});
    return -1;
}

bool OutputStream::hasSpaceAvailable() const {
    if (status() != StreamStatus::open)
        return false;
    pollfd p{descriptor(), POLLOUT, 0};
    return poll(&p, 1, 0) == 1 && (p.revents & POLLOUT);
}

} // namespace lmt

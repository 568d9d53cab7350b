/*
 * Reads from the descriptor and maps each result onto the stream's state: bytes re-arm readiness,
 * zero ends the stream and an error fails it.
 */
#include "platform/stream/InputStream.h"

#include <cerrno>
#include <poll.h>
#include <unistd.h>

namespace lmt {

InputStream::InputStream(int fd) : DescriptorStream(fd, Direction::input) {}

std::shared_ptr<InputStream> InputStream::make(int fd) {
    std::shared_ptr<InputStream> stream(new InputStream(fd));
    stream->makeSources();
    return stream;
}

ssize_t InputStream::read(uint8_t* buffer, size_t size) {
    if (status() != StreamStatus::open)
        return status() == StreamStatus::atEnd ? 0 : -1;
    ssize_t count;
    do {
        count = ::read(descriptor(), buffer, size);
    } while (count < 0 && errno == EINTR);
    if (count > 0)
        awaitReadiness();
    else if (count == 0 && size > 0)
        reachEnd();
    else if (count < 0)
        fail({errno, std::generic_category()});
    return count;
}

bool InputStream::hasBytesAvailable() const {
    if (status() != StreamStatus::open)
        return false;
    // A zero timeout makes poll only check, never wait.
    pollfd p{descriptor(), POLLIN, 0};
    return poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
}

} // namespace lmt

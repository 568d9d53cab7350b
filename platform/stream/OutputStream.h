// A stream that writes to a descriptor (a pipe's write end, a socket).
//
// Made by its user, who owns it; it takes the descriptor over and makes it
// non-blocking when opened. write() may be called from any thread, usually
// from the delegate on hasSpaceAvailable.
#pragma once

#include "platform/stream/DescriptorStream.h"

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

namespace lmt {

class OutputStream : public DescriptorStream {
public:
    static std::shared_ptr<OutputStream> make(int fd);

    // Writes what fits now: the count written (0 when there is no room yet),
    // -1 on an error (errorOccurred follows) or when the stream is not open.
    // A socket whose peer has gone reports EPIPE; a pipe whose reader has gone
    // raises SIGPIPE, as write(2) does.
    ssize_t write(const uint8_t* data, size_t size);
    // True when a write would take at least one byte.
    bool hasSpaceAvailable() const;

private:
    explicit OutputStream(int fd);
};

} // namespace lmt

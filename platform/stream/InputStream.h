// A stream that reads from a descriptor (a pipe's read end, a socket).
//
// Made by its user, who owns it; it takes the descriptor over. read() may be
// called from any thread, usually from the delegate on hasBytesAvailable.
#pragma once

#include "platform/stream/DescriptorStream.h"

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

namespace lmt {

class InputStream : public DescriptorStream {
public:
    static std::shared_ptr<InputStream> make(int fd);

    // Reads up to `size` bytes: the count read, 0 at the end of the stream
    // (endEncountered follows), -1 on an error (errorOccurred follows) or when
    // the stream is not open. Waits when no byte is there yet.
    ssize_t read(uint8_t* buffer, size_t size);
    // True when a read would not wait.
    bool hasBytesAvailable() const;

private:
    explicit InputStream(int fd);
};

} // namespace lmt

/*
 * Closes the owned stream when the handle goes, and reads straight from its descriptor until end
 * of file.
 */
#include "platform/foundation/FileHandle.h"

#include <cerrno>
#include <unistd.h>

namespace lmt {

FileHandle::~FileHandle() {
    std::fclose(stream_);
}

std::string FileHandle::readDataToEndOfFile() {
    std::string data;
    char buffer[65536];
    for (;;) {
        ssize_t count = read(fileDescriptor(), buffer, sizeof(buffer));
        // A read cut short by a signal is retried; end of file or any other error returns what was
        // read so far.
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return data;
        data.append(buffer, static_cast<size_t>(count));
    }
}

} // namespace lmt

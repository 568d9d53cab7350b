// A file handle over an open stdio stream, such as the output of a tool run as
// root. The handle owns the stream: releasing the handle closes it and its
// descriptor. Reads go straight to the descriptor.
//
// Created by whoever receives the stream; one thread reads at a time.
#pragma once

#include <cstdio>
#include <string>

namespace lmt {

class FileHandle {
public:
    explicit FileHandle(FILE* stream) : stream_(stream) {}
    ~FileHandle();
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;

    int fileDescriptor() const { return fileno(stream_); }

    // Reads until end of file (blocking); what was read before an error.
    std::string readDataToEndOfFile();

private:
    FILE* stream_;
};

} // namespace lmt

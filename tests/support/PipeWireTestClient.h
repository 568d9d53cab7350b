// PipeWire clients for tests and benchmarks: a reader that links to a node by
// name (as a video application reads the camera) and a writer that links to a
// sink node by name (as the host application pushes frames). Each has its own
// connection and loop thread, so it is a separate PipeWire client of its own.
//
// Made and used from one thread (the test's); the frames arrive on the loop
// thread and are kept until read.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lmt::test {

// One frame as the reader received it.
struct ReceivedFrame {
    uint32_t format = 0; // SPA video format (raw) or 0 for MJPG
    int32_t width = 0, height = 0;
    int32_t stride = 0;
    // The chunk's bytes (all of them with keepPixels, else the first 64).
    std::vector<uint8_t> bytes;
    bool hasHeader = false;
    int64_t pts = 0;
    uint64_t sequence = 0;
    // CLOCK_MONOTONIC when the reader's process callback ran.
    uint64_t receivedNanoseconds = 0;
};

class PipeWireFrameReader {
public:
    struct Options {
        std::string target;     // node.name or object.serial to read from
        uint32_t spaFormat = 0; // the raw format asked for; 0: BGRx
        int32_t width = 0, height = 0;
        bool keepPixels = true;
        size_t maxFrames = 300; // older frames are dropped beyond this
    };
    explicit PipeWireFrameReader(Options options);
    ~PipeWireFrameReader();

    // False when the connection or the stream could not be made.
    bool connected() const;
    // True once at least count frames arrived in all.
    bool waitForFrames(size_t count, std::chrono::milliseconds timeout);
    size_t receivedCount() const;
    std::vector<ReceivedFrame> frames() const;
    // Waits for the next frame arriving after the call.
    std::optional<ReceivedFrame> nextFrame(std::chrono::milliseconds timeout);

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

class PipeWireFrameWriter {
public:
    struct Options {
        // The sink's node.name; with asSource, the writer's own node.name:
        // it then links to nothing and is read like a camera.
        std::string target;
        bool jpeg = false; // MJPG instead of raw BGRx
        int32_t width = 0, height = 0;
        int32_t framesPerSecond = 30;
        // Drive its own graph and run it for every frame (as a host
        // application should); else follow whatever driver PipeWire picks.
        bool driver = true;
        size_t bufferSize = 0; // for JPEG: the largest image (default 4 MiB)
        bool asSource = false;
    };
    explicit PipeWireFrameWriter(Options options);
    ~PipeWireFrameWriter();

    bool connected() const;
    // True once linked and negotiated.
    bool waitUntilStreaming(std::chrono::milliseconds timeout);
    // Queues one frame (BGRx rows of 4 x width bytes, or a JPEG) stamped with
    // pts and sequence; false when no buffer is free or it does not fit.
    bool push(const std::vector<uint8_t>& bytes, int64_t pts, uint64_t sequence);
    // Runs a driving writer's graph once more with nothing new queued: a
    // buffer the peer has not taken yet (its node was not running in the
    // cycle that carried it) is offered again, a taken one is not repeated.
    void offerAgain();

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// The properties of the node with that node.name, once PipeWire lists it;
// none when it does not appear in time.
std::optional<std::map<std::string, std::string>>
findNodeProperties(const std::string& nodeName, std::chrono::milliseconds timeout);

// CLOCK_MONOTONIC now, in nanoseconds (the host clock).
uint64_t monotonicNanoseconds();

} // namespace lmt::test

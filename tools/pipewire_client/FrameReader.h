// An input PipeWire stream that reads a node the way a video application reads
// a camera: linked to the node by its node.name or object.serial
// (target.object), demanding raw formats of its choice (the first preferred),
// at one size or any, and a spa_meta_header on every buffer. A format outside
// those demanded, which a link may set all the same, is refused: the stream
// fails ("not negotiated") and failure() says so.
//
// Made, used and dropped on one thread that is not the client's loop thread;
// its members take the loop's lock themselves and must not be called with a
// PipeWireClient::Lock held. PipeWire calls the stream on the loop thread,
// where each frame goes to the handler (if any) with its memory in place and
// the newest frames are copied for later reading. The reader owns its stream
// and shares its client (its own one when made without a client).
#pragma once

#include "platform/cmio/pipewire/RawFrameLayout.h"
#include "platform/media/FormatDescription.h"
#include "tools/pipewire_client/PipeWireClient.h"

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lmt::tools {

class ClientStream;

struct VideoFormat {
    RawFormat format = RawFormat::bgrx;
    VideoDimensions size;
    uint32_t rateNumerator = 0;
    uint32_t rateDenominator = 1;
};

// One buffer as it arrived, its memory in place (valid during the handler
// only). Each plane's bytes are readable (the chunk clipped to the memory);
// planes without memory are empty.
struct FrameData {
    struct Plane {
        const uint8_t* bytes = nullptr;
        size_t size = 0;
        int32_t stride = 0; // as the chunk says; 0 when the writer gave none
    };
    VideoFormat format;
    std::array<Plane, 3> planes;
    size_t planeCount = 0;
    bool hasHeader = false;
    int64_t pts = 0;
    uint64_t sequence = 0;
    // The host clock (CLOCK_MONOTONIC, nanoseconds) when it was taken.
    uint64_t receivedNanoseconds = 0;
};

// A copy of a frame the reader kept: its first plane.
struct ReceivedFrame {
    RawFormat format = RawFormat::bgrx;
    int32_t width = 0, height = 0;
    int32_t stride = 0;
    // The plane's bytes (all of them with keepPixels, else the first 64).
    std::vector<uint8_t> bytes;
    bool hasHeader = false;
    int64_t pts = 0;
    uint64_t sequence = 0;
    uint64_t receivedNanoseconds = 0;
};

class FrameReader {
public:
    // Called on the loop thread, loop locked, for each frame.
    using Handler = std::function<void(const FrameData&)>;

    struct Settings {
        std::string target{};
        std::vector<RawFormat> formats = {RawFormat::bgrx};
        VideoDimensions size{};  // zero: any size (1920x1080 preferred)
        size_t keepFrames = 300; // the newest frames kept as copies
        bool keepPixels = true;
        Handler handler{};
        // Linked to the target only, never moved to another node; PipeWire
        // gives up on it when the target is missing (node.dont-reconnect).
        // Otherwise a missing target is waited for.
        bool dontReconnect = false;
        // The stream's name, and the client's when the reader has its own.
        std::string name = "lmt-frame-reader";
    };

    // On a connection of its own: a PipeWire client of its own.
    explicit FrameReader(Settings settings);
    FrameReader(std::shared_ptr<PipeWireClient> client, Settings settings);
    ~FrameReader();
    FrameReader(const FrameReader&) = delete;
    FrameReader& operator=(const FrameReader&) = delete;

    // False when the connection or the stream could not be made.
    bool connected() const;
    // Why no frames come now (the connection or the stream failed, a format
    // not demanded, the node went away after streaming); none while they may.
    std::optional<std::string> failure() const;
    // The format negotiated, once there is one.
    std::optional<VideoFormat> format() const;

    // True once at least count frames arrived in all; false when the timeout
    // passes first or the reader fails for good (ClientStream).
    bool waitForFrames(size_t count, std::chrono::milliseconds timeout);
    size_t receivedCount() const;
    // The frames kept, oldest first.
    std::vector<ReceivedFrame> frames() const;
    // The next frame arriving after the call (keepFrames above 0).
    std::optional<ReceivedFrame> nextFrame(std::chrono::milliseconds timeout);
    // Stops the stream: no frame comes after it returns.
    void disconnect();

    PipeWireClient& client() const;

    struct Events;

private:
    // On the loop thread, loop locked.
    void take(const FrameData& frame);

    Settings settings_;
    std::unique_ptr<ClientStream> stream_;
    // Written on the loop thread, read elsewhere, loop locked.
    std::optional<VideoFormat> format_;
    std::deque<ReceivedFrame> frames_;
    size_t received_ = 0;
};

} // namespace lmt::tools

// An output PipeWire stream that writes video into a node: into a sink found
// by its node.name (target.object), as a host application pushes frames into
// the camera, or, with asCamera, as a node of its own that readers link to.
// It offers one raw format at exactly its size, or MJPG (one JPEG per buffer)
// of any size, at any rate (its own preferred), and stamps a spa_meta_header
// on every buffer: pts and seq as push() gives them.
//
// Made, used and dropped on one thread that is not the client's loop thread
// (a program's main thread, a test's thread); its members take the loop's
// lock themselves and must not be called with a PipeWireClient::Lock held.
// PipeWire calls the stream's callbacks on the loop thread. The writer owns its
// stream and shares its client (its own one when made without a client).
#pragma once

#include "platform/cmio/pipewire/RawFrameLayout.h"
#include "platform/media/FormatDescription.h"
#include "tools/pipewire_client/PipeWireClient.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lmt::tools {

class ClientStream;

class FrameWriter {
public:
    struct Settings {
        // The sink's node.name; with asCamera, the writer's own node.name: it
        // then links to nothing itself and is read like a camera.
        std::string target{};
        bool asCamera = false;
        bool jpeg = false; // MJPG instead of raw frames of the format
        RawFormat format = RawFormat::bgrx;
        VideoDimensions size{}; // raw frames: the size; MJPG: the preferred one
        int32_t framesPerSecond = 30;
        size_t maxBytes = 0; // MJPG: the largest image (0: 4 MiB)
        // Drive its own graph and run it for every push (as a host
        // application should); else follow whatever driver PipeWire picks.
        bool driver = true;
        // Linked to the target only, never moved to another node; PipeWire
        // gives up on it when the target is missing (node.dont-reconnect).
        // Otherwise a missing target is waited for.
        bool dontReconnect = false;
        // The stream's name, and the client's when the writer has its own.
        std::string name = "lmt-frame-writer";
    };

    // On a connection of its own: a PipeWire client of its own.
    explicit FrameWriter(Settings settings);
    FrameWriter(std::shared_ptr<PipeWireClient> client, Settings settings);
    ~FrameWriter();
    FrameWriter(const FrameWriter&) = delete;
    FrameWriter& operator=(const FrameWriter&) = delete;

    // False when the connection or the stream could not be made.
    bool connected() const;
    // True once linked, negotiated and, as a driver, driving its graph; false
    // when the timeout passes first or the writer fails for good (ClientStream).
    bool waitUntilStreaming(std::chrono::milliseconds timeout);
    // Why the writer cannot write now (the connection or the stream failed,
    // the sink chose another format, the link went away after streaming);
    // none while it can or may yet.
    std::optional<std::string> failure() const;

    // Fills one buffer of capacity bytes (raw: rows of stride bytes): answers
    // the bytes written, or none when the frame does not fit. Called on the
    // pushing thread, loop locked.
    using Fill =
        std::function<std::optional<size_t>(uint8_t* memory, size_t capacity, size_t stride)>;
    // Queues one buffer filled by fill, stamped with pts and sequence, and, as
    // the driver, runs a graph cycle for it. False when no buffer is free or
    // the frame does not fit (an empty buffer goes then).
    bool push(const Fill& fill, int64_t pts, uint64_t sequence);
    // The same with a copy of bytes (raw: rows of width * 4 bytes; or a JPEG).
    bool push(const std::vector<uint8_t>& bytes, int64_t pts, uint64_t sequence);
    // As the driver, runs one more graph cycle with nothing new queued: the
    // last buffer, if the peer has not taken it yet, is offered again (a
    // buffer pushed before the peer's node first ran is lost otherwise).
    void offerAgain();

    PipeWireClient& client() const;

    struct Events;

private:
    bool readyLocked() const;

    Settings settings_;
    std::unique_ptr<ClientStream> stream_;
    // Written on the loop thread, read elsewhere, loop locked.
    size_t stride_ = 0;
};

} // namespace lmt::tools

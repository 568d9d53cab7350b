// What a FrameWriter and a FrameReader share: one pw_stream on a
// PipeWireClient (a client of its own, or one shared with others), the
// stream's state as PipeWire reports it, and why it cannot carry frames.
//
// Its owner makes it on a thread other than the loop's and calls connect()
// once. The owner's state_changed callback hands every change on with
// stateChanged() (loop thread, or a thread whose call PipeWire answers at
// once, loop locked). Members named Locked want the loop locked; the others
// take the lock themselves and must not be called with it held. The stream
// is destroyed, loop locked, by destroy() or with the ClientStream; the
// client lives on while others share it.
#pragma once

#include "tools/pipewire_client/PipeWireClient.h"

#include <memory>
#include <optional>
#include <pipewire/stream.h>
#include <string>

namespace lmt::tools {

class ClientStream {
public:
    // On a client of its own, called clientName.
    explicit ClientStream(const std::string& clientName);
    explicit ClientStream(std::shared_ptr<PipeWireClient> client);
    ~ClientStream();
    ClientStream(const ClientStream&) = delete;
    ClientStream& operator=(const ClientStream&) = delete;

    struct Connection {
        std::string name;                    // the stream's
        pw_properties* properties = nullptr; // taken over
        const pw_stream_events* events = nullptr;
        void* data = nullptr; // for the events
        pw_direction direction = PW_DIRECTION_INPUT;
        pw_stream_flags flags = PW_STREAM_FLAG_NONE;
        const spa_pod* format = nullptr; // the one EnumFormat offered
        // failure() once the stream stops streaming after it streamed.
        std::string goneText;
        // Linked to its target only (node.dont-reconnect): never moved to
        // another node, and given up by the session manager (the node
        // destroyed, an error sent) when the target is missing. Otherwise
        // a missing or lost target is waited for, and the error notices the
        // session manager sends meanwhile pass.
        bool dontReconnect = false;
    };
    // Makes and connects the stream; false when it cannot (failure() says why).
    bool connect(Connection connection);
    // Destroys the stream, loop locked: no callback of it runs once this
    // returns. The owner calls it before its other members go.
    void destroy();

    // False when the client or the stream could not be made.
    bool connected() const;
    pw_stream* stream() const { return stream_; }
    PipeWireClient& client() const { return *client_; }

    void stateChanged(pw_stream_state state, const char* error);
    bool streamingLocked() const { return state_ == PW_STREAM_STATE_STREAMING; }
    // Why the stream cannot carry frames now; none while it can or may yet.
    std::optional<std::string> failure() const;
    std::optional<std::string> failureLocked() const;
    // True when the failure lasts: the client or the stream could not be
    // made, the connection broke, the stream itself is in error (a format
    // refused), or any failure of a stream that is never moved.
    bool failedForGoodLocked() const;

private:
    std::shared_ptr<PipeWireClient> client_;
    std::string error_; // the client or the stream could not be made
    std::string goneText_;
    bool dontReconnect_ = false;
    pw_stream* stream_ = nullptr;
    spa_hook listener_{};
    // Written in callbacks, read elsewhere, loop locked.
    pw_stream_state state_ = PW_STREAM_STATE_UNCONNECTED;
    bool streamed_ = false;
    std::string streamError_;
};

} // namespace lmt::tools

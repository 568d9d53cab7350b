#include "tools/pipewire_client/ClientStream.h"

#include <pipewire/pipewire.h>

namespace lmt::tools {

ClientStream::ClientStream(const std::string& clientName) {
    client_ = PipeWireClient::connect(clientName, error_);
}

ClientStream::ClientStream(std::shared_ptr<PipeWireClient> client) : client_(std::move(client)) {}

ClientStream::~ClientStream() {
    destroy();
}

void ClientStream::destroy() {
    if (!stream_)
        return;
    // Done under the loop's lock so that no callback of this stream runs while its listener and
    // the stream go away.
    PipeWireClient::Lock lock(*client_);
    spa_hook_remove(&listener_);
    pw_stream_destroy(stream_);
    stream_ = nullptr;
}

bool ClientStream::connect(Connection connection) {
    goneText_ = std::move(connection.goneText);
    dontReconnect_ = connection.dontReconnect;
    if (!client_) {
        // The properties are taken over even when there is no client, so they are freed here.
        pw_properties_free(connection.properties);
        return false;
    }
    if (dontReconnect_)
        pw_properties_set(connection.properties, PW_KEY_NODE_DONT_RECONNECT, "true");
    PipeWireClient::Lock lock(*client_);
    stream_ = pw_stream_new(client_->core(), connection.name.c_str(), connection.properties);
    if (!stream_) {
        error_ = "cannot create a PipeWire stream";
        return false;
    }
    pw_stream_add_listener(stream_, &listener_, connection.events, connection.data);
    // A null format also counts as a connect failure; the stream already exists then, so destroy()
    // still removes it.
    if (!connection.format || pw_stream_connect(stream_, connection.direction, PW_ID_ANY,
                                                connection.flags, &connection.format, 1) < 0) {
        error_ = "cannot connect a PipeWire stream";
        return false;
    }
    return true;
}

bool ClientStream::connected() const {
    // error_ is also set when the stream could not connect, so a stream that exists but never
    // connected still reads as not connected.
    return stream_ && error_.empty();
}

void ClientStream::stateChanged(pw_stream_state state, const char* error) {
    state_ = state;
    // Sticky: once the stream has streamed, a later drop out of STREAMING reads as goneText_ in
    // failureLocked().
    streamed_ |= state == PW_STREAM_STATE_STREAMING;
    if (state == PW_STREAM_STATE_ERROR && error)
        streamError_ = error;
    // Wakes whoever waits on the client, such as the waitFor loops of readers and writers.
    client_->signal();
}

// Checked in order: a construction error, a stream error, a broken connection, then a stream that
// streamed and stopped. For example, streamed_ true with the state PAUSED gives goneText_, but
// PAUSED before any streaming is no failure.
std::optional<std::string> ClientStream::failureLocked() const {
    if (!error_.empty())
        return error_;
    if (state_ == PW_STREAM_STATE_ERROR)
        return "the stream failed: " + streamError_;
    if (!client_->isConnected())
        return "the connection to PipeWire broke";
    if (streamed_ && state_ != PW_STREAM_STATE_STREAMING)
        return goneText_;
    return std::nullopt;
}

bool ClientStream::failedForGoodLocked() const {
    if (!error_.empty() || !client_->isConnected())
        return true;
    // An error the server only reports leaves the stream's own state as it was.
    if (pw_stream_get_state(stream_, nullptr) == PW_STREAM_STATE_ERROR)
        return true;
    // With dontReconnect any failure counts as lasting; otherwise a stream that stopped after
    // streaming may still recover, so it is not final.
    return dontReconnect_ && failureLocked();
}

std::optional<std::string> ClientStream::failure() const {
    if (!client_)
        return error_;
    PipeWireClient::Lock lock(*client_);
    return failureLocked();
}

} // namespace lmt::tools

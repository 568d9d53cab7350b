// What the extension implements behind a stream.
//
// The extension makes the source, owns it, and creates its ExtensionStream
// with a weak reference to it. The camera service calls every member on its
// queue, one call at a time; when the source is gone the calls are skipped.
//
// For each client that opens the stream the service first asks
// authorizedToStartStream(client), and only if that answers true calls
// startStream(); when that client closes the stream (or disconnects) it calls
// stopStream(). Several clients may run the same stream: one start and one
// stop per client.
#pragma once

#include "platform/cmio/Client.h"
#include "platform/cmio/ExtensionProperties.h"
#include "platform/cmio/StreamFormat.h"

#include <memory>
#include <vector>

namespace lmt {

class ExtensionStreamSource {
public:
    virtual ~ExtensionStreamSource() = default;

    virtual std::vector<std::shared_ptr<const StreamFormat>> formats() = 0;

    virtual PropertyKeys availableProperties() = 0;
    // Answers the keys it knows among those asked for.
    virtual StreamProperties streamProperties(const PropertyKeys& keys) = 0;
    // False when the properties are refused.
    virtual bool setStreamProperties(const StreamProperties& properties) = 0;

    virtual bool authorizedToStartStream(const Client& client) = 0;
    // False when the stream could not start (the client then does not run it).
    virtual bool startStream() = 0;
    virtual bool stopStream() = 0;
};

} // namespace lmt

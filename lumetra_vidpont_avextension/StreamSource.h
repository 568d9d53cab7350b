// The object behind each of the device's three streams: it owns the platform
// stream, offers the stream's one format, answers property queries, remembers
// the client that last asked to start it, and hands starts and stops to the
// device, which counts them.
//
// The device creates its three stream sources and keeps them. The camera
// service calls every ExtensionStreamSource member on its queue, one at a time;
// lastQueriedClient and activeFormatIndex are touched only there.
#pragma once

#include "platform/cmio/Client.h"
#include "platform/cmio/ExtensionStream.h"
#include "platform/cmio/ExtensionStreamSource.h"
#include "platform/cmio/StreamFormat.h"
#include "platform/foundation/Uuid.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace lmt {

class ExtensionDevice;

class StreamSource : public ExtensionStreamSource,
                     public std::enable_shared_from_this<StreamSource> {
public:
    static std::shared_ptr<StreamSource> make(std::string localizedName, Uuid streamID,
                                              std::shared_ptr<const StreamFormat> streamFormat,
                                              std::shared_ptr<ExtensionDevice> device,
                                              StreamDirection direction, int64_t frameRate);
    StreamSource() = delete;

    const std::shared_ptr<ExtensionStream>& stream() const { return stream_; }
    const std::shared_ptr<ExtensionDevice>& device() const { return device_; }
    const std::shared_ptr<const StreamFormat>& streamFormat() const { return streamFormat_; }
    int64_t frameRate() const { return frameRate_; }
    StreamDirection direction() const { return direction_; }
    int64_t activeFormatIndex() const { return activeFormatIndex_; }
    const std::optional<Client>& lastQueriedClient() const { return lastQueriedClient_; }

    std::vector<std::shared_ptr<const StreamFormat>> formats() override;
    PropertyKeys availableProperties() override;
    StreamProperties streamProperties(const PropertyKeys& keys) override;
    bool setStreamProperties(const StreamProperties& properties) override;
    bool authorizedToStartStream(const Client& client) override;
    bool startStream() override;
    bool stopStream() override;

private:
    StreamSource(std::shared_ptr<const StreamFormat> streamFormat,
                 std::shared_ptr<ExtensionDevice> device, StreamDirection direction,
                 int64_t frameRate);

    std::shared_ptr<ExtensionStream> stream_;
    std::shared_ptr<ExtensionDevice> device_;
    std::shared_ptr<const StreamFormat> streamFormat_;
    int64_t frameRate_;
    StreamDirection direction_;
    int64_t activeFormatIndex_ = 0;
    std::optional<Client> lastQueriedClient_;
};

} // namespace lmt

// Property keys and the property records exchanged between the camera service
// and the provider, device and stream sources. The service asks for a set of
// keys; the source answers with a record whose fields are set for the keys it
// knows and leaves the rest unset. Plain values.
#pragma once

#include "platform/media/FormatDescription.h"
#include "platform/media/MediaTime.h"

#include <cstdint>
#include <optional>
#include <set>
#include <string>

namespace lmt {

enum class PropertyKey {
    providerManufacturer,
    deviceTransportType,
    deviceModel,
    streamActiveFormatIndex,
    streamFrameDuration,
    streamSinkBufferQueueSize,
    streamSinkBuffersRequiredForStartup,
};

using PropertyKeys = std::set<PropertyKey>;

// The transport type of a device that exists only in software.
constexpr FourCharCode transportTypeVirtual = fourCharCode("virt"); // 0x76697274

struct ProviderProperties {
    std::optional<std::string> manufacturer;
};

struct DeviceProperties {
    std::optional<FourCharCode> transportType;
    std::optional<std::string> model;
};

struct StreamProperties {
    // Initialised, so that a designated initializer may name only some of them.
    std::optional<int64_t> activeFormatIndex = std::nullopt;
    std::optional<MediaTime> frameDuration = std::nullopt;
    // How many buffers a sink stream queues, and how many it needs before it starts.
    std::optional<uint32_t> sinkBufferQueueSize = std::nullopt;
    std::optional<uint32_t> sinkBuffersRequiredForStartup = std::nullopt;
};

} // namespace lmt

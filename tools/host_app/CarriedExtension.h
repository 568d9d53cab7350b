// What the host application knows of the camera extension it carries in
// Contents/Library/SystemExtensions: the notification prefix ("LMTIPCPrefix")
// and the stream size ("LMTExpectedStreamResolution") from its Info.plist, and
// the fixed identifiers of the camera's streams, which are the node names of
// the camera's PipeWire nodes.
//
// Read by a command on the main thread; a plain value.
#pragma once

#include "platform/media/FormatDescription.h"

#include <filesystem>
#include <optional>
#include <string>

namespace lmt::host {

struct CarriedExtension {
    std::filesystem::path bundlePath;
    std::string ipcPrefix;
    VideoDimensions streamSize;

    // The extension in the running program's bundle. None, with a one-line
    // reason in error, when it is missing or its Info.plist lacks either key.
    static std::optional<CarriedExtension> load(std::string& error);
    static std::optional<CarriedExtension> loadFrom(const std::filesystem::path& bundlePath,
                                                    std::string& error);

    // "<prefix>.<localName>", the wire name of a command of the channel.
    std::string notificationName(const std::string& localName) const;

    static std::string frameSinkNodeName();
    static std::string fallbackSinkNodeName();
};

} // namespace lmt::host

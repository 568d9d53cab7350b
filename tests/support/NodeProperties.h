// The properties of a PipeWire node, looked up on a connection of the
// caller's own (as a separate client would see them). Any thread but a
// PipeWire loop's.
#pragma once

#include "tools/pipewire_client/PipeWireClient.h"

#include <chrono>
#include <optional>
#include <string>

namespace lmt::test {

// Every property of the node with that node.name, once PipeWire lists it;
// none when it does not appear in time or PipeWire cannot be reached.
inline std::optional<tools::NodeProperties> findNodeProperties(const std::string& nodeName,
                                                               std::chrono::milliseconds timeout) {
    std::string error;
    auto client = tools::PipeWireClient::connect("lmt-test-node-lookup", error);
    return client ? client->nodeProperties(nodeName, timeout) : std::nullopt;
}

} // namespace lmt::test

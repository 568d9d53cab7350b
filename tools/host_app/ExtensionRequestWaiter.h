// Submits one system-extension request for the host application's camera
// extension and runs the main run loop until the service has answered.
// Main thread only.
#pragma once

#include "platform/foundation/Error.h"
#include "platform/sysext/SystemExtensionRequest.h"

#include <memory>
#include <optional>

namespace lmt::host {

inline constexpr const char* extensionIdentifier = "lumetra.vidpont.avextension";

// The service's answer: none when the request finished, else its error.
std::optional<Error> submitAndWait(std::shared_ptr<SystemExtensionRequest> request);

} // namespace lmt::host

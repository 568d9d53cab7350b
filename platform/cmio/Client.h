// A client of the camera service: one process that reads or writes the
// extension's streams. The service makes it when the process connects and
// hands copies of it to the provider and stream sources. A plain value; the
// client identifier stays the same for the client's whole connection.
#pragma once

#include "platform/foundation/Uuid.h"

#include <optional>
#include <string>
#include <sys/types.h>

namespace lmt {

struct Client {
    Uuid clientID;
    pid_t processIdentifier = 0;
    // The code-signing (application) identifier, when the service knows one.
    std::optional<std::string> signingIdentifier;
};

} // namespace lmt

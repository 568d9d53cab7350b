// An error of the camera-extension framework: why an object could not be added
// to another, or why a sink buffer could not be consumed. A plain value.
#pragma once

#include <string>

namespace lmt {

struct ExtensionError {
    // One sentence for people, e.g. for "Failed to add stream: " + description.
    std::string localizedDescription;
};

} // namespace lmt

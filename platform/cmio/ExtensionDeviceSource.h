// What the extension implements behind a device.
//
// The extension makes the source, owns it, and creates its ExtensionDevice
// with a weak reference to it. The camera service calls every member on its
// queue, one call at a time; when the source is gone the calls are skipped.
#pragma once

#include "platform/cmio/ExtensionProperties.h"

namespace lmt {

class ExtensionDeviceSource {
public:
    virtual ~ExtensionDeviceSource() = default;

    virtual PropertyKeys availableProperties() = 0;
    // Answers the keys it knows among those asked for.
    virtual DeviceProperties deviceProperties(const PropertyKeys& keys) = 0;
    // False when the properties are refused.
    virtual bool setDeviceProperties(const DeviceProperties& properties) = 0;
};

} // namespace lmt

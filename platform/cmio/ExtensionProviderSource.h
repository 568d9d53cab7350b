// What the extension implements behind its provider.
//
// The extension makes the source, owns it, and creates its ExtensionProvider
// with a weak reference to it (the provider never keeps its source alive).
// The camera service calls every member on a queue of its own choosing, one
// call at a time; when the source is gone the calls are skipped.
#pragma once

#include "platform/cmio/Client.h"
#include "platform/cmio/ExtensionProperties.h"

namespace lmt {

class ExtensionProviderSource {
public:
    virtual ~ExtensionProviderSource() = default;

    // A client process connects; false refuses it (it then can start no stream).
    virtual bool connectClient(const Client& client) = 0;
    virtual void disconnectClient(const Client& client) = 0;

    virtual PropertyKeys availableProperties() = 0;
    // Answers the keys it knows among those asked for.
    virtual ProviderProperties providerProperties(const PropertyKeys& keys) = 0;
    // False when the properties are refused.
    virtual bool setProviderProperties(const ProviderProperties& properties) = 0;
};

} // namespace lmt

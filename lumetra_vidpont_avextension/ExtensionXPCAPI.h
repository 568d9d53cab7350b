// What the notification channel tells its delegate (the provider), and what the
// host application's side would offer back.
//
// ExtensionXPCAPI calls arrive on the main thread. The channel holds its
// delegate weakly.
#pragma once

#include <cstdint>
#include <vector>

namespace lmt {

class ExtensionXPCAPI {
public:
    virtual ~ExtensionXPCAPI() = default;

    // A non-empty custom fallback image (encoded bytes) has been loaded.
    virtual void noteUpdatedFallbackImage(const std::vector<uint8_t>& imageData) = 0;
    // The host application asked to force the test card on (true) or off (false).
    virtual void noteUpdatedAlwaysShowTestCardSetting(bool alwaysShowTestCard) = 0;
    // There is no usable custom fallback image.
    virtual void resetFallbackImage() = 0;
};

// The host application's side of the channel. Nothing in the extension adopts
// or calls it; it documents the announcements the host application hears.
class AppXPCAPI {
public:
    virtual ~AppXPCAPI() = default;
    virtual void noteExtensionHasActiveStreams() = 0;
    virtual void noteExtensionIdle() = 0;
};

} // namespace lmt

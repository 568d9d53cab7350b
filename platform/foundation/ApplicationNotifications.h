// Names of the notifications the application frame posts on the default
// notification center (the windowed programs' Qt glue posts them on the main
// thread).
#pragma once

namespace lmt {

// The application became the active (frontmost) application.
inline constexpr const char* applicationDidBecomeActiveNotification =
    "NSApplicationDidBecomeActiveNotification";

} // namespace lmt

// The macOS version this platform emulates: 14.0 unless LMT_OS_VERSION
// ("major.minor[.patch]") says otherwise, or a test sets one in-process.
#pragma once

namespace lmt {

struct OperatingSystemVersion {
    int major = 14;
    int minor = 0;
    int patch = 0;

    // The emulated version, read from the environment once unless overridden.
    static OperatingSystemVersion current();
    static bool isAtLeast(int major, int minor = 0, int patch = 0);
    // Replaces the version for this process (tests).
    static void setCurrent(OperatingSystemVersion version);
    static void resetCurrent();
};

} // namespace lmt

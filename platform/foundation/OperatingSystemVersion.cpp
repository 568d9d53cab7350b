/*
 * Answers the emulated version from an in-process override when a test has set one, otherwise from
 * LMT_OS_VERSION parsed once; one mutex guards the override.
 */
#include "platform/foundation/OperatingSystemVersion.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <tuple>

namespace lmt {
namespace {

std::mutex versionMutex;
std::optional<OperatingSystemVersion> overridden;

OperatingSystemVersion fromEnvironment() {
    OperatingSystemVersion version;
    const char* text = getenv("LMT_OS_VERSION");
    if (!text)
        return version;
    int major = 0, minor = 0, patch = 0;
    int fields = sscanf(text, "%d.%d.%d", &major, &minor, &patch);
    // "15" gives 15.0.0 and "13.4" gives 13.4.0; text that does not parse, or a major of zero or
    // less, leaves the default 14.0.0.
    if (fields >= 1 && major > 0)
        version = {major, fields >= 2 ? minor : 0, fields >= 3 ? patch : 0};
    return version;
}

} // namespace

OperatingSystemVersion OperatingSystemVersion::current() {
    std::lock_guard lock(versionMutex);
    if (overridden)
        return *overridden;
    static const OperatingSystemVersion fromEnv = fromEnvironment();
    return fromEnv;
}

bool OperatingSystemVersion::isAtLeast(int major, int minor, int patch) {
    OperatingSystemVersion version = current();
    // tie compares field by field in order, so 14.2.0 is at least 14.1.5 and 14.0.9 is not.
    return std::tie(version.major, version.minor, version.patch) >= std::tie(major, minor, patch);
}

void OperatingSystemVersion::setCurrent(OperatingSystemVersion version) {
    std::lock_guard lock(versionMutex);
    overridden = version;
}

void OperatingSystemVersion::resetCurrent() {
    std::lock_guard lock(versionMutex);
    overridden.reset();
}

} // namespace lmt

/*
 * Picks a running application's display name, skipping an empty localized name or bundle
 * identifier just as if it were absent.
 */
#include "uninstaller/engine/RunningApplicationDisplayName.h"

namespace lmt {

std::string displayName(const RunningApplication& application) {
    if (application.localizedName && !application.localizedName->empty())
        return *application.localizedName;
    if (application.bundleIdentifier && !application.bundleIdentifier->empty())
        return *application.bundleIdentifier;
    return "App";
}

} // namespace lmt

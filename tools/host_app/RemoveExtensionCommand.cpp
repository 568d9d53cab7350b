/*
 * Removes the camera extension from the app's own bundle, provided that bundle sits inside the
 * local or the user Applications folder. It submits a deactivation request and waits for the
 * result. The outcome maps to exit codes for the uninstaller: 0 on success or when the extension
 * is not found, 1 outside Applications, 2 on other failures, 3 when cancelled.
 */
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileManager.h"
#include "platform/sysext/SystemExtensionError.h"
#include "tools/host_app/Command.h"
#include "tools/host_app/ExtensionRequestWaiter.h"

#include <algorithm>
#include <cstdio>

namespace lmt::host {
namespace {
namespace fs = std::filesystem;

// The exit codes the uninstaller reads.
enum RemovalExitCode { success = 0, notInApplicationsFolder = 1, failed = 2, cancelled = 3 };

// Both paths are resolved with weakly_canonical and compared component by component. The folder's
// components must all match, and the item needs at least one more. So /Applications/X.app is below
// /Applications, while /ApplicationsOld/X.app and /Applications itself are not.
bool isBelow(const fs::path& item, const std::optional<fs::path>& folder) {
    if (!folder)
        return false;
    std::error_code error;
    fs::path base = fs::weakly_canonical(*folder, error);
    fs::path resolved = fs::weakly_canonical(item, error);
    auto [baseEnd, itemAt] =
        std::mismatch(base.begin(), base.end(), resolved.begin(), resolved.end());
    return !error && baseEnd == base.end() && itemAt != resolved.end();
}

} // namespace

// Deactivating asks the service to stop the extension and forget it. An
// extension that is not active is already where the caller wants it: success.
int runRemoveExtension(const std::vector<std::string>&) {
    const fs::path& bundle = Bundle::main().bundlePath();
    if (!isBelow(bundle, FileManager::applicationsFolder(Domain::local)) &&
        !isBelow(bundle, FileManager::applicationsFolder(Domain::user))) {
        fprintf(stderr, "vidpont: %s is not in an Applications folder\n", bundle.c_str());
        return notInApplicationsFolder;
    }
    auto failure = submitAndWait(
        SystemExtensionRequest::deactivationRequest(extensionIdentifier, DispatchQueue::main()));
    if (!failure)
        return success;
    // Only errors from the system extension domain get special codes; any other error falls
    // through to failed.
    if (failure->domain == systemExtensionErrorDomain) {
        if (failure->code == int(SystemExtensionError::extensionNotFound))
            return success;
        if (failure->code == int(SystemExtensionError::requestCanceled))
            return cancelled;
    }
    fprintf(stderr, "vidpont: deactivation failed: %s\n", failure->localizedDescription.c_str());
    return failed;
}

} // namespace lmt::host

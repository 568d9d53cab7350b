/*
 * Drives two system-extension requests for one identifier: a properties query and a deactivation.
 * Each is submitted with this object as a weak delegate and the main queue for callbacks. Each
 * request's completion is stored in its own slot before submission. Found properties and failed
 * queries answer isInstalled; finished requests and every other failure answer uninstall. callOnce
 * empties the slot before calling, so each stored completion runs at most once, and failures are
 * logged through errorMessage.
 */
#include "uninstaller/engine/ModernExtensionUninstaller.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/SystemLog.h"
#include "platform/sysext/SystemExtensionError.h"
#include "platform/sysext/SystemExtensionManager.h"

namespace lmt {
namespace {

// Takes the one-shot handler out before calling it, so that a handler that
// starts a new request of the same kind keeps the new handler.
void callOnce(ModernExtensionUninstaller::Completion& handler, bool answer) {
    auto taken = std::move(handler);
    // A moved-from std::function is in an unspecified state; clearing it explicitly guarantees an
    // empty slot.
    handler = nullptr;
    if (taken)
        taken(answer);
}

} // namespace

std::shared_ptr<ModernExtensionUninstaller> ModernExtensionUninstaller::make() {
    return std::shared_ptr<ModernExtensionUninstaller>(new ModernExtensionUninstaller());
}

void ModernExtensionUninstaller::isInstalled(Completion completion) {
    DispatchQueue::main()->assertCurrent();
    // Stored before submission, so the delegate callback, which the main queue runs later, finds
    // it.
    isInstalledCompletionHandler_ = std::move(completion);
    submit(SystemExtensionRequest::propertiesRequest(pluginIdentifier, DispatchQueue::main()));
}

void ModernExtensionUninstaller::uninstall(Completion completion) {
    DispatchQueue::main()->assertCurrent();
    uninstallCompletionHandler_ = std::move(completion);
    submit(SystemExtensionRequest::deactivationRequest(pluginIdentifier, DispatchQueue::main()));
}

void ModernExtensionUninstaller::submit(const std::shared_ptr<SystemExtensionRequest>& request) {
    // weak_from_this needs this object to be owned by a shared_ptr; the private constructor leaves
    // make() as the only way to create one.
    request->setDelegate(weak_from_this());
    SystemExtensionManager::shared().submitRequest(request);
}

std::string ModernExtensionUninstaller::errorMessage(const Error& error) {
    // Errors from any other domain keep the description they carry.
    if (error.domain != systemExtensionErrorDomain)
        return error.localizedDescription;
    // A code outside the listed cases leaves the switch and falls back to the error's own
    // description.
    switch (static_cast<SystemExtensionError>(error.code)) {
    case SystemExtensionError::unknown:
        return "The operation failed for an unknown reason.";
    case SystemExtensionError::missingEntitlement:
        return "Missing entitlement.";
    case SystemExtensionError::unsupportedParentBundleLocation:
        return "Unsupported application location.";
    case SystemExtensionError::extensionNotFound:
        return "Extension not found.";
    case SystemExtensionError::extensionMissingIdentifier:
        return "Extension missing identifier.";
    case SystemExtensionError::duplicateExtensionIdentifer:
        return "Duplicate extension identifier.";
    case SystemExtensionError::unknownExtensionCategory:
        return "Unknown extension category.";
    case SystemExtensionError::codeSignatureInvalid:
        return "Code signature invalid.";
    case SystemExtensionError::validationFailed:
        return "Validation failed.";
    case SystemExtensionError::forbiddenBySystemPolicy:
        return "Forbidden by system policy.";
    case SystemExtensionError::requestCanceled:
        return "Request cancelled.";
    case SystemExtensionError::requestSuperseded:
        return "Request superceeded.";
    case SystemExtensionError::authorizationRequired:
        return "Authorization required.";
    }
    return error.localizedDescription;
}

SystemExtensionRequestDelegate::ReplacementAction
ModernExtensionUninstaller::actionForReplacingExtension(const SystemExtensionRequest&,
                                                        const SystemExtensionProperties&,
                                                        const SystemExtensionProperties&) {
    // Every replacement the service offers is accepted.
    return ReplacementAction::replace;
}

// Approval prompts get no response here; the stored handler keeps waiting for a finish or a
// failure.
void ModernExtensionUninstaller::requestNeedsUserApproval(const SystemExtensionRequest&) {}

void ModernExtensionUninstaller::requestFoundProperties(
    const SystemExtensionRequest&, const std::vector<SystemExtensionProperties>& properties) {
    // Counts active copies. Records being uninstalled are skipped even when enabled; e.g. one
    // enabled record plus one uninstalling record give 1, so the answer is true.
    int count = 0;
    for (const auto& record : properties) {
        if (record.isUninstalling)
            continue;
        if (record.isEnabled || record.isAwaitingUserApproval)
            ++count;
    }
    // Two or more copies only log a warning; the answer is still true.
    if (count >= 2)
        SystemLog::write("WARNING: Got multiple enabled system extensions, which is weird.");
    callOnce(isInstalledCompletionHandler_, count != 0);
}

void ModernExtensionUninstaller::requestDidFinish(const SystemExtensionRequest&, Result) {
    // Every finish logs success and answers the uninstall slot, whichever request finished.
    SystemLog::write("Uninstall of system extension succeeded!");
    callOnce(uninstallCompletionHandler_, true);
}

void ModernExtensionUninstaller::requestDidFail(const SystemExtensionRequest& request,
                                                const Error& error) {
    // The log text speaks of uninstall even when a properties query failed.
    SystemLog::write("Uninstall of system extension failed: " + errorMessage(error));
    // A failed query must still answer its caller, who waits for exactly one
    // answer: an extension that cannot be queried counts as not installed.
    if (request.kind() == SystemExtensionRequest::Kind::properties)
        callOnce(isInstalledCompletionHandler_, false);
    else
        callOnce(uninstallCompletionHandler_, false);
}

} // namespace lmt

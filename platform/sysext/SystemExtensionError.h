// The error codes of the system-extension service, numbered as the platform's
// system-extension error domain numbers them. Errors reach delegates as
// lmt::Error values of `systemExtensionErrorDomain`.
#pragma once

#include "platform/foundation/Error.h"

#include <string>

namespace lmt {

inline constexpr const char* systemExtensionErrorDomain = "lmt.SystemExtensionErrorDomain";

enum class SystemExtensionError : int {
    unknown = 1,
    missingEntitlement = 2,
    unsupportedParentBundleLocation = 3,
    extensionNotFound = 4,
    extensionMissingIdentifier = 5,
    duplicateExtensionIdentifer = 6,
    unknownExtensionCategory = 7,
    codeSignatureInvalid = 8,
    validationFailed = 9,
    forbiddenBySystemPolicy = 10,
    requestCanceled = 11,
    requestSuperseded = 12,
    authorizationRequired = 13,
};

inline Error makeSystemExtensionError(SystemExtensionError code, std::string description) {
    return {systemExtensionErrorDomain, static_cast<int>(code), std::move(description)};
}

} // namespace lmt

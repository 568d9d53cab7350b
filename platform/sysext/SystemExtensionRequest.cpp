/*
 * Builds requests through three factories, each fixing the kind and passing the identifier and
 * callback queue to the private constructor. Only activation records a parent bundle path, read
 * from the given bundle when the request is made. The other two kinds carry an empty path. The
 * constructor is private, so the factories use new rather than make_shared. Every request is
 * therefore owned by a shared_ptr from the start, which the manager's worker and delivery blocks
 * then share.
 */
#include "platform/sysext/SystemExtensionRequest.h"

namespace lmt {

SystemExtensionRequest::SystemExtensionRequest(Kind kind, std::string identifier,
                                               std::shared_ptr<DispatchQueue> queue,
                                               std::filesystem::path parentBundlePath)
    : kind_(kind), identifier_(std::move(identifier)), queue_(std::move(queue)),
      parentBundlePath_(std::move(parentBundlePath)) {}

std::shared_ptr<SystemExtensionRequest> SystemExtensionRequest::activationRequest(
    std::string identifier, std::shared_ptr<DispatchQueue> queue, const Bundle& parentBundle) {
    return std::shared_ptr<SystemExtensionRequest>(new SystemExtensionRequest(
        Kind::activation, std::move(identifier), std::move(queue), parentBundle.bundlePath()));
}

std::shared_ptr<SystemExtensionRequest>
SystemExtensionRequest::deactivationRequest(std::string identifier,
                                            std::shared_ptr<DispatchQueue> queue) {
    // The empty parent path is never read for this kind; perform uses only the identifier.
    return std::shared_ptr<SystemExtensionRequest>(new SystemExtensionRequest(
        Kind::deactivation, std::move(identifier), std::move(queue), {}));
}

std::shared_ptr<SystemExtensionRequest>
SystemExtensionRequest::propertiesRequest(std::string identifier,
                                          std::shared_ptr<DispatchQueue> queue) {
    return std::shared_ptr<SystemExtensionRequest>(
        new SystemExtensionRequest(Kind::properties, std::move(identifier), std::move(queue), {}));
}

} // namespace lmt

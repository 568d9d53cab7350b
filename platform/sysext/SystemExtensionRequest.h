// Requests to the system-extension service and the delegate that hears their
// outcome, in the manner of the platform's system-extension framework.
//
// A caller makes a request with one of the factories, sets its delegate and
// submits it to SystemExtensionManager::shared(). The service answers each
// submitted request exactly once, on the callback queue the request names:
//   activation:   requestDidFinish or requestDidFail (and, when the extension is
//                 already active, actionForReplacingExtension first);
//   deactivation: requestDidFinish or requestDidFail;
//   properties:   requestFoundProperties or requestDidFail.
// The request holds its delegate weakly; an answer for a delegate that is gone
// is dropped. Requests are immutable once submitted; any thread may read them.
#pragma once

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Error.h"
#include "platform/sysext/SystemExtensionProperties.h"

#include <memory>
#include <string>
#include <vector>

namespace lmt {

class DispatchQueue;
class SystemExtensionRequest;

class SystemExtensionRequestDelegate {
public:
    enum class ReplacementAction { cancel = 0, replace = 1 };
    enum class Result { completed = 0, willCompleteAfterReboot = 1 };

    virtual ~SystemExtensionRequestDelegate() = default;

    // An activation found the extension already active: replace it or cancel
    // the request (which then fails with requestCanceled).
    virtual ReplacementAction
    actionForReplacingExtension(const SystemExtensionRequest& request,
                                const SystemExtensionProperties& existing,
                                const SystemExtensionProperties& replacement) = 0;
    // The user must approve the extension in the system settings first. This
    // service activates without approval and does not raise it.
    virtual void requestNeedsUserApproval(const SystemExtensionRequest& request) = 0;
    virtual void requestDidFinish(const SystemExtensionRequest& request, Result result) = 0;
    virtual void requestDidFail(const SystemExtensionRequest& request, const Error& error) = 0;
    virtual void
    requestFoundProperties(const SystemExtensionRequest& /*request*/,
                           const std::vector<SystemExtensionProperties>& /*properties*/) {}
};

class SystemExtensionRequest {
public:
    enum class Kind { activation, deactivation, properties };

    // Activates the extension with this identifier found in the parent bundle's
    // Contents/Library/SystemExtensions folder (the main bundle by default).
    static std::shared_ptr<SystemExtensionRequest>
    activationRequest(std::string identifier, std::shared_ptr<DispatchQueue> queue,
                      const Bundle& parentBundle = Bundle::main());
    static std::shared_ptr<SystemExtensionRequest>
    deactivationRequest(std::string identifier, std::shared_ptr<DispatchQueue> queue);
    static std::shared_ptr<SystemExtensionRequest>
    propertiesRequest(std::string identifier, std::shared_ptr<DispatchQueue> queue);

    Kind kind() const { return kind_; }
    const std::string& identifier() const { return identifier_; }
    const std::shared_ptr<DispatchQueue>& queue() const { return queue_; }
    // The bundle that carries the extension (activation requests only).
    const std::filesystem::path& parentBundlePath() const { return parentBundlePath_; }

    void setDelegate(std::weak_ptr<SystemExtensionRequestDelegate> delegate) {
        delegate_ = std::move(delegate);
    }
    std::shared_ptr<SystemExtensionRequestDelegate> delegate() const { return delegate_.lock(); }

private:
    SystemExtensionRequest(Kind kind, std::string identifier, std::shared_ptr<DispatchQueue> queue,
                           std::filesystem::path parentBundlePath);

    Kind kind_;
    std::string identifier_;
    std::shared_ptr<DispatchQueue> queue_;
    std::filesystem::path parentBundlePath_;
    std::weak_ptr<SystemExtensionRequestDelegate> delegate_;
};

} // namespace lmt

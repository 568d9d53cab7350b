// The system-extension service's entry point, in the manner of the platform's
// shared system-extension manager.
//
// submitRequest may be called from any thread. Requests run one at a time, in
// the order submitted, on the manager's own worker queue (activation and
// deactivation start and stop programs and may wait seconds for one to end);
// each answer is then delivered on the request's callback queue. A request that
// asks its delegate whether to replace an extension waits on the worker for
// that answer, so the callback queue must keep running meanwhile.
#pragma once

#include "platform/sysext/SystemExtensionRequest.h"

#include <memory>

namespace lmt {

class DispatchQueue;

class SystemExtensionManager {
public:
    static SystemExtensionManager& shared();

    // Answers the request exactly once (see SystemExtensionRequest). The registry
    // is the one below FileSystemDomains::systemRoot() at the time the request runs.
    void submitRequest(std::shared_ptr<SystemExtensionRequest> request);

private:
    SystemExtensionManager();
    void perform(const std::shared_ptr<SystemExtensionRequest>& request);

    std::shared_ptr<DispatchQueue> worker_;
};

} // namespace lmt

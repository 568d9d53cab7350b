/*
 * Runs each submitted request on the manager's serial worker queue against a freshly made
 * registry, and turns the outcome into at most one delegate call on the request's own queue.
 * submitRequest only enqueues. perform picks the registry call by request kind and collects any
 * failure in `error`. It then falls through to a shared tail that reports failure or completion.
 * Properties requests that succeed return early with their records instead of reaching that tail.
 * Activation asks its delegate synchronously, on the callback queue, whether to replace an
 * extension already active.
 */
#include "platform/sysext/SystemExtensionManager.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/sysext/SystemExtensionRegistry.h"

namespace lmt {
namespace {

using Delegate = SystemExtensionRequestDelegate;

// Hands one answer to the request's delegate on its callback queue.
void deliver(const std::shared_ptr<SystemExtensionRequest>& request,
             std::function<void(Delegate&)> answer) {
    // The request is captured by value, so it outlives perform. The delegate is looked up only
    // when the block runs, so a delegate released in the meantime gets no answer at all.
    request->queue()->async([request, answer = std::move(answer)] {
        if (auto delegate = request->delegate())
            answer(*delegate);
    });
}

} // namespace

SystemExtensionManager& SystemExtensionManager::shared() {
    static SystemExtensionManager manager;
    return manager;
}

SystemExtensionManager::SystemExtensionManager()
    : worker_(DispatchQueue::makeSerial("lmt.sysext.manager")) {}

void SystemExtensionManager::submitRequest(std::shared_ptr<SystemExtensionRequest> request) {
    // `this` is captured raw. The constructor is private, and the instance outside this class
    // comes from the function-local static in shared(), which lives until program exit.
    worker_->async([this, request = std::move(request)] { perform(request); });
}

void SystemExtensionManager::perform(const std::shared_ptr<SystemExtensionRequest>& request) {
    SystemExtensionRegistry registry;
    const std::string& identifier = request->identifier();
    std::optional<Error> error;
    switch (request->kind()) {
    case SystemExtensionRequest::Kind::properties: {
        auto records = registry.properties(identifier, error);
        if (!error) {
            deliver(request, [request, records](Delegate& delegate) {
                delegate.requestFoundProperties(*request, records);
            });
            return;
        }
        // A failed properties read leaves the switch and is reported through requestDidFail by the
        // shared tail below.
        break;
    }
    case SystemExtensionRequest::Kind::activation: {
        auto decide = [&request](const SystemExtensionProperties& existing,
                                 const SystemExtensionProperties& replacement) {
            auto action = Delegate::ReplacementAction::replace;
            // Blocks the worker until the callback queue runs this block. If that queue is itself
            // waiting on the worker, neither can proceed. With no delegate left, the default
            // `replace` stands.
            request->queue()->sync([&] {
                if (auto delegate = request->delegate())
                    action = delegate->actionForReplacingExtension(*request, existing, replacement);
            });
            return action == Delegate::ReplacementAction::replace;
        };
        error = registry.activate(request->parentBundlePath(), identifier, decide);
        break;
    }
    case SystemExtensionRequest::Kind::deactivation:
        error = registry.deactivate(identifier);
        break;
    }
    if (error) {
        deliver(request, [request, failure = *error](Delegate& delegate) {
            delegate.requestDidFail(*request, failure);
        });
    } else {
        deliver(request, [request](Delegate& delegate) {
            delegate.requestDidFinish(*request, Delegate::Result::completed);
        });
    }
}

} // namespace lmt

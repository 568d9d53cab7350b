/*
 * Blocks the main thread until the system-extension service answers one request, pumping the main
 * run loop meanwhile so the service's answers can be delivered. There is no time limit: waiting
 * ends only when the delegate hears a finish or a failure, and approval requests are ignored.
 */
#include "tools/host_app/ExtensionRequestWaiter.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/runloop/RunLoop.h"
#include "platform/sysext/SystemExtensionManager.h"

#include <chrono>
#include <thread>

namespace lmt::host {
namespace {

class Waiter : public SystemExtensionRequestDelegate {
public:
    ReplacementAction actionForReplacingExtension(const SystemExtensionRequest&,
                                                  const SystemExtensionProperties&,
                                                  const SystemExtensionProperties&) override {
        // Any installed copy of the extension is replaced by the one this host carries.
        return ReplacementAction::replace; // a newer host brings its own extension
    }
    void requestNeedsUserApproval(const SystemExtensionRequest&) override {}
    void requestDidFinish(const SystemExtensionRequest&, Result) override { answered = true; }
    void requestDidFail(const SystemExtensionRequest&, const Error& error) override {
        failure = error;
        answered = true;
    }

    bool answered = false;
    std::optional<Error> failure;
};

} // namespace

std::optional<Error> submitAndWait(std::shared_ptr<SystemExtensionRequest> request) {
    DispatchQueue::main()->assertCurrent();
    auto waiter = std::make_shared<Waiter>();
    request->setDelegate(waiter);
    SystemExtensionManager::shared().submitRequest(std::move(request));
    while (!waiter->answered) {
        auto result =
            RunLoop::main().runInMode(RunLoop::defaultMode, std::chrono::seconds(1), true);
        // When the run loop reports finished, the 5 ms sleep keeps the wait from spinning until
        // the answer arrives.
        if (result == RunLoop::RunResult::finished)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return waiter->failure;
}

} // namespace lmt::host

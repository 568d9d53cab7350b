/*
 * Submits the camera extension's activation request, with its answers delivered on the main queue,
 * and waits for the service. It prints the failure with its code and exits 1, or prints a success
 * line and exits 0; the arguments are ignored.
 */
#include "platform/dispatch/DispatchQueue.h"
#include "tools/host_app/Command.h"
#include "tools/host_app/ExtensionRequestWaiter.h"

#include <cstdio>

namespace lmt::host {

int runActivate(const std::vector<std::string>&) {
    auto failure = submitAndWait(
        SystemExtensionRequest::activationRequest(extensionIdentifier, DispatchQueue::main()));
    if (failure) {
        fprintf(stderr, "vidpont: activation failed: %s (code %lld)\n",
                failure->localizedDescription.c_str(), static_cast<long long>(failure->code));
        return 1;
    }
    printf("vidpont: %s activated\n", extensionIdentifier);
    return 0;
}

} // namespace lmt::host

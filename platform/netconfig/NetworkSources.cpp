/*
 * Chooses the NetworkSources in use and picks an interface's default gateway from a route list.
 * current() returns the double installed by setCurrent() when there is one, else a
 * LinuxNetworkSources created on first use; one mutex guards the installed pointer.
 */
#include "platform/netconfig/NetworkSources.h"

#include "platform/netconfig/LinuxNetworkSources.h"

#include <mutex>

namespace lmt {
namespace {

std::mutex sourcesMutex;
std::shared_ptr<const NetworkSources> installed;

} // namespace

std::shared_ptr<const NetworkSources> NetworkSources::current() {
    static const auto system = std::make_shared<const LinuxNetworkSources>();
    std::lock_guard lock(sourcesMutex);
    // The returned shared_ptr keeps the sources alive for the caller even if resetCurrent() runs
    // meanwhile.
    return installed ? installed : system;
}

std::optional<std::string> defaultGatewayOfInterface(const std::vector<GatewayRoute>& routes,
                                                     const std::string& interfaceName) {
    const GatewayRoute* chosen = nullptr;
    for (const GatewayRoute& route : routes) {
        bool isDefault = route.destination == "0.0.0.0" && route.prefixLength == 0;
        // The strict comparison keeps the first of equal metrics: with metrics 100, 50 and 50, the
        // second route is chosen.
        if (isDefault && route.interfaceName == interfaceName &&
            (!chosen || route.metric < chosen->metric))
            chosen = &route;
    }
    if (!chosen)
        return std::nullopt;
    return chosen->gateway;
}

void NetworkSources::setCurrent(std::shared_ptr<const NetworkSources> sources) {
    std::lock_guard lock(sourcesMutex);
    installed = std::move(sources);
}

void NetworkSources::resetCurrent() {
    std::lock_guard lock(sourcesMutex);
    installed.reset();
}

} // namespace lmt

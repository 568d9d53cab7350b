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
    return installed ? installed : system;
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

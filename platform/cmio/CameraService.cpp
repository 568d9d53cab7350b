/*
 * Keeps the process-wide camera service behind one mutex and creates the in-process default
 * lazily.
 */
#include "platform/cmio/CameraService.h"

#include "platform/cmio/InProcessCameraService.h"

#include <mutex>

namespace lmt {
namespace {

std::mutex currentMutex;
std::shared_ptr<CameraService> installed;

} // namespace

std::shared_ptr<CameraService> CameraService::current() {
    std::lock_guard lock(currentMutex);
    // Creating under the lock gives concurrent first callers the same service; after
    // setCurrent(nullptr), the next call makes a fresh default.
    if (!installed)
        installed = InProcessCameraService::make();
    return installed;
}

void CameraService::setCurrent(std::shared_ptr<CameraService> service) {
    std::lock_guard lock(currentMutex);
    installed = std::move(service);
}

} // namespace lmt

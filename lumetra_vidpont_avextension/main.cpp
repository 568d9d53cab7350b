// The camera extension's entry: read the stream size the bundle was built for,
// build the provider with its device and streams, hand it to the camera service
// and serve from the main run loop until the process is ended.
//
// The camera service is the user's PipeWire. LMT_CAMERA_SERVICE=in-process
// serves from an in-process service instead (for tests that need no PipeWire).
// Without PipeWire the extension stops at once with a message; should PipeWire
// go away later, the service connects again by itself and publishes the camera
// anew when PipeWire is back.
// One copy serves a PipeWire at a time (SessionLock); SIGTERM ends the process
// at any moment (ProcessSignals).

#include "lumetra_vidpont_avextension/ExpectedStreamSize.h"
#include "lumetra_vidpont_avextension/ProcessSignals.h"
#include "lumetra_vidpont_avextension/ProviderSource.h"
#include "lumetra_vidpont_avextension/SessionLock.h"
#include "platform/cmio/ExtensionProvider.h"
#include "platform/cmio/pipewire/PipeWireCameraService.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/SystemLog.h"
#include "platform/media/FrameCopyCounter.h"
#include "platform/runloop/RunLoop.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

lmt::VideoDimensions expectedStreamSize;
std::shared_ptr<lmt::ProviderSource> providerSource;
std::shared_ptr<lmt::PipeWireCameraService> pipeWireService;

// The frames put out so far and what they cost in pixel copies, for whoever
// measures the camera (SIGUSR1).
void logFrameStatistics() {
    std::string line =
        "Camera service: " + std::to_string(lmt::FrameCopyCounter::count()) + " frame copies";
    if (pipeWireService) {
        auto statistics = pipeWireService->statistics();
        line += ", " + std::to_string(statistics.framesSent) + " frames sent, " +
                std::to_string(statistics.framesDropped) + " dropped";
    }
    lmt::SystemLog::write(line);
}

// A second copy on the same PipeWire would publish every node again, and
// applications would list two cameras: it leaves, with one line, while the first
// serves. Not a failure: the camera is there.
void leaveIfAnotherCopyServes() {
    std::string detail;
    switch (lmt::SessionLock::acquire(detail)) {
    case lmt::SessionLock::Outcome::held:
        return;
    case lmt::SessionLock::Outcome::heldByAnother:
        lmt::SystemLog::write("Camera extension: another copy already serves this session (" +
                              detail + " is held); leaving");
        std::fflush(nullptr);
        std::_Exit(EXIT_SUCCESS);
    case lmt::SessionLock::Outcome::unavailable:
        lmt::SystemLog::write("Camera extension: cannot take the session lock (" + detail +
                              "); serving without it");
        return;
    }
}

// The camera service the environment asks for: PipeWire unless told otherwise.
std::string cameraServiceName() {
    const char* choice = getenv("LMT_CAMERA_SERVICE");
    return choice && *choice ? choice : "pipewire";
}

bool usesPipeWire() {
    return cameraServiceName() == "pipewire";
}

// Installs the camera service the environment asks for; stops the process when
// it cannot be had.
void installCameraService() {
    std::string name = cameraServiceName();
    if (name == "in-process")
        return; // the default service
    if (name != "pipewire")
        lmt::fatalError("Camera service: unknown LMT_CAMERA_SERVICE \"" + name +
                        "\" (pipewire or in-process)");
    std::string error;
    auto service = lmt::PipeWireCameraService::connect(error);
    if (!service)
        lmt::fatalError("Camera service: " + error +
                        ". The camera is published through the user's PipeWire: is it running, "
                        "and do PIPEWIRE_RUNTIME_DIR or XDG_RUNTIME_DIR lead to its socket?");
    pipeWireService = service;
    lmt::CameraService::setCurrent(service);
}

} // namespace

int main() {
    lmt::ProcessSignals::install();
    if (usesPipeWire())
        leaveIfAnotherCopyServes();
    expectedStreamSize = lmt::ExpectedStreamSize::load(lmt::Bundle::main());
    providerSource = lmt::ProviderSource::make(expectedStreamSize);
    installCameraService();
    lmt::ExtensionProvider::startService(providerSource->provider());
    lmt::ProcessSignals::serveOnMainRunLoop(logFrameStatistics);
    lmt::RunLoop::main().run();
    // The provider and its timers are never torn down: leave without running
    // static destructors under the feet of the frame delivery queue.
    std::fflush(nullptr);
    std::_Exit(EXIT_SUCCESS);
}

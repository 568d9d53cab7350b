// The camera extension's entry: read the stream size the bundle was built for,
// build the provider with its device and streams, hand it to the camera service
// and serve from the main run loop until the process is ended.
//
// The camera service is the user's PipeWire. LMT_CAMERA_SERVICE=in-process
// serves from an in-process service instead (for tests that need no PipeWire).
// Without PipeWire the extension stops at once with a message; should PipeWire
// go away later, the service connects again by itself and publishes the camera
// anew when PipeWire is back.

#include "lumetra_vidpont_avextension/ExpectedStreamSize.h"
#include "lumetra_vidpont_avextension/ProviderSource.h"
#include "platform/cmio/ExtensionProvider.h"
#include "platform/cmio/pipewire/PipeWireCameraService.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/SystemLog.h"
#include "platform/media/FrameCopyCounter.h"
#include "platform/runloop/RunLoop.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/epoll.h>
#include <sys/signalfd.h>
#include <unistd.h>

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

// SIGTERM and SIGINT end the run loop, so the process exits 0 like any other
// clean stop (the system-extension service stops the extension with SIGTERM).
// SIGUSR1 logs the frame statistics.
std::shared_ptr<lmt::RunLoopSource> watchSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    int fd = signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK);
    auto source = lmt::RunLoopSource::makeDescriptor(fd, EPOLLIN, [fd](uint32_t) {
        signalfd_siginfo info{};
        while (read(fd, &info, sizeof(info)) == ssize_t(sizeof(info))) {
            if (info.ssi_signo == SIGUSR1)
                logFrameStatistics();
            else
                lmt::RunLoop::main().stop();
        }
    });
    lmt::RunLoop::main().addSource(source, lmt::RunLoop::commonModes);
    return source;
}

// Installs the camera service the environment asks for (PipeWire unless told
// otherwise); stops the process when it cannot be had.
void installCameraService() {
    const char* choice = getenv("LMT_CAMERA_SERVICE");
    std::string name = choice && *choice ? choice : "pipewire";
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
    auto signals = watchSignals();
    expectedStreamSize = lmt::ExpectedStreamSize::load(lmt::Bundle::main());
    providerSource = lmt::ProviderSource::make(expectedStreamSize);
    installCameraService();
    lmt::ExtensionProvider::startService(providerSource->provider());
    lmt::RunLoop::main().run();
    // The provider and its timers are never torn down: leave without running
    // static destructors under the feet of the frame delivery queue.
    std::fflush(nullptr);
    std::_Exit(EXIT_SUCCESS);
}

// The camera extension's entry: read the stream size the bundle was built for,
// build the provider with its device and streams, hand it to the camera service
// and serve from the main run loop until the process is ended.

#include "lumetra_vidpont_avextension/ExpectedStreamSize.h"
#include "lumetra_vidpont_avextension/ProviderSource.h"
#include "platform/cmio/ExtensionProvider.h"
#include "platform/foundation/Bundle.h"
#include "platform/runloop/RunLoop.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sys/epoll.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace {

lmt::VideoDimensions expectedStreamSize;
std::shared_ptr<lmt::ProviderSource> providerSource;

// SIGTERM and SIGINT end the run loop, so the process exits 0 like any other
// clean stop (the system-extension service stops the extension with SIGTERM).
std::shared_ptr<lmt::RunLoopSource> watchTerminationSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    int fd = signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK);
    auto source = lmt::RunLoopSource::makeDescriptor(fd, EPOLLIN,
                                                     [](uint32_t) { lmt::RunLoop::main().stop(); });
    lmt::RunLoop::main().addSource(source, lmt::RunLoop::commonModes);
    return source;
}

} // namespace

int main() {
    auto termination = watchTerminationSignals();
    expectedStreamSize = lmt::ExpectedStreamSize::load(lmt::Bundle::main());
    providerSource = lmt::ProviderSource::make(expectedStreamSize);
    lmt::ExtensionProvider::startService(providerSource->provider());
    lmt::RunLoop::main().run();
    // The provider and its timers are never torn down: leave without running
    // static destructors under the feet of the frame delivery queue.
    std::fflush(nullptr);
    std::_Exit(EXIT_SUCCESS);
}

/*
 * Turns SIGTERM, SIGINT and SIGUSR1 into work on the main run loop: the handler writes the signal
 * number as one byte into a pipe, and a run loop source reads those bytes and either stops the
 * loop or runs onStatistics. Until serving is set, the handler ends the process itself on SIGTERM
 * or SIGINT.
 */
#include "lumetra_vidpont_avextension/ProcessSignals.h"

#include "platform/foundation/SystemLog.h"
#include "platform/runloop/RunLoop.h"

#include <atomic>
#include <cassert>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/epoll.h>
#include <unistd.h>

namespace lmt {
namespace {

int wakePipe[2] = {-1, -1};
std::atomic<bool> serving{false};
std::shared_ptr<RunLoopSource> wakeSource;

} // namespace

void ProcessSignals::install() {
    assert(wakePipe[0] < 0 && "installed once");
    // Non-blocking, so the handler's write never waits and the reading loop ends once the pipe is
    // empty.
    if (pipe2(wakePipe, O_CLOEXEC | O_NONBLOCK) != 0)
        fatalError(std::string("Cannot watch signals: ") + strerror(errno));
    struct sigaction action {};
    action.sa_handler = onSignal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (int signalNumber : {SIGTERM, SIGINT, SIGUSR1})
        sigaction(signalNumber, &action, nullptr);
}

void ProcessSignals::serveOnMainRunLoop(std::function<void()> onStatistics) {
    assert(wakePipe[0] >= 0 && "install() first");
    assert(&RunLoop::current() == &RunLoop::main());
    wakeSource = RunLoopSource::makeDescriptor(
        wakePipe[0], EPOLLIN, [onStatistics = std::move(onStatistics)](uint32_t) {
            unsigned char signalNumber = 0;
            // Drains every byte, so signals that arrived between turns are each handled.
            while (read(wakePipe[0], &signalNumber, 1) == 1) {
                if (signalNumber == SIGUSR1)
                    onStatistics();
                else
                    RunLoop::main().stop();
            }
        });
    RunLoop::main().addSource(wakeSource, RunLoop::commonModes);
    // A signal that came while starting is still in the pipe: the loop reads it
    // on its first turn.
    serving = true;
}

void ProcessSignals::onSignal(int signalNumber) {
    if (signalNumber != SIGUSR1 && !serving)
        _exit(EXIT_SUCCESS);
    // The interrupted code may be reading errno, which write can change.
    int savedErrno = errno;
    unsigned char byte = static_cast<unsigned char>(signalNumber);
    [[maybe_unused]] ssize_t written = write(wakePipe[1], &byte, 1);
    errno = savedErrno;
}

} // namespace lmt

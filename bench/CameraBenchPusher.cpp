// Pushes 1920x1080 BGRx frames at a steady rate, as a host application would,
// each stamped (BenchStamp.h) with the time it was pushed.
//
//   camera_bench_pusher --target NODE [--source] [--seconds S] [--fps N]
//
// Into the sink node named NODE; with --source it is itself a camera-like
// source node named NODE (for a relay to read). It drives its own graph and
// runs it for every frame.

#include "bench/BenchStamp.h"
#include "platform/media/MediaTime.h"
#include "tools/pipewire_client/FrameWriter.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <time.h>

namespace {

constexpr int32_t width = 1920, height = 1080;

} // namespace

int main(int argc, char** argv) {
    std::string target;
    bool asSource = false;
    double seconds = 20;
    int framesPerSecond = 30;
    for (int i = 1; i < argc; ++i) {
        std::string argument = argv[i];
        if (argument == "--target" && i + 1 < argc)
            target = argv[++i];
        else if (argument == "--source")
            asSource = true;
        else if (argument == "--seconds" && i + 1 < argc)
            seconds = atof(argv[++i]);
        else if (argument == "--fps" && i + 1 < argc)
            framesPerSecond = atoi(argv[++i]);
        else {
            fprintf(stderr, "usage: %s --target NODE [--source] [--seconds S] [--fps N]\n",
                    argv[0]);
            return 2;
        }
    }
    if (target.empty() || framesPerSecond <= 0)
        return 2;

    lmt::tools::FrameWriter writer({.target = target,
                                    .asCamera = asSource,
                                    .size = {width, height},
                                    .framesPerSecond = framesPerSecond,
                                    .name = "camera_bench_pusher"});
    if (!writer.connected()) {
        fprintf(stderr, "camera_bench_pusher: cannot reach PipeWire\n");
        return 1;
    }

    // A still gradient; only the stamp changes from frame to frame.
    std::vector<uint8_t> frame(size_t(width) * 4 * height);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            uint8_t* pixel = frame.data() + (size_t(y) * width + size_t(x)) * 4;
            pixel[0] = uint8_t(x);
            pixel[1] = uint8_t(y);
            pixel[2] = uint8_t(x ^ y);
            pixel[3] = 255;
        }

    const uint64_t period = 1'000'000'000ull / uint64_t(framesPerSecond);
    const uint64_t start = lmt::HostClock::nowNanoseconds();
    const uint64_t end = start + uint64_t(seconds * 1e9);
    uint64_t pushed = 0, refused = 0;
    for (uint64_t next = start; next < end; next += period) {
        timespec deadline{time_t(next / 1'000'000'000ull), long(next % 1'000'000'000ull)};
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr);
        uint64_t now = lmt::HostClock::nowNanoseconds();
        lmt::bench::writeStamp(frame.data(), now);
        if (writer.push(frame, int64_t(now), pushed + refused))
            ++pushed;
        else
            ++refused;
    }
    printf("pushed=%llu refused=%llu\n", (unsigned long long)pushed, (unsigned long long)refused);
    return 0;
}

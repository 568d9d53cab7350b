// Pushes new pictures into a sink node, as a host application changing the
// camera's fallback picture would: detailed JPEGs (DetailedJpeg.h), two
// different ones taking turns, each pushed for a while at a steady rate.
//
//   camera_bench_picture_pusher --target NODE --seconds S
//       [--size WxH] [--rate N] [--change T]
//
// Defaults: 3840x2160 pictures, 10 pushes a second, a new picture every 0.5 s
// (so every picture is pushed again 4 times after it first arrives). Drives
// its own graph and runs it for every push.

#include "bench/DetailedJpeg.h"
#include "platform/media/MediaTime.h"
#include "tools/pipewire_client/FrameWriter.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <time.h>

int main(int argc, char** argv) {
    std::string target;
    double seconds = 20, change = 0.5;
    int width = 3840, height = 2160, rate = 10;
    for (int i = 1; i < argc; ++i) {
        std::string argument = argv[i];
        if (argument == "--target" && i + 1 < argc)
            target = argv[++i];
        else if (argument == "--seconds" && i + 1 < argc)
            seconds = atof(argv[++i]);
        else if (argument == "--size" && i + 1 < argc &&
                 sscanf(argv[++i], "%dx%d", &width, &height) == 2)
            continue;
        else if (argument == "--rate" && i + 1 < argc)
            rate = atoi(argv[++i]);
        else if (argument == "--change" && i + 1 < argc)
            change = atof(argv[++i]);
        else {
            fprintf(stderr,
                    "usage: %s --target NODE --seconds S [--size WxH] [--rate N] [--change T]\n",
                    argv[0]);
            return 2;
        }
    }
    if (target.empty() || rate <= 0 || change <= 0 || width <= 0 || height <= 0)
        return 2;

    const std::vector<uint8_t> pictures[2] = {lmt::bench::detailedJpeg(width, height, 1),
                                              lmt::bench::detailedJpeg(width, height, 2)};
    lmt::tools::FrameWriter writer({.target = target,
                                    .jpeg = true,
                                    .size = {width, height},
                                    .framesPerSecond = rate,
                                    .maxBytes = std::max(pictures[0].size(), pictures[1].size()),
                                    .name = "camera_bench_picture_pusher"});
    if (!writer.connected() || !writer.waitUntilStreaming(std::chrono::seconds(10))) {
        fprintf(stderr, "camera_bench_picture_pusher: cannot reach %s\n", target.c_str());
        return 1;
    }
    // Tells whoever waits for the pictures that they are on their way.
    printf("streaming\n");
    fflush(stdout);

    const uint64_t period = 1'000'000'000ull / uint64_t(rate);
    const uint64_t start = lmt::HostClock::nowNanoseconds();
    const uint64_t end = start + uint64_t(seconds * 1e9);
    uint64_t pushed = 0, refused = 0, changes = 0;
    size_t current = 1;
    for (uint64_t next = start; next < end; next += period) {
        timespec deadline{time_t(next / 1'000'000'000ull), long(next % 1'000'000'000ull)};
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr);
        size_t due = size_t(double(next - start) / 1e9 / change) % 2;
        if (due != current) {
            current = due;
            ++changes;
        }
        if (writer.push(pictures[current], int64_t(next), pushed + refused))
            ++pushed;
        else
            ++refused;
    }
    printf("pictures=%llu pushed=%llu refused=%llu jpeg_bytes=%zu\n", (unsigned long long)changes,
           (unsigned long long)pushed, (unsigned long long)refused, pictures[0].size());
    return 0;
}

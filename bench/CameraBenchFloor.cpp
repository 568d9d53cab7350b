// The least a camera that forwards frames can do: copy one 1920x1080 BGRA
// frame 30 times a second, and nothing else. Its CPU time is the floor the
// extension's live forwarding is measured against.
//
//   camera_bench_floor --seconds S [--warmup W] [--copy camera|memcpy]
//
// The copy is the camera's own (writeFrame into a BGRx frame: the one copy the
// extension makes of each live frame, between two shared-memory buffers) or a
// plain memcpy. After W seconds of warm-up (default 2) it measures its own CPU
// time (user and system) for S seconds and prints key=value lines.

#include "platform/cmio/pipewire/RawFrameLayout.h"
#include "platform/media/PixelBuffer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/resource.h>
#include <time.h>

namespace {

constexpr lmt::VideoDimensions frameSize{1920, 1080};
constexpr uint64_t period = 1'000'000'000ull / 30;

uint64_t monotonicNanoseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return uint64_t(now.tv_sec) * 1'000'000'000ull + uint64_t(now.tv_nsec);
}

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

} // namespace

int main(int argc, char** argv) {
    double seconds = 20, warmup = 2;
    std::string copy = "camera";
    for (int i = 1; i < argc; ++i) {
        std::string argument = argv[i];
        if (argument == "--seconds" && i + 1 < argc)
            seconds = atof(argv[++i]);
        else if (argument == "--warmup" && i + 1 < argc)
            warmup = atof(argv[++i]);
        else if (argument == "--copy" && i + 1 < argc)
            copy = argv[++i];
        else
            copy.clear();
    }
    if (copy != "camera" && copy != "memcpy") {
        fprintf(stderr, "usage: %s --seconds S [--warmup W] [--copy camera|memcpy]\n", argv[0]);
        return 2;
    }

    auto source = lmt::PixelBuffer::make(frameSize);
    auto target = lmt::PixelBuffer::make(frameSize);
    auto layout = lmt::RawFrameLayout::make(lmt::RawFormat::bgrx, frameSize);
    if (!source || !target || !layout) {
        fprintf(stderr, "camera_bench_floor: no frame memory\n");
        return 1;
    }
    const size_t bytes = source->bytesPerRow() * size_t(frameSize.height);
    for (size_t i = 0; i < bytes; ++i)
        source->base()[i] = uint8_t(i * 7);

    const uint64_t start = monotonicNanoseconds();
    const uint64_t measureFrom = start + uint64_t(warmup * 1e9);
    const uint64_t end = measureFrom + uint64_t(seconds * 1e9);
    double cpuBefore = 0;
    bool measuring = false;
    uint64_t copies = 0;
    for (uint64_t next = start; next < end; next += period) {
        timespec deadline{time_t(next / 1'000'000'000ull), long(next % 1'000'000'000ull)};
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr);
        if (!measuring && next >= measureFrom) {
            measuring = true;
            cpuBefore = cpuSeconds();
        }
        if (copy == "camera")
            lmt::writeFrame(*source, *layout, target->base());
        else
            std::memcpy(target->base(), source->base(), bytes);
        // The copy is the work: keep the compiler from dropping it.
        asm volatile("" : : "r"(target->base()) : "memory");
        copies += measuring;
    }
    double cpuAfter = cpuSeconds();
    printf("copy=%s\n", copy.c_str());
    printf("copies=%llu\n", (unsigned long long)copies);
    printf("cpu_seconds_per_second=%.4f\n", (cpuAfter - cpuBefore) / seconds);
    return 0;
}

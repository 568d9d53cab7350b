// Reads a camera node for a while, as a video application would, and measures
// what it gets and what the process behind it spends.
//
//   camera_bench_reader --target NODE --seconds S [--warmup W] [--format BGRx|I420]
//                       [--pid PID] [--signal]
//
// After W seconds of warm-up (default 2) it measures for S seconds: frames per
// second, the spacing of the frames, the latency from the frame's time stamp
// (spa_meta_header pts, host time) to its receipt and, for frames stamped by
// camera_bench_pusher, from the push to the receipt. With --pid it also takes
// that process's CPU time over the window and its peak memory, and with
// --signal sends it SIGUSR1 at both ends of the window (the extension then
// logs its frame statistics). It reads BGRx unless told I420 (as browsers
// read); only BGRx frames can carry the pusher's stamp. Prints key=value lines.

#include "bench/BenchStamp.h"
#include "platform/media/MediaTime.h"
#include "tools/pipewire_client/FrameReader.h"

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr int32_t width = 1920, height = 1080;

// utime + stime of the process, in seconds.
double cpuSeconds(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    size_t close = text.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int index = 3; fields >> field; ++index) {
        if (index == 14)
            utime = std::stoull(field);
        if (index == 15) {
            stime = std::stoull(field);
            break;
        }
    }
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

std::string statusField(pid_t pid, const std::string& name) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(file, line);)
        if (line.starts_with(name + ":")) {
            std::istringstream words(line.substr(name.size() + 1));
            std::string value;
            words >> value;
            return value;
        }
    return "";
}

std::string formatName(lmt::RawFormat format) {
    return format == lmt::RawFormat::i420 ? "I420" : "BGRx";
}

double percentile(std::vector<double> values, double fraction) {
    if (values.empty())
        return NAN;
    std::sort(values.begin(), values.end());
    size_t index = size_t(std::ceil(fraction * double(values.size()))) - 1;
    return values[std::min(index, values.size() - 1)];
}

} // namespace

int main(int argc, char** argv) {
    std::string target;
    double seconds = 20, warmup = 2;
    pid_t pid = 0;
    bool signal = false;
    lmt::RawFormat format = lmt::RawFormat::bgrx;
    for (int i = 1; i < argc; ++i) {
        std::string argument = argv[i];
        if (argument == "--target" && i + 1 < argc)
            target = argv[++i];
        else if (argument == "--seconds" && i + 1 < argc)
            seconds = atof(argv[++i]);
        else if (argument == "--warmup" && i + 1 < argc)
            warmup = atof(argv[++i]);
        else if (argument == "--pid" && i + 1 < argc)
            pid = pid_t(atoi(argv[++i]));
        else if (argument == "--signal")
            signal = true;
        else if (argument == "--format" && i + 1 < argc && std::string(argv[i + 1]) == "I420") {
            format = lmt::RawFormat::i420;
            ++i;
        } else if (argument == "--format" && i + 1 < argc && std::string(argv[i + 1]) == "BGRx")
            ++i;
        else {
            fprintf(stderr,
                    "usage: %s --target NODE --seconds S [--warmup W] [--format BGRx|I420] "
                    "[--pid PID] [--signal]\n",
                    argv[0]);
            return 2;
        }
    }
    if (target.empty())
        return 2;

    lmt::tools::FrameReader reader({.target = target,
                                    .formats = {format},
                                    .size = {width, height},
                                    .keepFrames = 100'000,
                                    .keepPixels = false,
                                    .name = "camera_bench_reader"});
    if (!reader.waitForFrames(1, std::chrono::seconds(10))) {
        fprintf(stderr, "camera_bench_reader: no frames from %s (%s)\n", target.c_str(),
                reader.failure().value_or("none came").c_str());
        return 1;
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(warmup));

    size_t firstFrame = reader.receivedCount();
    double cpuBefore = pid ? cpuSeconds(pid) : 0;
    if (pid && signal)
        kill(pid, SIGUSR1);
    uint64_t start = lmt::HostClock::nowNanoseconds();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    uint64_t end = lmt::HostClock::nowNanoseconds();
    if (pid && signal)
        kill(pid, SIGUSR1);
    double cpuAfter = pid ? cpuSeconds(pid) : 0;
    size_t lastFrame = reader.receivedCount();

    std::vector<lmt::tools::ReceivedFrame> frames;
    for (auto& frame : reader.frames())
        if (frame.receivedNanoseconds >= start && frame.receivedNanoseconds < end)
            frames.push_back(std::move(frame));
    // The reader refuses a format it did not ask for (a link may set one all
    // the same); the row length a writer gives its chunks, where it gives
    // one, tells what it wrote.
    if (auto failure = reader.failure()) {
        fprintf(stderr, "camera_bench_reader: %s\n", failure->c_str());
        return 1;
    }
    const int32_t stride = format == lmt::RawFormat::i420 ? width : width * 4;
    for (const auto& frame : frames)
        if (frame.stride != 0 && frame.stride != stride) {
            fprintf(stderr, "camera_bench_reader: received rows of %d bytes, not %s rows\n",
                    frame.stride, formatName(format).c_str());
            return 1;
        }
    const double window = double(end - start) / 1e9;
    const double period = 1000.0 / 30.0;

    std::vector<double> intervals, ptsLatency, pushLatency;
    for (size_t i = 1; i < frames.size(); ++i)
        intervals.push_back(
            double(frames[i].receivedNanoseconds - frames[i - 1].receivedNanoseconds) / 1e6);
    for (const auto& frame : frames) {
        if (frame.hasHeader && frame.pts > 0)
            ptsLatency.push_back(double(int64_t(frame.receivedNanoseconds) - frame.pts) / 1e6);
        if (auto pushed = lmt::bench::readStamp(frame.bytes.data(), frame.bytes.size()))
            pushLatency.push_back(double(int64_t(frame.receivedNanoseconds - *pushed)) / 1e6);
    }
    double mean = 0, variance = 0;
    for (double interval : intervals)
        mean += interval;
    mean = intervals.empty() ? NAN : mean / double(intervals.size());
    for (double interval : intervals)
        variance += (interval - mean) * (interval - mean);
    double deviation = intervals.empty() ? NAN : std::sqrt(variance / double(intervals.size()));
    size_t gaps = size_t(std::count_if(intervals.begin(), intervals.end(),
                                       [&](double interval) { return interval > 2 * period; }));

    printf("format=%s\n", formatName(format).c_str());
    printf("window_seconds=%.3f\n", window);
    printf("frames=%zu\n", frames.size());
    printf("frames_counted=%zu\n", lastFrame - firstFrame);
    printf("fps=%.3f\n", double(frames.size()) / window);
    printf("interval_mean_ms=%.3f\n", mean);
    printf("interval_stddev_ms=%.3f\n", deviation);
    printf("interval_max_ms=%.3f\n",
           intervals.empty() ? NAN : *std::max_element(intervals.begin(), intervals.end()));
    printf("gaps_over_two_periods=%zu\n", gaps);
    printf("pts_latency_median_ms=%.3f\n", percentile(ptsLatency, 0.5));
    printf("pts_latency_p99_ms=%.3f\n", percentile(ptsLatency, 0.99));
    printf("push_stamped_frames=%zu\n", pushLatency.size());
    printf("push_latency_median_ms=%.3f\n", percentile(pushLatency, 0.5));
    printf("push_latency_p99_ms=%.3f\n", percentile(pushLatency, 0.99));
    if (pid) {
        printf("cpu_seconds_per_second=%.4f\n", (cpuAfter - cpuBefore) / window);
        printf("peak_memory_kib=%s\n", statusField(pid, "VmHWM").c_str());
    }
    return 0;
}

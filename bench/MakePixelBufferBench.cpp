// makePixelBuffer: decoding a JPEG and drawing it into a new BGRA pixel buffer,
// at the stream's own size and across sizes (1080p and 4K pictures into 1080p
// and 4K buffers). Each iteration includes the buffer's allocation, its first
// touch and its release, as a fallback change costs in the extension.
//
// The pictures are detailed on purpose (gradients, fine pattern and grain, JPEG
// quality 90, 4:2:0): a flat picture decodes faster and would flatter the figures.

#include "lumetra_vidpont_avextension/FallbackFrameRenderer.h"
#include "platform/foundation/SystemLog.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <turbojpeg.h>
#include <vector>

namespace {

std::vector<uint8_t> detailedJpeg(int width, int height) {
    std::vector<uint8_t> rgb(size_t(width) * size_t(height) * 3);
    std::mt19937 random(42);
    std::uniform_int_distribution<int> grain(-12, 12);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            double u = double(x) / width, v = double(y) / height;
            double pattern = 40 * std::sin(x * 0.11) * std::cos(y * 0.07);
            int base[3] = {int(60 + 150 * u + pattern), int(40 + 170 * v - pattern),
                           int(200 - 120 * u * v + pattern / 2)};
            for (int c = 0; c < 3; ++c)
                rgb[(size_t(y) * width + x) * 3 + c] =
                    uint8_t(std::clamp(base[c] + grain(random), 0, 255));
        }
    tjhandle handle = tjInitCompress();
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    if (tjCompress2(handle, rgb.data(), width, width * 3, height, TJPF_RGB, &jpeg, &size,
                    TJSAMP_420, 90, 0) != 0) {
        std::fprintf(stderr, "JPEG encoding failed\n");
        std::exit(1);
    }
    std::vector<uint8_t> bytes(jpeg, jpeg + size);
    tjFree(jpeg);
    tjDestroy(handle);
    return bytes;
}

const std::vector<uint8_t>& pictureOfHeight(int height) {
    static std::map<int, std::vector<uint8_t>> pictures;
    auto& picture = pictures[height];
    if (picture.empty())
        picture = detailedJpeg(height * 16 / 9, height);
    return picture;
}

void makePixelBufferFromJpeg(benchmark::State& state) {
    const auto& jpeg = pictureOfHeight(int(state.range(0)));
    lmt::VideoDimensions size{int32_t(state.range(1) * 16 / 9), int32_t(state.range(1))};
    for (auto _ : state) {
        auto buffer = lmt::makePixelBuffer(jpeg, size, lmt::pixelFormatBGRA);
        if (!buffer) {
            state.SkipWithError("makePixelBuffer gave none");
            break;
        }
        benchmark::DoNotOptimize(buffer->base());
    }
    state.counters["jpeg_KiB"] = double(jpeg.size()) / 1024;
}

} // namespace

// Arguments: picture height, buffer height (both 16:9).
BENCHMARK(makePixelBufferFromJpeg)
    ->ArgNames({"jpeg", "buffer"})
    ->Args({1080, 1080})
    ->Args({1080, 2160})
    ->Args({2160, 2160})
    ->Args({2160, 1080})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(15)
    ->ReportAggregatesOnly(true);

BENCHMARK_MAIN();

// makePixelBuffer: decoding a JPEG and drawing it into a new BGRA pixel buffer,
// at the stream's own size and across sizes (1080p and 4K pictures into 1080p
// and 4K buffers). Each iteration includes the buffer's allocation, its first
// touch and its release, as a fallback change costs in the extension.
//
// The pictures are detailed on purpose (gradients, fine pattern and grain, JPEG
// quality 90, 4:2:0): a flat picture decodes faster and would flatter the figures.

#include "bench/DetailedJpeg.h"
#include "lumetra_vidpont_avextension/FallbackFrameRenderer.h"
#include "platform/foundation/SystemLog.h"

#include <benchmark/benchmark.h>

#include <map>
#include <vector>

namespace {

const std::vector<uint8_t>& pictureOfHeight(int height) {
    static std::map<int, std::vector<uint8_t>> pictures;
    auto& picture = pictures[height];
    if (picture.empty())
        picture = lmt::bench::detailedJpeg(height * 16 / 9, height);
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

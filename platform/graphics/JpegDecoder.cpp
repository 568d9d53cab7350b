#include "platform/graphics/JpegDecoder.h"

#include <climits>
#include <memory>
#include <turbojpeg.h>

namespace lmt {
namespace {

struct HandleDeleter {
    void operator()(void* handle) const { tjDestroy(handle); }
};
using Handle = std::unique_ptr<void, HandleDeleter>;

unsigned char* data(std::span<const uint8_t> bytes) {
    // TurboJPEG's 2.x interface takes non-const pointers but does not write.
    return const_cast<unsigned char*>(bytes.data());
}

} // namespace

bool JpegDecoder::recognizes(std::span<const uint8_t> bytes) {
    return bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF;
}

std::optional<VideoDimensions> JpegDecoder::readSize(std::span<const uint8_t> bytes) {
    Handle handle(tjInitDecompress());
    int width = 0, height = 0, subsampling = 0, colorspace = 0;
    if (!handle || tjDecompressHeader3(handle.get(), data(bytes), bytes.size(), &width, &height,
                                       &subsampling, &colorspace) != 0)
        return std::nullopt;
    return VideoDimensions{width, height};
}

VideoDimensions JpegDecoder::scaledSize(VideoDimensions size, VideoDimensions drawSize) {
    // Only these factors: libjpeg-turbo's others (7/8, 3/4, ...) use inverse DCTs
    // without SIMD that are slower than decoding at full size.
    VideoDimensions scaled = size;
    for (int divisor = 2; divisor <= 8; divisor *= 2) {
        tjscalingfactor factor{1, divisor};
        VideoDimensions next{TJSCALED(size.width, factor), TJSCALED(size.height, factor)};
        if (next.width < drawSize.width || next.height < drawSize.height || drawSize.width <= 0 ||
            drawSize.height <= 0)
            break;
        scaled = next;
    }
    return scaled;
}

bool JpegDecoder::decode(std::span<const uint8_t> bytes, VideoDimensions size, uint8_t* base,
                         size_t bytesPerRow) {
    Handle handle(tjInitDecompress());
    if (!handle || bytesPerRow > size_t(INT_MAX))
        return false;
    // TurboJPEG picks the scaling factor from the requested size. BGRX: libjpeg-turbo
    // writes 0xFF into the fourth byte.
    return tjDecompress2(handle.get(), data(bytes), bytes.size(), base, size.width,
                         int(bytesPerRow), size.height, TJPF_BGRX,
                         TJFLAG_STOPONWARNING | TJFLAG_LIMITSCANS) == 0;
}

} // namespace lmt

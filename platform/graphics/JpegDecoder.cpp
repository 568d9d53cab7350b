#include "platform/graphics/JpegDecoder.h"

#include <memory>
#include <turbojpeg.h>

namespace lmt {
namespace {

struct HandleDeleter {
    void operator()(void* handle) const { tjDestroy(handle); }
};
using Handle = std::unique_ptr<void, HandleDeleter>;

// The smallest of 1/1, 1/2, 1/4, 1/8 that still covers drawSize, as a divisor.
// Only these: libjpeg-turbo's other scaling factors use unaccelerated inverse DCTs
// that are slower than decoding at full size.
int scaleDivisor(int width, int height, VideoDimensions drawSize) {
    if (drawSize.width <= 0 || drawSize.height <= 0)
        return 1;
    int divisor = 1;
    while (divisor < 8) {
        tjscalingfactor next{1, divisor * 2};
        if (TJSCALED(width, next) < drawSize.width || TJSCALED(height, next) < drawSize.height)
            break;
        divisor *= 2;
    }
    return divisor;
}

} // namespace

bool JpegDecoder::recognizes(std::span<const uint8_t> bytes) {
    return bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF;
}

std::optional<Image> JpegDecoder::decode(std::span<const uint8_t> bytes, VideoDimensions drawSize) {
    Handle handle(tjInitDecompress());
    if (!handle)
        return std::nullopt;
    auto* data = const_cast<unsigned char*>(bytes.data());
    auto length = static_cast<unsigned long>(bytes.size());
    int width = 0, height = 0, subsampling = 0, colorspace = 0;
    if (tjDecompressHeader3(handle.get(), data, length, &width, &height, &subsampling,
                            &colorspace) != 0)
        return std::nullopt;
    if (!Image::sizeAllowed(width, height))
        return std::nullopt;

    tjscalingfactor scale{1, scaleDivisor(width, height, drawSize)};
    Image image(TJSCALED(width, scale), TJSCALED(height, scale));
    // BGRX: libjpeg-turbo writes 0xFF into the fourth byte.
    if (tjDecompress2(handle.get(), data, length, image.pixels(), image.width(),
                      int(image.bytesPerRow()), image.height(), TJPF_BGRX,
                      TJFLAG_STOPONWARNING | TJFLAG_LIMITSCANS) != 0)
        return std::nullopt;
    return image;
}

} // namespace lmt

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

// CMYK as Adobe's programs write it into JPEG files, and as every reader takes
// it: each ink stored inverted (255 is no ink), so the colour is the product of
// a component and the black one.
void cmykToBgrx(uint8_t* base, size_t bytesPerRow, VideoDimensions size) {
    for (int32_t y = 0; y < size.height; ++y) {
        uint8_t* pixel = base + size_t(y) * bytesPerRow;
        for (int32_t x = 0; x < size.width; ++x, pixel += 4) {
            unsigned c = pixel[0], m = pixel[1], yellow = pixel[2], k = pixel[3];
            pixel[0] = uint8_t((yellow * k + 127) / 255);
            pixel[1] = uint8_t((m * k + 127) / 255);
            pixel[2] = uint8_t((c * k + 127) / 255);
            pixel[3] = 255;
        }
    }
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

bool JpegDecoder::isProgressive(std::span<const uint8_t> bytes) {
    // The segments after the start of image: FF, a marker, then a big-endian
    // length that counts itself, up to the first start of frame (SOF0..SOF15,
    // less DHT C4, JPG C8 and DAC CC).
    size_t at = 2;
    while (at + 4 <= bytes.size() && bytes[at] == 0xFF) {
        uint8_t marker = bytes[at + 1];
        if (marker == 0xFF) { // fill byte
            ++at;
            continue;
        }
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC)
            return marker == 0xC2 || marker == 0xC6 || marker == 0xCA || marker == 0xCE;
        if (marker == 0xDA || marker == 0xD9)
            return false;
        at += 2 + (size_t(bytes[at + 2]) << 8 | bytes[at + 3]);
    }
    return false;
}

VideoDimensions JpegDecoder::scaledSize(VideoDimensions size, VideoDimensions drawSize) {
    // Only these factors: libjpeg-turbo's others (7/8, 3/4, ...) use inverse DCTs
    // without SIMD that are slower than decoding at full size.
    VideoDimensions scaled = size;
    // A side 1% short of the draw size still covers it: stretching a few rows is
    // invisible, while the next larger scale may cost four times the pixels.
    auto covers = [](int32_t side, int32_t drawSide) {
        return int64_t(side) * 100 >= int64_t(drawSide) * 99;
    };
    for (int divisor = 2; divisor <= 8; divisor *= 2) {
        tjscalingfactor factor{1, divisor};
        VideoDimensions next{TJSCALED(size.width, factor), TJSCALED(size.height, factor)};
        if (!covers(next.width, drawSize.width) || !covers(next.height, drawSize.height) ||
            drawSize.width <= 0 || drawSize.height <= 0)
            break;
        scaled = next;
    }
    return scaled;
}

bool JpegDecoder::decode(std::span<const uint8_t> bytes, VideoDimensions size, uint8_t* base,
                         size_t bytesPerRow) {
    Handle handle(tjInitDecompress());
    int width = 0, height = 0, subsampling = 0, colorspace = 0;
    if (!handle || bytesPerRow > size_t(INT_MAX) ||
        tjDecompressHeader3(handle.get(), data(bytes), bytes.size(), &width, &height, &subsampling,
                            &colorspace) != 0)
        return false;
    // libjpeg-turbo has no conversion from CMYK (or YCCK) to RGB: those come out
    // as CMYK, four bytes a pixel like BGRX, and are turned into BGRX in place.
    bool cmyk = colorspace == TJCS_CMYK || colorspace == TJCS_YCCK;
    // TurboJPEG picks the scaling factor from the requested size. BGRX: libjpeg-turbo
    // writes 0xFF into the fourth byte. A picture that decodes with warnings only
    // (a few bytes missing at its end, say) is shown as far as it goes.
    bool decoded =
        tjDecompress2(handle.get(), data(bytes), bytes.size(), base, size.width, int(bytesPerRow),
                      size.height, cmyk ? TJPF_CMYK : TJPF_BGRX, TJFLAG_LIMITSCANS) == 0 ||
        tjGetErrorCode(handle.get()) == TJERR_WARNING;
    if (decoded && cmyk)
        cmykToBgrx(base, bytesPerRow, size);
    return decoded;
}

} // namespace lmt

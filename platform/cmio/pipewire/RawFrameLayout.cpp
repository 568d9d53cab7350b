/*
 * Sizes one raw video frame as a single block and writes a BGRA pixel buffer into it. make checks
 * the size against the format, then sets the first plane's stride and the total frame size.
 * spaVideoFormat and rawFormatFromSpa map between RawFormat and SPA numbers. writeFrame reads the
 * layout's format and stride and recomputes I420's chroma stride with the same roundUp4 as make,
 * so the plane offsets stay inside frameSize. BGRA and BGRx are copied by copyOpaque; I420 and
 * YUY2 are converted by libyuv.
 */
#include "platform/cmio/pipewire/RawFrameLayout.h"

#include "platform/media/PixelBuffer.h"

#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <libyuv/convert_from_argb.h>
#include <limits>
#include <spa/param/video/raw.h>

namespace lmt {
namespace {

// Adds 3 and clears the low two bits, so 13 becomes 16 and 16 stays 16. It takes 64 bits so that
// width * 4 cannot wrap before make's size check; the result is cut to 32 bits.
constexpr uint32_t roundUp4(uint64_t value) {
    return uint32_t((value + 3) & ~uint64_t(3));
}

// Scalar path, one 32-bit pixel at a time; memcpy allows any alignment. It does the SSE path's
// head and tail, and every row where SSE2 is absent.
void copyPixelsOpaque(const uint8_t* from, uint8_t* to, size_t count) {
    for (size_t x = 0; x < count; ++x) {
        uint32_t pixel;
        std::memcpy(&pixel, from + 4 * x, 4);
        pixel |= 0xFF000000u; // little endian: the fourth byte
        std::memcpy(to + 4 * x, &pixel, 4);
    }
}

// One row of BGRA with the ignored byte made opaque, in one pass. The frame
// goes to another process and is not read again here: streaming stores write
// it without first reading the destination into the cache.
void copyRowOpaque(const uint8_t* from, uint8_t* to, size_t count) {
#if defined(__SSE2__)
    size_t x = 0;
    // _mm_stream_si128 needs a 16-byte-aligned destination, so pixels are copied singly until it
    // is. A destination that is not 4-byte aligned never gets there, and its whole row goes this
    // way.
    while (x < count && (reinterpret_cast<uintptr_t>(to + 4 * x) & 15) != 0)
        copyPixelsOpaque(from + 4 * x, to + 4 * x, 1), ++x;
    const __m128i opaque = _mm_set1_epi32(int32_t(0xFF000000u));
    // 16 pixels (64 bytes) per pass in four vectors; the source loads are unaligned because source
    // rows carry no alignment promise.
    for (; x + 16 <= count; x += 16) {
        const auto* source = reinterpret_cast<const __m128i*>(from + 4 * x);
        auto* destination = reinterpret_cast<__m128i*>(to + 4 * x);
        __m128i a = _mm_loadu_si128(source), b = _mm_loadu_si128(source + 1);
        __m128i c = _mm_loadu_si128(source + 2), d = _mm_loadu_si128(source + 3);
        _mm_stream_si128(destination, _mm_or_si128(a, opaque));
        _mm_stream_si128(destination + 1, _mm_or_si128(b, opaque));
        _mm_stream_si128(destination + 2, _mm_or_si128(c, opaque));
        _mm_stream_si128(destination + 3, _mm_or_si128(d, opaque));
    }
    // The 0 to 15 pixels left over after the vector loop.
    copyPixelsOpaque(from + 4 * x, to + 4 * x, count - x);
#else
    copyPixelsOpaque(from, to, count);
#endif
}

// Walks row by row because the source's bytesPerRow need not equal layout.stride.
void copyOpaque(const PixelBuffer& source, const RawFrameLayout& layout, uint8_t* destination) {
    for (int32_t row = 0; row < layout.size.height; ++row)
        copyRowOpaque(source.base() + size_t(row) * source.bytesPerRow(),
                      destination + size_t(row) * layout.stride, size_t(layout.size.width));
#if defined(__SSE2__)
    _mm_sfence(); // the streaming stores are visible before the buffer is queued
#endif
}

} // namespace

std::optional<RawFrameLayout> RawFrameLayout::make(RawFormat format, VideoDimensions size) {
    if (size.width <= 0 || size.height <= 0)
        return std::nullopt;
    const uint64_t width = uint64_t(size.width), height = uint64_t(size.height);
    RawFrameLayout layout{format, size, 0, 0};
    uint64_t frameSize = 0;
    switch (format) {
    case RawFormat::bgra:
    case RawFormat::bgrx:
        // width * 4 is already a multiple of 4, so the stride is width * 4: 1280 wide gives 5120,
        // and at 720 rows the frame is 3,686,400 bytes.
        layout.stride = roundUp4(width * 4);
        frameSize = uint64_t(layout.stride) * height;
        break;
    case RawFormat::i420: {
        // I420 halves both dimensions for U and V. At 640x480 the stride is 640 and the chroma
        // stride 320, so the size is 307200 + 2 * 320 * 240 = 460800.
        if (width % 2 || height % 2)
            return std::nullopt;
        layout.stride = roundUp4(width);
        uint64_t chromaStride = roundUp4(width / 2);
        frameSize = layout.stride * height + 2 * chromaStride * (height / 2);
        break;
    }
    case RawFormat::yuy2:
        // YUY2 stores two pixels in 4 bytes, so the width must be even; 6 wide gives a stride of
        // 12.
        if (width % 2)
            return std::nullopt;
        layout.stride = roundUp4(width * 2);
        frameSize = uint64_t(layout.stride) * height;
        break;
    }
    // Caps the size at the largest int32_t, so frameSize also fits a signed 32-bit value.
    if (frameSize > std::numeric_limits<int32_t>::max())
        return std::nullopt;
    layout.frameSize = uint32_t(frameSize);
    return layout;
}

uint32_t spaVideoFormat(RawFormat format) {
    switch (format) {
    case RawFormat::bgra:
        return SPA_VIDEO_FORMAT_BGRA;
    case RawFormat::bgrx:
        return SPA_VIDEO_FORMAT_BGRx;
    case RawFormat::i420:
        return SPA_VIDEO_FORMAT_I420;
    case RawFormat::yuy2:
        return SPA_VIDEO_FORMAT_YUY2;
    }
    // Reached only for a value outside the enum.
    return SPA_VIDEO_FORMAT_UNKNOWN;
}

std::optional<RawFormat> rawFormatFromSpa(uint32_t spaFormat) {
    switch (spaFormat) {
    case SPA_VIDEO_FORMAT_BGRA:
        return RawFormat::bgra;
    case SPA_VIDEO_FORMAT_BGRx:
        return RawFormat::bgrx;
    case SPA_VIDEO_FORMAT_I420:
        return RawFormat::i420;
    case SPA_VIDEO_FORMAT_YUY2:
        return RawFormat::yuy2;
    default:
        return std::nullopt;
    }
}

const char* rawFormatName(RawFormat format) {
    switch (format) {
    case RawFormat::bgra:
        return "BGRA";
    case RawFormat::bgrx:
        return "BGRx";
    case RawFormat::i420:
        return "I420";
    case RawFormat::yuy2:
        return "YUY2";
    }
    return "";
}

void writeFrame(const PixelBuffer& source, const RawFrameLayout& layout, uint8_t* destination) {
    const int width = layout.size.width, height = layout.size.height;
    const int sourceStride = int(source.bytesPerRow());
    switch (layout.format) {
    case RawFormat::bgra:
    case RawFormat::bgrx:
        copyOpaque(source, layout, destination);
        break;
    case RawFormat::i420: {
        // libyuv's "ARGB" is BGRA in memory order.
        const int chromaStride = int(roundUp4(uint64_t(width) / 2));
        uint8_t* y = destination;
        // U starts right after the Y plane and V after U, the same order and sizes make counts in
        // frameSize.
        uint8_t* u = y + size_t(layout.stride) * size_t(height);
        uint8_t* v = u + size_t(chromaStride) * size_t(height / 2);
        libyuv::ARGBToI420(source.base(), sourceStride, y, int(layout.stride), u, chromaStride, v,
                           chromaStride, width, height);
        break;
    }
    case RawFormat::yuy2:
        libyuv::ARGBToYUY2(source.base(), sourceStride, destination, int(layout.stride), width,
                           height);
        break;
    }
}

} // namespace lmt

// How one frame of a raw video format lies in a PipeWire buffer, and the one
// copy of a BGRA pixel buffer into it (a format conversion folded in).
//
// The planes follow one another in a single block, laid out as GStreamer and
// most readers expect by default: rows of 4-byte-aligned length, I420's U and
// V planes after Y. Plain values and free functions; any thread.
#pragma once

#include "platform/media/FormatDescription.h"

#include <cstddef>
#include <cstdint>
#include <optional>

namespace lmt {

class PixelBuffer;

// The raw formats the output offers, by their SPA video format numbers.
enum class RawFormat { bgra, bgrx, i420, yuy2 };

struct RawFrameLayout {
    RawFormat format = RawFormat::bgra;
    VideoDimensions size;
    // The first plane's row length, as the chunk reports it.
    uint32_t stride = 0;
    uint32_t frameSize = 0;

    // None for a size that is not positive, odd where a format halves it, or
    // too large for a 32-bit buffer size.
    static std::optional<RawFrameLayout> make(RawFormat format, VideoDimensions size);
};

// The SPA video format number of a raw format, and back (none for formats not
// offered).
uint32_t spaVideoFormat(RawFormat format);
std::optional<RawFormat> rawFormatFromSpa(uint32_t spaFormat);
// The format's usual name ("BGRA", "BGRx", "I420", "YUY2").
const char* rawFormatName(RawFormat format);

// Writes the pixels of source, which must have the layout's size, into
// destination (frameSize bytes): BGRA and BGRx are copied with the fourth byte
// set to 255; I420 and YUY2 are converted (BT.601, limited range).
void writeFrame(const PixelBuffer& source, const RawFrameLayout& layout, uint8_t* destination);

} // namespace lmt

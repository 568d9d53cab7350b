// Fallback frame rendering: encoded picture bytes, drawn once into a pixel buffer
// of the stream's size, which the device then wraps in sample buffers for every
// fallback frame it sends without drawing again.
//
// makePixelBuffer is called during device creation (the provider's thread, with
// the built-in picture and a stored custom one) and afterwards only on the
// device's fallbackDecodingQueue (with a new custom picture), never twice at
// once. It keeps no state; the caller owns the buffer it returns.
#pragma once

#include "platform/media/FormatDescription.h"
#include "platform/media/PixelBuffer.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace lmt {

// The picture in bytes (JPEG or PNG) stretched to fill a new pixel buffer of the
// given size and pixel format: aspect ratio not kept, nothing cropped, upright.
// A JPEG is decoded at the smallest scale that covers the size. None, after one
// log line, when the bytes are not a readable picture, when the picture would
// decode to more than Image::maxDecodedPixelCount pixels (or is beyond Image's
// size limits; told from the header, before any pixel memory is taken), when
// no buffer of that size and format can be had (only BGRA is), or when the
// buffer's memory cannot be bound for drawing. No other effect.
std::shared_ptr<PixelBuffer> makePixelBuffer(std::span<const uint8_t> bytes, VideoDimensions size,
                                             FourCharCode pixelFormat);

// The resource name of the built-in fallback picture for a stream size:
// "Fallback_1920x1080.jpg" for 1920 by 1080.
std::string builtInFallbackImageName(VideoDimensions size);

} // namespace lmt

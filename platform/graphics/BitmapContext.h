// A drawing target over 32-bit BGRA memory that belongs to someone else, such as
// a pixel buffer's mapping: 8 bits a component, blue, green, red, then a fourth
// byte that carries no alpha (it is written as 255). Row 0 is the top row.
//
// Created, used and dropped by one thread. The memory must outlive the context,
// and no one may read it while a drawing is in progress.
#pragma once

#include "platform/graphics/Bitmap.h"
#include "platform/graphics/Image.h"
#include "platform/media/PixelBuffer.h"

#include <cstddef>
#include <cstdint>
#include <optional>

namespace lmt {

class BitmapContext {
public:
    // None when there is no memory, the size is not positive, or a row of
    // bytesPerRow bytes cannot hold the width (or is not whole pixels).
    static std::optional<BitmapContext> make(uint8_t* base, VideoDimensions size,
                                             size_t bytesPerRow);
    // Over a pixel buffer's memory. None, in addition, when it is not BGRA.
    static std::optional<BitmapContext> make(PixelBuffer& buffer);

    // Draws the whole picture stretched to fill the whole target: its aspect ratio
    // is not kept, nothing is cropped or letter-boxed, and every pixel of the
    // target is replaced. Box filtering when shrinking, bilinear when growing.
    // A picture that decodes at the target's size is decoded straight into it.
    // False when the picture's data turns out damaged or cut short; the target
    // then holds part of a picture.
    bool drawImage(const Image& image);
    // The same for pixels already decoded.
    void drawBitmap(const Bitmap& bitmap);

    VideoDimensions size() const { return size_; }

private:
    BitmapContext(uint8_t* base, VideoDimensions size, size_t bytesPerRow)
        : base_(base), size_(size), bytesPerRow_(bytesPerRow) {}
    uint8_t* base_;
    VideoDimensions size_;
    size_t bytesPerRow_;
};

} // namespace lmt

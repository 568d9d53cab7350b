#include "platform/graphics/BitmapContext.h"

#include <climits>
#include <libyuv/scale_argb.h>

namespace lmt {

std::optional<BitmapContext> BitmapContext::make(uint8_t* base, VideoDimensions size,
                                                 size_t bytesPerRow) {
    // libyuv takes strides as int.
    if (!base || size.width <= 0 || size.height <= 0 || bytesPerRow > size_t(INT_MAX) ||
        bytesPerRow % 4 != 0 || bytesPerRow / 4 < size_t(size.width))
        return std::nullopt;
    return BitmapContext(base, size, bytesPerRow);
}

std::optional<BitmapContext> BitmapContext::make(PixelBuffer& buffer) {
    if (buffer.pixelFormat() != pixelFormatBGRA)
        return std::nullopt;
    return make(buffer.base(), buffer.dimensions(), buffer.bytesPerRow());
}

bool BitmapContext::drawImage(const Image& image) {
    if (image.decodedSize(size_) == size_)
        return image.decodeInto(base_, bytesPerRow_, size_);
    std::optional<Bitmap> bitmap = image.decode(size_);
    if (!bitmap)
        return false;
    drawBitmap(*bitmap);
    return true;
}

void BitmapContext::drawBitmap(const Bitmap& bitmap) {
    // libyuv's ARGB is this very byte order (a little-endian 32-bit word). At equal
    // sizes it copies.
    libyuv::ARGBScale(bitmap.pixels(), int(bitmap.bytesPerRow()), bitmap.width(), bitmap.height(),
                      base_, int(bytesPerRow_), size_.width, size_.height, libyuv::kFilterBox);
    if (bitmap.width() == size_.width && bitmap.height() == size_.height)
        return;
    // libyuv's accelerated filters weigh neighbours by 7-bit fractions that add up
    // to 127/128, so an opaque 255 can come out as 253. The fourth byte must read
    // 255 for every consumer; restore it.
    for (int32_t y = 0; y < size_.height; ++y) {
        uint8_t* row = base_ + size_t(y) * bytesPerRow_;
        for (int32_t x = 0; x < size_.width; ++x)
            row[size_t(x) * 4 + 3] = 255;
    }
}

} // namespace lmt

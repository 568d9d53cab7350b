/*
 * Checks a JPEG or PNG header against size limits and decodes on demand: JPEGs go through a
 * decoder that can scale, PNGs are always decoded at full size.
 */
#include "platform/graphics/Image.h"

#include "platform/graphics/JpegDecoder.h"
#include "platform/graphics/PngDecoder.h"

namespace lmt {

bool Image::sizeAllowed(int64_t width, int64_t height) {
    // The product is taken in 64 bits; 16384 by 16384 passes each side's limit, but its
    // 268,435,456 pixels exceed the count.
    return width > 0 && height > 0 && width <= maxDimension && height <= maxDimension &&
           width * height <= maxPixelCount;
}

std::optional<Image> Image::make(std::span<const uint8_t> bytes) {
    auto size = readSize(bytes);
    if (!size || !sizeAllowed(size->width, size->height))
        return std::nullopt;
    // readSize succeeded, so bytes that are not JPEG are PNG; only JPEGs are checked for
    // progressive coding.
    bool jpeg = JpegDecoder::recognizes(bytes);
    return Image(jpeg ? Format::jpeg : Format::png, size->width, size->height, bytes,
                 jpeg && JpegDecoder::isProgressive(bytes));
}

std::optional<VideoDimensions> Image::readSize(std::span<const uint8_t> bytes) {
    if (JpegDecoder::recognizes(bytes))
        return JpegDecoder::readSize(bytes);
    if (PngDecoder::recognizes(bytes))
        return PngDecoder::readSize(bytes);
    return std::nullopt;
}

VideoDimensions Image::decodedSize(VideoDimensions drawSize) const {
    if (format_ == Format::jpeg)
        return JpegDecoder::scaledSize({width_, height_}, drawSize);
    return {width_, height_};
}

int64_t Image::decodedPixelCount(VideoDimensions drawSize) const {
    VideoDimensions size = progressive_ ? VideoDimensions{width_, height_} : decodedSize(drawSize);
    return int64_t(size.width) * size.height;
}

bool Image::decodeInto(uint8_t* base, size_t bytesPerRow, VideoDimensions drawSize) const {
    if (format_ == Format::jpeg)
        return JpegDecoder::decode(*bytes_, decodedSize(drawSize), base, bytesPerRow);
    // PNG always decodes at its own size, so drawSize is not passed on.
    return PngDecoder::decode(*bytes_, base, bytesPerRow);
}

std::optional<Bitmap> Image::decode(VideoDimensions drawSize) const {
    VideoDimensions size = decodedSize(drawSize);
    // The bitmap's pixels start unset; on failure the bitmap is dropped and none is returned.
    Bitmap bitmap(size.width, size.height);
    if (!decodeInto(bitmap.pixels(), bitmap.bytesPerRow(), drawSize))
        return std::nullopt;
    return bitmap;
}

std::optional<Bitmap> decodeImage(std::span<const uint8_t> bytes) {
    auto image = Image::make(bytes);
    if (!image)
        return std::nullopt;
    return image->decode();
}

} // namespace lmt

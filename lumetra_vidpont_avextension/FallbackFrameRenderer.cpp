#include "lumetra_vidpont_avextension/FallbackFrameRenderer.h"

#include "platform/foundation/SystemLog.h"
#include "platform/graphics/BitmapContext.h"
#include "platform/graphics/Image.h"

namespace lmt {

std::shared_ptr<PixelBuffer> makePixelBuffer(std::span<const uint8_t> bytes, VideoDimensions size,
                                             FourCharCode pixelFormat) {
    // Reads and checks the header only: the pixels are decoded while drawing,
    // straight into the buffer when the sizes allow.
    std::optional<Image> image = Image::make(bytes);
    auto stated = image ? std::optional(VideoDimensions{image->width(), image->height()})
                        : Image::readSize(bytes);
    if (!stated || stated->width <= 0 || stated->height <= 0) {
        SystemLog::write("LMT_Plug: Couldn't load image.");
        return nullptr;
    }
    // What a hostile picture may cost is bounded from its header alone.
    if (!image || image->decodedPixelCount(size) > Image::maxDecodedPixelCount) {
        SystemLog::write("LMT_Plug: Picture of " + std::to_string(stated->width) + "x" +
                         std::to_string(stated->height) + " is too large to show (more than " +
                         std::to_string(Image::maxDecodedPixelCount) +
                         " pixels once decoded at the stream's size).");
        return nullptr;
    }

    std::shared_ptr<PixelBuffer> buffer = PixelBuffer::make(size, pixelFormat);
    if (!buffer) {
        SystemLog::write("LMT_Plug: Couldn't create pixel buffer.");
        return nullptr;
    }

    std::optional<BitmapContext> context = BitmapContext::make(*buffer);
    if (!context) {
        SystemLog::write("LMT_Plug: Couldn't create CGContext.");
        return nullptr;
    }
    // Every pixel is replaced, so the new buffer needs no clearing first. Damage
    // past the picture's header shows only now; the buffer is dropped.
    if (!context->drawImage(*image)) {
        SystemLog::write("LMT_Plug: Couldn't load image.");
        return nullptr;
    }
    return buffer;
}

std::string builtInFallbackImageName(VideoDimensions size) {
    return "Fallback_" + std::to_string(size.width) + "x" + std::to_string(size.height) + ".jpg";
}

} // namespace lmt

// A video format description: a pixel format or codec four-character code and
// the frame size. Immutable and shared.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace lmt {

using FourCharCode = uint32_t;

constexpr FourCharCode fourCharCode(const char (&code)[5]) {
    return (FourCharCode(uint8_t(code[0])) << 24) | (FourCharCode(uint8_t(code[1])) << 16) |
           (FourCharCode(uint8_t(code[2])) << 8) | FourCharCode(uint8_t(code[3]));
}

constexpr FourCharCode pixelFormatBGRA = fourCharCode("BGRA"); // 0x42475241
constexpr FourCharCode codecJPEG = fourCharCode("jpeg");       // 0x6A706567

struct VideoDimensions {
    int32_t width = 0;
    int32_t height = 0;
    bool operator==(const VideoDimensions&) const = default;
};

class VideoFormatDescription {
public:
    // None when the size is not positive.
    static std::shared_ptr<const VideoFormatDescription> make(FourCharCode codec,
                                                              VideoDimensions dimensions);
    FourCharCode codec() const { return codec_; }
    VideoDimensions dimensions() const { return dimensions_; }

private:
    VideoFormatDescription(FourCharCode codec, VideoDimensions dimensions)
        : codec_(codec), dimensions_(dimensions) {}
    FourCharCode codec_;
    VideoDimensions dimensions_;
};

std::string fourCharCodeText(FourCharCode code);

} // namespace lmt

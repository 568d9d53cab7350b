/*
 * Builds a shared, immutable StreamFormat only after checking that the description is present and
 * that every frame duration is valid, with a positive timescale and a positive value.
 */
#include "platform/cmio/StreamFormat.h"

namespace lmt {
namespace {

bool isPositiveDuration(const MediaTime& time) {
    return time.valid && time.timescale > 0 && time.value > 0;
}

} // namespace

std::shared_ptr<const StreamFormat>
StreamFormat::make(std::shared_ptr<const VideoFormatDescription> formatDescription,
                   MediaTime minFrameDuration, MediaTime maxFrameDuration,
                   std::optional<std::vector<MediaTime>> validFrameDurations) {
    if (!formatDescription || !isPositiveDuration(minFrameDuration) ||
        !isPositiveDuration(maxFrameDuration))
        return nullptr;
    if (validFrameDurations) {
        for (const MediaTime& duration : *validFrameDurations) {
            if (!isPositiveDuration(duration))
                return nullptr;
        }
    }
    // The constructor is private, so make_shared cannot reach it; the object is built with new and
    // filled in before it is handed out as const.
    std::shared_ptr<StreamFormat> format(new StreamFormat);
    format->formatDescription_ = std::move(formatDescription);
    format->minFrameDuration_ = minFrameDuration;
    format->maxFrameDuration_ = maxFrameDuration;
    format->validFrameDurations_ = std::move(validFrameDurations);
    return format;
}

} // namespace lmt

// One format a stream offers: a video format description and the range of
// frame durations. Made once by the extension and shared by pointer, so two
// streams can offer the very same format object. Immutable; any thread.
#pragma once

#include "platform/media/FormatDescription.h"
#include "platform/media/MediaTime.h"

#include <memory>
#include <optional>
#include <vector>

namespace lmt {

class StreamFormat {
public:
    // None when the description is missing or a duration is not a valid,
    // positive time.
    static std::shared_ptr<const StreamFormat>
    make(std::shared_ptr<const VideoFormatDescription> formatDescription,
         MediaTime minFrameDuration, MediaTime maxFrameDuration,
         std::optional<std::vector<MediaTime>> validFrameDurations = std::nullopt);

    const std::shared_ptr<const VideoFormatDescription>& formatDescription() const {
        return formatDescription_;
    }
    MediaTime minFrameDuration() const { return minFrameDuration_; }
    MediaTime maxFrameDuration() const { return maxFrameDuration_; }
    const std::optional<std::vector<MediaTime>>& validFrameDurations() const {
        return validFrameDurations_;
    }

private:
    StreamFormat() = default;
    std::shared_ptr<const VideoFormatDescription> formatDescription_;
    MediaTime minFrameDuration_;
    MediaTime maxFrameDuration_;
    std::optional<std::vector<MediaTime>> validFrameDurations_;
};

} // namespace lmt

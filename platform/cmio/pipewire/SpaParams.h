// The SPA parameter objects the camera's nodes publish: the formats they
// offer, the buffers they want and the header metadata on every buffer.
// Each function builds one object into the caller's builder (a stack buffer
// of a few hundred bytes is plenty) and returns it, or null when it does not
// fit. Any thread.
#pragma once

#include "platform/cmio/pipewire/RawFrameLayout.h"
#include "platform/media/FormatDescription.h"

#include <cstdint>
#include <spa/buffer/buffer.h>
#include <vector>

struct spa_pod;
struct spa_pod_builder;

namespace lmt {

// The sizes a format offers: exactly the one given, or any (the given one preferred).
enum class SizeChoice { exact, any };

// A raw video format. The first format listed is the preferred one; a fixed
// frame rate when maxFramesPerSecond is 0, else any rate up to it.
const spa_pod* buildRawVideoFormat(spa_pod_builder& builder, const std::vector<RawFormat>& formats,
                                   VideoDimensions size, int32_t framesPerSecond,
                                   int32_t maxFramesPerSecond = 0,
                                   SizeChoice sizes = SizeChoice::exact);

// Motion JPEG (one JPEG per buffer) of any size and rate; the given ones preferred.
const spa_pod* buildJpegFormat(spa_pod_builder& builder, VideoDimensions preferredSize,
                               int32_t framesPerSecond);

// Buffers of shared memory (memfd unless told otherwise), one data block each.
struct BufferRequest {
    int32_t count = 4, minCount = 2, maxCount = 8;
    int32_t size = 0, minSize = 0, maxSize = 0; // a fixed size when minSize is 0
    int32_t stride = 0;                         // none when 0
    int32_t dataTypes = 1 << SPA_DATA_MemFd;    // a mask of SPA data types
};
const spa_pod* buildBuffers(spa_pod_builder& builder, const BufferRequest& request);

// A spa_meta_header on every buffer: presentation time and sequence number.
const spa_pod* buildHeaderMeta(spa_pod_builder& builder);

} // namespace lmt

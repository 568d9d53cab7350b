/*
 * Serializes the parameters the camera's nodes hand to PipeWire: formats offered, buffers
 * requested and header metadata. Each is written as one SPA object into the caller's builder.
 * Format objects begin with media type and subtype, then add video format, size and rate as either
 * a fixed value or a choice whose first value is the default. The returned pointer lies inside the
 * builder's storage, so it is only usable while that storage is.
 */
#include "platform/cmio/pipewire/SpaParams.h"

#include <spa/buffer/buffer.h>
#include <spa/buffer/meta.h>
#include <spa/param/buffers.h>
#include <spa/param/format.h>
#include <spa/param/param.h>
#include <spa/param/video/format.h>
#include <spa/pod/builder.h>

namespace lmt {
namespace {

// The upper bound on either side wherever a size range is offered.
constexpr int32_t largestSide = 16384;

} // namespace

const spa_pod* buildRawVideoFormat(spa_pod_builder& builder, const std::vector<RawFormat>& formats,
                                   VideoDimensions size, int32_t framesPerSecond,
                                   int32_t maxFramesPerSecond, SizeChoice sizes) {
    // An empty list yields null without writing anything to the builder.
    if (formats.empty())
        return nullptr;
    spa_pod_frame object;
    // Pushing the object lets properties be appended one at a time; the matching pop at the end
    // closes it and yields the finished pod.
    spa_pod_builder_push_object(&builder, &object, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat);
    spa_pod_builder_add(&builder, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
                        SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), 0);

    // Only the key is written here; the value follows as a lone id or as an enum choice.
    spa_pod_builder_prop(&builder, SPA_FORMAT_VIDEO_format, 0);
    if (formats.size() == 1) {
        spa_pod_builder_id(&builder, spaVideoFormat(formats.front()));
    } else {
        // An enumeration: the default first, then every choice.
        spa_pod_frame choice;
        // SPA enum choices repeat the default as their first value, so {BGRA, BGRx} becomes
        // default BGRA followed by BGRA and BGRx.
        spa_pod_builder_push_choice(&builder, &choice, SPA_CHOICE_Enum, 0);
        spa_pod_builder_id(&builder, spaVideoFormat(formats.front()));
        for (RawFormat format : formats)
            spa_pod_builder_id(&builder, spaVideoFormat(format));
        spa_pod_builder_pop(&builder, &choice);
    }

    spa_rectangle rectangle{uint32_t(size.width), uint32_t(size.height)};
    // exact pins the size; otherwise the range is 1×1 to 16384×16384 with the given size as
    // default.
    if (sizes == SizeChoice::exact) {
        spa_pod_builder_add(&builder, SPA_FORMAT_VIDEO_size, SPA_POD_Rectangle(&rectangle), 0);
    } else {
        spa_rectangle smallest{1, 1}, largest{largestSide, largestSide};
        spa_pod_builder_add(&builder, SPA_FORMAT_VIDEO_size,
                            SPA_POD_CHOICE_RANGE_Rectangle(&rectangle, &smallest, &largest), 0);
    }
    spa_fraction rate{uint32_t(framesPerSecond), 1};
    // A fixed rate when the maximum is 0; otherwise the range is 0/1 to max/1, for example 30
    // preferred within 0 to 1000 as the frame sink asks.
    if (maxFramesPerSecond == 0) {
        spa_pod_builder_add(&builder, SPA_FORMAT_VIDEO_framerate, SPA_POD_Fraction(&rate), 0);
    } else {
        spa_fraction slowest{0, 1}, fastest{uint32_t(maxFramesPerSecond), 1};
        spa_pod_builder_add(&builder, SPA_FORMAT_VIDEO_framerate,
                            SPA_POD_CHOICE_RANGE_Fraction(&rate, &slowest, &fastest), 0);
    }
    return static_cast<const spa_pod*>(spa_pod_builder_pop(&builder, &object));
}

const spa_pod* buildJpegFormat(spa_pod_builder& builder, VideoDimensions preferredSize,
                               int32_t framesPerSecond) {
    spa_rectangle size{uint32_t(preferredSize.width), uint32_t(preferredSize.height)};
    spa_rectangle smallest{1, 1}, largest{largestSide, largestSide};
    spa_fraction rate{uint32_t(framesPerSecond), 1}, slowest{0, 1}, fastest{1000, 1};
    // The same size and rate ranges as the raw format's open case, with the rate capped at 1000
    // fps.
    return static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType,
        SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype,
        SPA_POD_Id(SPA_MEDIA_SUBTYPE_mjpg), SPA_FORMAT_VIDEO_size,
        SPA_POD_CHOICE_RANGE_Rectangle(&size, &smallest, &largest), SPA_FORMAT_VIDEO_framerate,
        SPA_POD_CHOICE_RANGE_Fraction(&rate, &slowest, &fastest)));
}

const spa_pod* buildBuffers(spa_pod_builder& builder, const BufferRequest& request) {
    spa_pod_frame object;
    spa_pod_builder_push_object(&builder, &object, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers);
    // The count is always a range with a default (4 within 2 to 8 by default), and blocks is fixed
    // at 1. dataType is a flags choice, so the peer may pick any type whose bit is set.
    spa_pod_builder_add(&builder, SPA_PARAM_BUFFERS_buffers,
                        SPA_POD_CHOICE_RANGE_Int(request.count, request.minCount, request.maxCount),
                        SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1), SPA_PARAM_BUFFERS_dataType,
                        SPA_POD_CHOICE_FLAGS_Int(request.dataTypes), 0);
    // With minSize 0 the size is fixed. Otherwise size is the default within minSize to maxSize,
    // for example 8,294,400 within 8,294,400 to INT32_MAX for a 1920×1080 frame sink.
    if (request.minSize == 0)
        spa_pod_builder_add(&builder, SPA_PARAM_BUFFERS_size, SPA_POD_Int(request.size), 0);
    else
        spa_pod_builder_add(
            &builder, SPA_PARAM_BUFFERS_size,
            SPA_POD_CHOICE_RANGE_Int(request.size, request.minSize, request.maxSize), 0);
    // A stride is stated only when positive; otherwise the object leaves it out.
    if (request.stride > 0)
        spa_pod_builder_add(&builder, SPA_PARAM_BUFFERS_stride, SPA_POD_Int(request.stride), 0);
    return static_cast<const spa_pod*>(spa_pod_builder_pop(&builder, &object));
}

const spa_pod* buildHeaderMeta(spa_pod_builder& builder) {
    // The meta size is the whole spa_meta_header, the size readers pass when looking it up.
    return static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
        SPA_POD_Id(SPA_META_Header), SPA_PARAM_META_size,
        SPA_POD_Int(int32_t(sizeof(spa_meta_header)))));
}

} // namespace lmt

/*
 * Names the four pixel formats and looks them up by name, lays out the planes of a frame held in
 * one block, deep-copies a frame into bytes it owns, and converts a frame's top rows to BGRA with
 * libyuv. FrameCopy::of sizes every plane with planeBytes, copies each in turn and repoints the
 * copy's view at its own bytes, so the copy stays usable after the source buffer is gone.
 */
#include "tools/camera_viewer/FrameConverter.h"

#include <libyuv/convert_argb.h>
#include <libyuv/planar_functions.h>

#include <algorithm>
#include <cstring>

namespace lmt::viewer {

std::string pixelFormatName(PixelFormat format) {
    switch (format) {
    case PixelFormat::bgra:
        return "BGRA";
    case PixelFormat::bgrx:
        return "BGRx";
    case PixelFormat::i420:
        return "I420";
    case PixelFormat::yuy2:
        return "YUY2";
    }
    // Reached only for a value that is none of the four enumerators.
    return "?";
}

std::optional<PixelFormat> pixelFormatNamed(const std::string& name) {
    // Matching is exact and case-sensitive: "bgra" finds nothing, and "BGRx" with a lower-case x
    // is the only spelling of that format.
    for (auto format :
         {PixelFormat::bgra, PixelFormat::bgrx, PixelFormat::i420, PixelFormat::yuy2}) {
        if (pixelFormatName(format) == name)
            return format;
    }
    return std::nullopt;
}

FrameView FrameView::contiguous(PixelFormat format, VideoDimensions size, const uint8_t* data,
                                size_t stride) {
    FrameView view;
    view.format = format;
    view.size = size;
    view.planes[0] = data;
    view.strides[0] = stride;
    if (format == PixelFormat::i420) {
        // I420 chroma planes are half width and half height, rounded up: stride 1921 and height
        // 1081 give chroma stride 961 and 541 chroma rows; U starts after stride*height bytes of
        // Y, and V after U's chromaStride*chromaRows.
        size_t chromaStride = (stride + 1) / 2;
        size_t chromaRows = size_t(size.height + 1) / 2;
        view.strides[1] = view.strides[2] = chromaStride;
        view.planes[1] = data + stride * size_t(size.height);
        view.planes[2] = view.planes[1] + chromaStride * chromaRows;
    }
    return view;
}

size_t FrameView::planeBytes(int plane, int rows) const {
    // Chroma planes have half the rows, rounded up, so 5 rows of I420 need 3 chroma rows; packed
    // formats only use plane 0.
    int planeRows = plane == 0 ? rows : (rows + 1) / 2;
    return strides[size_t(plane)] * size_t(planeRows);
}

FrameCopy FrameCopy::of(const FrameView& frame) {
    FrameCopy copy;
    copy.view = frame;
    size_t total = 0;
    // The total is summed first so bytes is resized once; growing it while copying could move the
    // data and leave earlier plane pointers dangling.
    for (int plane = 0; plane < frame.planeCount(); ++plane)
        total += frame.planeBytes(plane, frame.size.height);
    copy.bytes.resize(total);
    size_t offset = 0;
    for (int plane = 0; plane < frame.planeCount(); ++plane) {
        size_t bytes = frame.planeBytes(plane, frame.size.height);
        std::memcpy(copy.bytes.data() + offset, frame.planes[size_t(plane)], bytes);
        // Repointing the view makes the copy independent of the source buffer.
        copy.view.planes[size_t(plane)] = copy.bytes.data() + offset;
        offset += bytes;
    }
    return copy;
}

void convertToBgra(const FrameView& frame, int rows, uint8_t* out, size_t outStride) {
    // Rows round up to even because each I420 chroma row covers two luma rows, then cap at the
    // height: 7 rows become 8, but 1081 rows of a 1081-high frame stay 1081.
    rows = std::min(frame.size.height, rows + (rows & 1));
    int width = frame.size.width;
    switch (frame.format) {
    case PixelFormat::bgra:
    case PixelFormat::bgrx:
        // libyuv's "ARGB" is B, G, R, A in memory: our BGRA.
        libyuv::ARGBCopy(frame.planes[0], int(frame.strides[0]), out, int(outStride), width, rows);
        break;
    case PixelFormat::i420:
        libyuv::I420ToARGB(frame.planes[0], int(frame.strides[0]), frame.planes[1],
                           int(frame.strides[1]), frame.planes[2], int(frame.strides[2]), out,
                           int(outStride), width, rows);
        break;
    case PixelFormat::yuy2:
        libyuv::YUY2ToARGB(frame.planes[0], int(frame.strides[0]), out, int(outStride), width,
                           rows);
        break;
    }
    // The copy carries BGRx's fourth byte over as it was, so it is set to 255 in every converted
    // row to make the output opaque.
    if (frame.format == PixelFormat::bgrx) { // its fourth byte is undefined
        for (int y = 0; y < rows; ++y) {
            uint8_t* row = out + size_t(y) * outStride;
            for (int x = 0; x < width; ++x)
                row[size_t(x) * 4 + 3] = 255;
        }
    }
}

} // namespace lmt::viewer

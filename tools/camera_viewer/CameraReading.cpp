/*
 * Measures frames from a camera node through a FrameReader whose handler is take(), run on the
 * client's loop thread. read() builds the reader with the four accepted formats, or just the one
 * asked for. waitForFrames() then checks the measures under the client's lock until a count, a
 * duration, termination or a failure ends the run. take() turns each frame into a FrameView with
 * viewOf(), which refuses short buffers, decodes the frame counter from the top strip and feeds
 * FrameStatistics. The accessors are read after read() has disconnected the reader.
 */
#include "tools/camera_viewer/CameraReading.h"

#include "tools/test_pattern/FrameCounterPattern.h"

#include <algorithm>
#include <array>

namespace lmt::viewer {

// The rate is printed as its fraction, not divided, so 30000/1001 stays 30000/1001.
std::string CameraReading::Format::text() const {
    return pixelFormatName(pixelFormat) + " " + std::to_string(size.width) + "x" +
           std::to_string(size.height) + " at " + std::to_string(rateNumerator) + "/" +
           std::to_string(rateDenominator) + " fps";
}

CameraReading::CameraReading(std::shared_ptr<tools::PipeWireClient> client, Settings settings)
    : client_(std::move(client)), settings_(std::move(settings)) {}

// Members are destroyed in reverse order of declaration, so without this reset reader_ would
// outlive statistics_ and every measure declared after it.
CameraReading::~CameraReading() {
    // First: no frame may find the measures gone.
    reader_.reset();
}

std::optional<FrameView> CameraReading::viewOf(const tools::FrameData& frame) const {
    VideoDimensions size = frame.format.size;
    PixelFormat pixelFormat = frame.format.format;
    // Only I420 that arrives with at least three planes is read plane by plane; every other case,
    // including I420 packed into one plane, is treated as one block and split below.
    int planes = pixelFormat == PixelFormat::i420 && frame.planeCount >= 3 ? 3 : 1;
    FrameView view;
    view.format = pixelFormat;
    view.size = size;
    std::array<size_t, 3> available{};
    for (int plane = 0; plane < planes; ++plane) {
        const tools::FrameData::Plane& data = frame.planes[size_t(plane)];
        if (!data.bytes)
            return std::nullopt;
        // Minimum bytes per row: a 640-pixel frame needs 640 for I420 luma and 320 for each chroma
        // plane (641 pixels give (641+1)/2 = 321), 1280 for YUY2 and 2560 for BGRA or BGRx.
        size_t width = pixelFormat == PixelFormat::i420
                           ? size_t(plane == 0 ? size.width : (size.width + 1) / 2)
                       : pixelFormat == PixelFormat::yuy2 ? size_t(size.width) * 2
                                                          : size_t(size.width) * 4;
        // A stride of zero means the producer gave none, so unpadded rows are assumed; a stride
        // below the row width would make rows overlap and is refused.
        size_t stride = data.stride > 0 ? size_t(data.stride) : width;
        if (stride < width)
            return std::nullopt;
        view.planes[size_t(plane)] = data.bytes;
        view.strides[size_t(plane)] = stride;
        available[size_t(plane)] = data.size;
    }
    if (planes == 1) {
        // A single block is split again by contiguous() into the planes its format has, all
        // starting from the first pointer and stride.
        view = FrameView::contiguous(pixelFormat, size, view.planes[0], view.strides[0]);
        size_t needed = 0;
        for (int plane = 0; plane < view.planeCount(); ++plane)
            needed += view.planeBytes(plane, size.height);
        // The one block must hold every plane together; if it does, each plane is credited exactly
        // its own size so the check below passes, otherwise plane 0 gets zero and the frame is
        // refused.
        available[0] = available[0] >= needed ? view.planeBytes(0, size.height) : 0;
        for (int plane = 1; plane < view.planeCount(); ++plane)
            available[size_t(plane)] = view.planeBytes(plane, size.height);
    }
    // Never read past what the producer filled: a short buffer is no frame.
    for (int plane = 0; plane < view.planeCount(); ++plane) {
        if (available[size_t(plane)] < view.planeBytes(plane, size.height))
            return std::nullopt;
    }
    return view;
}

void CameraReading::take(const tools::FrameData& frame) {
    // pts stays empty when the frame carried no header, so the statistics can tell a missing
    // timestamp from zero.
    std::optional<int64_t> pts;
    if (frame.hasHeader)
        pts = frame.pts;
    auto view = viewOf(frame);
    if (!view)
        return; // a short buffer is no frame
    VideoDimensions size = view->size;
    std::optional<uint32_t> counter;
    // The counter is only looked for in frames large enough for the pattern; its strip is
    // converted to BGRA into stripRows_, which is reused and resized to the current width on every
    // frame.
    if (tools::FrameCounterPattern::fits(size)) {
        int rows = tools::FrameCounterPattern::stripHeight(size);
        size_t stride = size_t(size.width) * 4;
        stripRows_.resize(stride * size_t(rows + 1));
        convertToBgra(*view, rows, stripRows_.data(), stride);
        counter = tools::FrameCounterPattern::decode(stripRows_.data(), size, stride);
    }
    // Tested before add() below, so this block runs only for the first frame that passed viewOf().
    if (statistics_.frames() == 0) {
        firstFrameAt_ = Clock::now();
        firstCounter_ = counter;
        if (settings_.keepFirstFrame)
            firstFrame_ = FrameCopy::of(*view);
    }
    lastCounter_ = counter;
    if (settings_.keepLastFrame)
        lastFrame_ = FrameCopy::of(*view);
    statistics_.add(frame.receivedNanoseconds, pts, counter);
    lastFrameAt_ = Clock::now();
}

CameraReading::Result CameraReading::read(uint64_t count, std::chrono::milliseconds duration,
                                          std::chrono::milliseconds timeout) {
    tools::FrameReader::Settings reader{
        .target = settings_.targetNode,
        .formats = {RawFormat::bgra, RawFormat::bgrx, RawFormat::i420, RawFormat::yuy2},
        .keepFrames = 0,
        .handler = [this](const tools::FrameData& frame) { take(frame); },
        .dontReconnect = true,
        .name = "camera-viewer"};
    // onlyFormat replaces the whole preference list rather than adding to it.
    if (settings_.onlyFormat)
        reader.formats = {*settings_.onlyFormat};
    reader_ = std::make_unique<tools::FrameReader>(client_, std::move(reader));
    // A reader that failed to link returns its own failure text when it has one.
    if (!reader_->connected())
        return {false, reader_->failure().value_or("cannot read the camera")};
    Result result;
    {
        // take() writes the measures under this same lock, so waitForFrames() sees them consistent
        // between its checks.
        tools::PipeWireClient::Lock lock(*client_);
        result = waitForFrames(count, duration, timeout);
    }
    // The results are read after this: no more frames may come.
    reader_->disconnect();
    return result;
}

CameraReading::Result CameraReading::waitForFrames(uint64_t count,
                                                   std::chrono::milliseconds duration,
                                                   std::chrono::milliseconds timeout) {
    // Until the first frame, the deadline is timeout from now; after it, the
    // run ends duration after the first frame, and frames must keep coming.
    auto startDeadline = Clock::now() + timeout;
    // Fixed at the first pass that sees a frame; a zero duration makes it the far future, so only
    // count, termination, a failure or a stall end the run.
    std::optional<Clock::time_point> end;
    for (;;) {
        if (client_->terminationRequested())
            return {true, {}};
        if (auto failure = reader_->failure())
            return {false, *failure};

        uint64_t frames = statistics_.frames();
        if (frames > 0 && !end)
            end = duration.count() > 0 ? firstFrameAt_ + duration : Clock::time_point::max();
        if (count > 0 && frames >= count)
            return {true, {}};
        auto now = Clock::now();
        if (end && now >= *end)
            return {true, {}};
        // Example: timeout 2 s, duration 10 s, first frame at t0. Before t0 the run fails 2 s
        // after the start; after t0 it ends ok at t0+10 s, or fails as stopped once 2 s pass with
        // no new frame.
        auto deadline = frames == 0 ? startDeadline : std::min(*end, lastFrameAt_ + timeout);
        if (now >= deadline) {
            if (frames == 0)
                return {false, reader_->format() ? "no frame came" : "the camera did not start"};
            return {false, "the frames stopped"};
        }
        // Every check above is repeated after each wake, so an early return from waitUntil() only
        // costs one more pass.
        client_->waitUntil(deadline);
    }
}

const FrameStatistics& CameraReading::statistics() const {
    return statistics_;
}

std::optional<CameraReading::Format> CameraReading::format() const {
    // Empty before read() has made a reader and as long as the reader has no format.
    auto format = reader_ ? reader_->format() : std::nullopt;
    if (!format)
        return std::nullopt;
    return Format{format->format, format->size, format->rateNumerator, format->rateDenominator};
}

const std::optional<FrameCopy>& CameraReading::firstFrame() const {
    return firstFrame_;
}

const std::optional<FrameCopy>& CameraReading::lastFrame() const {
    return lastFrame_;
}

std::optional<uint32_t> CameraReading::firstFrameCounter() const {
    return firstCounter_;
}

std::optional<uint32_t> CameraReading::lastFrameCounter() const {
    return lastCounter_;
}

} // namespace lmt::viewer

// camera-viewer: reads the camera the way a video application does and says
// what it saw: the format, frames and their rate, latency from the frames'
// host-clock stamps, and whether they were live (carrying the host
// application's frame counter) or fallback pictures. Saves PNG snapshots.
#include "tools/camera_viewer/CameraReading.h"
#include "tools/camera_viewer/PngWriter.h"
#include "tools/command_line/CommandLine.h"
#include "tools/pipewire_client/PipeWireClient.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using namespace lmt;
using namespace lmt::viewer;

// Usage errors exit with the command line's own status, kept apart from 1, which marks a failed
// run.
constexpr int usageError = tools::CommandLine::usageErrorStatus;
constexpr const char* seeHelp = " (see camera-viewer --help)";

constexpr const char* usage =
    "usage: camera-viewer [--camera NAME] [--format FORMAT] [--frames N] [--seconds T]\n"
    "                     [--snapshot FILE.png] [--first-snapshot FILE.png] [--timeout T]\n"
    "\n"
    "Reads a PipeWire camera like a video application and prints what it saw: the\n"
    "format, the frames and their rate, the latency from each frame's host-clock\n"
    "stamp, and how many frames carried the host application's frame counter\n"
    "(live frames) or not (fallback pictures, test card).\n"
    "\n"
    "  --camera NAME          the camera's name or node name (default \"Lumetra Skellar\")\n"
    "  --format FORMAT        read only BGRA, BGRx, I420 or YUY2 (default: any, BGRA first)\n"
    "  --frames N             stop after N frames\n"
    "  --seconds T            stop T seconds after the first frame (default 5 without --frames)\n"
    "  --snapshot FILE        save the last frame as a PNG\n"
    "  --first-snapshot FILE  save the first frame as a PNG\n"
    "  --timeout T            seconds to wait for the camera and for each frame (default 5)\n";

// Returns status so callers can write return fail(...).
int fail(int status, const std::string& message) {
    fprintf(stderr, "camera-viewer: %s\n", message.c_str());
    return status;
}

std::string counterText(std::optional<uint32_t> counter) {
    return counter ? "live, counter " + std::to_string(*counter) : "fallback (no frame counter)";
}

// False when no frame was kept or the PNG could not be written; only the second case prints an
// error. The whole frame height is converted into a tightly packed buffer, width*4 bytes per row.
bool saveSnapshot(const std::optional<FrameCopy>& frame, const std::string& path, const char* which,
                  std::optional<uint32_t> counter) {
    if (!frame)
        return false;
    VideoDimensions size = frame->view.size;
    size_t stride = size_t(size.width) * 4;
    std::vector<uint8_t> bgra(stride * size_t(size.height));
    convertToBgra(frame->view, size.height, bgra.data(), stride);
    std::string error;
    if (!writePng(path, bgra.data(), size, stride, error)) {
        fail(1, error);
        return false;
    }
    printf("snapshot: %s (%s frame, %s)\n", path.c_str(), which, counterText(counter).c_str());
    return true;
}

// The first and last counters are set by the first live frame, so they hold values whenever
// liveFrames is above zero.
void printSummary(const CameraReading& stream) {
    const FrameStatistics& stats = stream.statistics();
    if (auto format = stream.format())
        printf("format: %s\n", format->text().c_str());
    printf("frames: %llu in %.2f s, %.1f fps\n", static_cast<unsigned long long>(stats.frames()),
           stats.seconds(), stats.framesPerSecond());
    if (stats.stampedFrames() > 0)
        printf("latency: %.1f ms average, %.1f ms min, %.1f ms max (%llu stamped frames)\n",
               stats.averageLatencyMs(), stats.minLatencyMs(), stats.maxLatencyMs(),
               static_cast<unsigned long long>(stats.stampedFrames()));
    else
        printf("latency: unknown (no host-clock stamps)\n");
    if (stats.liveFrames() > 0)
        printf("live frames: %llu, counters %u to %u, %llu missing, %llu repeated\n",
               static_cast<unsigned long long>(stats.liveFrames()), *stats.firstCounter(),
               *stats.lastCounter(), static_cast<unsigned long long>(stats.missingCounters()),
               static_cast<unsigned long long>(stats.repeatedCounters()));
    else
        printf("live frames: 0\n");
    printf("fallback frames: %llu\n", static_cast<unsigned long long>(stats.otherFrames()));
    // The first and last frame lines only make sense once a frame came.
    if (stats.frames() > 0) {
        printf("first frame: %s\n", counterText(stream.firstFrameCounter()).c_str());
        printf("last frame: %s\n", counterText(stream.lastFrameCounter()).c_str());
    }
}

} // namespace

int main(int argc, char** argv) {
    // Skips the program name.
    std::vector<std::string> arguments(argv + 1, argv + argc);
    std::string error;
    int exitStatus = 0;
    auto line =
        tools::CommandLine::parseCommand(arguments,
                                         {{"--camera", true},
                                          {"--format", true},
                                          {"--frames", true},
                                          {"--seconds", true},
                                          {"--snapshot", true},
                                          {"--first-snapshot", true},
                                          {"--timeout", true}},
                                         {"camera-viewer", usage, seeHelp}, false, exitStatus);
    // parseCommand returns none both for --help (status 0) and for usage errors (status already
    // printed and set), so its status is returned as is.
    if (!line)
        return exitStatus;
    std::string camera = line->value("--camera").value_or("Lumetra Skellar");
    std::optional<PixelFormat> onlyFormat;
    if (auto name = line->value("--format")) {
        onlyFormat = pixelFormatNamed(*name);
        if (!onlyFormat)
            return fail(usageError,
                        "--format takes BGRA, BGRx, I420 or YUY2, not \"" + *name + "\"" + seeHelp);
    }
    auto frames = line->integer("--frames", 0, 1, 1LL << 40, error);
    // --seconds defaults to 5 only without --frames; with --frames it defaults to 0, no time
    // limit, so the count alone ends the read. --frames defaults to 0, no count limit.
    auto seconds = line->number("--seconds", line->has("--frames") ? 0 : 5, 0, 1e7, error);
    auto timeout = line->number("--timeout", 5, 0.1, 3600, error);
    // All three are parsed before this check and each failure overwrites error, so when several
    // fail the last one's message is shown.
    if (!frames || !seconds || !timeout)
        return fail(usageError, error + seeHelp);
    auto snapshot = line->value("--snapshot");
    auto firstSnapshot = line->value("--first-snapshot");

    std::shared_ptr<tools::PipeWireClient> client =
        tools::PipeWireClient::connect("camera-viewer", error, tools::TerminationSignals::wake);
    if (!client)
        return fail(1, error);
    // Seconds become milliseconds: --timeout 0.1 gives 100 ms. The same limit bounds the wait for
    // the camera and, in read(), each wait for a frame.
    auto waitLimit = std::chrono::milliseconds(long(*timeout * 1000));
    auto node = client->waitForNode(
        [&](const tools::NodeInfo& node) {
            // A camera matches by its description or its node name, and only among video sources.
            return node.mediaClass() == "Video/Source" &&
                   (node.description() == camera || node.name() == camera);
        },
        waitLimit);
    if (!node) {
        // A signal during the wait ends quietly with status 0 instead of reporting a missing
        // camera.
        if (client->terminationRequested())
            return 0;
        return fail(1, "no camera \"" + camera + "\" found");
    }
    printf("camera: %s (node %s)\n", node->description().c_str(), node->name().c_str());
    // Flushed so the camera line shows before the read's wait, even when stdout is a pipe or file.
    fflush(stdout);

    CameraReading stream(
        client, {node->name(), onlyFormat, firstSnapshot.has_value(), snapshot.has_value()});
    auto result =
        stream.read(uint64_t(*frames), std::chrono::milliseconds(long(*seconds * 1000)), waitLimit);
    // The summary and snapshots come before the result is checked, so a failed read still reports
    // what it saw.
    printSummary(stream);
    bool saved = true;
    if (firstSnapshot)
        saved = saveSnapshot(stream.firstFrame(), *firstSnapshot, "first",
                             stream.firstFrameCounter()) &&
                saved;
    if (snapshot)
        saved =
            saveSnapshot(stream.lastFrame(), *snapshot, "last", stream.lastFrameCounter()) && saved;
    if (!result.ok)
        return fail(1, result.error);
    // An ok read with no frames still ends as a failure.
    if (stream.statistics().frames() == 0)
        return fail(1, "no frame came");
    // Exits 1 when any asked-for snapshot was not saved.
    return saved ? 0 : 1;
}

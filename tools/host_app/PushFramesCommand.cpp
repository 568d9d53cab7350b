// vidpont push-frames: live BGRA frames into the camera's frame sink stream.
#include "platform/graphics/BitmapContext.h"
#include "platform/graphics/Image.h"
#include "tools/command_line/CommandLine.h"
#include "tools/host_app/CarriedExtension.h"
#include "tools/host_app/Command.h"
#include "tools/host_app/FileBytes.h"
#include "tools/host_app/PacedPusher.h"
#include "tools/pipewire_client/PipeWireClient.h"
#include "tools/test_pattern/FrameCounterPattern.h"

#include <chrono>
#include <cstdio>
#include <cstring>

namespace lmt::host {
namespace {

constexpr const char* usage =
    "usage: vidpont push-frames [--frames N] [--seconds T] [--rate FPS] [--image FILE]\n"
    "                           [--first-counter N] [--timeout T]\n"
    "\n"
    "Pushes live BGRA frames of the camera's stream size into its frame sink stream.\n"
    "Without --image, a moving test pattern whose top strip encodes each frame's\n"
    "counter (camera-viewer decodes it); with it, a JPEG or PNG picture scaled to\n"
    "fill the frame. Stops after N frames or T seconds, whichever comes first, or\n"
    "at Ctrl-C when neither is given.\n"
    "\n"
    "  --frames N         frames to push (0: no limit)\n"
    "  --seconds T        seconds to push for (0: no limit)\n"
    "  --rate FPS         frames per second, 1 to 240 (default 30)\n"
    "  --image FILE       push this picture instead of the test pattern\n"
    "  --first-counter N  the counter of the first frame (default 0)\n"
    "  --timeout T        seconds to wait for the camera's sink (default 5)\n";

constexpr const char* seeHelp = " (see vidpont push-frames --help)";
// 64 << 20 is 67,108,864 bytes, the largest image file readFileBytes will accept for --image.
constexpr size_t maxImageBytes = 64u << 20;

// The still picture, drawn once at the frame size: every buffer is a copy.
std::optional<std::vector<uint8_t>> loadStill(const std::string& file, VideoDimensions size,
                                              std::string& error) {
    // Reads the file and decodes it. It then draws it once into a zero-filled BGRA buffer with
    // rows of width * 4 bytes. For 1280x720 that buffer is 3,686,400 bytes. A failure to decode or
    // to make the bitmap context is reported with the same "not a JPEG or PNG image" message.
    auto bytes = readFileBytes(file, maxImageBytes, error);
    if (!bytes)
        return std::nullopt;
    auto image = Image::make(*bytes);
    // The product is computed in size_t, so large stream sizes do not overflow int arithmetic.
    std::vector<uint8_t> frame(size_t(size.width) * 4 * size_t(size.height));
    auto context = BitmapContext::make(frame.data(), size, size_t(size.width) * 4);
    if (!image || !context || !context->drawImage(*image)) {
        error = file + " is not a JPEG or PNG image";
        return std::nullopt;
    }
    return frame;
}

} // namespace

// Parses the options, loads the extension and prepares the optional still. It connects to PipeWire
// and waits for the frame sink node, then pushes paced frames in one push call. On success it
// prints how many frames went out and how long that took.
int runPushFrames(const std::vector<std::string>& arguments) {
    std::string error;
    int exitStatus = 0;
    auto line = tools::CommandLine::parseCommand(arguments,
                                                 {{"--frames", true},
                                                  {"--seconds", true},
                                                  {"--rate", true},
                                                  {"--image", true},
                                                  {"--first-counter", true},
                                                  {"--timeout", true}},
                                                 {"vidpont", usage, seeHelp}, false, exitStatus);
    if (!line)
        return exitStatus;
    auto frames = line->integer("--frames", 0, 0, 1LL << 40, error);
    auto seconds = line->number("--seconds", 0, 0, 1e7, error);
    auto rate = line->integer("--rate", 30, 1, 240, error);
    auto firstCounter = line->integer("--first-counter", 0, 0, UINT32_MAX, error);
    auto timeout = line->number("--timeout", 5, 0, 3600, error);
    if (!frames || !seconds || !rate || !firstCounter || !timeout)
        return fail(usageError, error + seeHelp);

    auto extension = CarriedExtension::load(error);
    if (!extension) {
        return fail(1, error);
    }
    VideoDimensions size = extension->streamSize;
    std::optional<std::vector<uint8_t>> still;
    // The still is drawn at the stream size before PipeWire is contacted. A bad file therefore
    // fails without any connection being made.
    if (auto file = line->value("--image")) {
        still = loadStill(*file, size, error);
        if (!still) {
            return fail(1, error);
        }
    }

    std::shared_ptr<tools::PipeWireClient> client =
        tools::PipeWireClient::connect("vidpont", error, tools::TerminationSignals::wake);
    if (!client) {
        return fail(1, error);
    }
    std::string sinkName = CarriedExtension::frameSinkNodeName();
    auto waitLimit = std::chrono::milliseconds(long(*timeout * 1000));
    // The wait ends when a node named sinkName appears. If it fails because a termination signal
    // arrived, the command exits with 0 rather than an error.
    if (!client->waitForNode([&](const tools::NodeInfo& node) { return node.name() == sinkName; },
                             waitLimit)) {
        if (client->terminationRequested())
            return 0;
        return fail(1, "no camera is running: its frame sink " + sinkName + " did not appear");
    }

    uint32_t first = uint32_t(*firstCounter);
    // Needs stride * height bytes: a stride of 5120 (1280 * 4) and a height of 720 give 3,686,400
    // bytes. It answers nullopt when the buffer is smaller. The test pattern counter is first +
    // sequence in uint32_t, so it wraps modulo 2^32.
    PacedPusher::Fill fill = [&](uint8_t* memory, size_t capacity, size_t stride,
                                 uint64_t sequence) -> std::optional<size_t> {
        size_t bytes = stride * size_t(size.height);
        if (bytes > capacity)
            return std::nullopt;
        if (still)
            std::memcpy(memory, still->data(), bytes);
        else
            tools::FrameCounterPattern::draw(first + uint32_t(sequence), memory, size, stride);
        return bytes;
    };
    PacedPusher pusher(client,
                       {.target = sinkName,
                        .format = RawFormat::bgra,
                        .size = size,
                        .framesPerSecond = int32_t(*rate),
                        .dontReconnect = true,
                        .name = "vidpont"},
                       std::move(fill));
    auto started = std::chrono::steady_clock::now();
    // Zero for --frames or --seconds means no limit on that measure. Seconds become milliseconds
    // by truncation, so 1.5 gives 1500 ms.
    auto result =
        pusher.push(uint64_t(*frames), std::chrono::milliseconds(long(*seconds * 1000)), waitLimit);
    double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (!result.ok) {
        // The failure message also reports how many frames had already gone out before the push
        // failed.
        return fail(1, result.error + " (after " + std::to_string(result.pushed) + " frames)");
    }
    printf("vidpont: pushed %llu frames into the frame sink in %.1f s\n",
           static_cast<unsigned long long>(result.pushed), elapsed);
    return 0;
}

} // namespace lmt::host

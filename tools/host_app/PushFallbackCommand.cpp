// vidpont push-fallback: one custom fallback picture into the camera's fallback
// frame sink stream. The extension keeps it (in its user defaults) and shows it
// whenever no live frames are due.
#include "platform/graphics/Image.h"
#include "tools/command_line/CommandLine.h"
#include "tools/host_app/CarriedExtension.h"
#include "tools/host_app/Command.h"
#include "tools/host_app/FileBytes.h"
#include "tools/host_app/SinkStream.h"
#include "tools/pipewire_client/PipeWireClient.h"

#include <chrono>
#include <cstring>

namespace lmt::host {
namespace {

constexpr const char* usage =
    "usage: vidpont push-fallback [--seconds T] [--timeout T] FILE.jpg\n"
    "\n"
    "Pushes a JPEG picture into the camera's fallback frame sink stream, as one\n"
    "buffer repeated a few times a second for T seconds so that the camera takes\n"
    "it, then exits. The camera then shows it, scaled to fill the frame, whenever\n"
    "no live frames arrive; it keeps it across restarts.\n"
    "\n"
    "  --seconds T   how long to keep offering the picture (default 1)\n"
    "  --timeout T   seconds to wait for the camera's sink (default 5)\n";

constexpr const char* seeHelp = " (see vidpont push-fallback --help)";
// The sink takes one JPEG per buffer of a few MiB at most.
constexpr size_t maxJpegBytes = 4u << 20;
// Pictures the sink would take as "clear the custom picture" are refused.
constexpr size_t minJpegBytes = 101;
constexpr int buffersPerSecond = 10;

bool startsLikeJpeg(const std::vector<uint8_t>& bytes) {
    return bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF;
}

} // namespace

int runPushFallback(const std::vector<std::string>& arguments) {
    std::string error;
    int exitStatus = 0;
    auto line =
        tools::CommandLine::parseCommand(arguments, {{"--seconds", true}, {"--timeout", true}},
                                         {"vidpont", usage, seeHelp}, true, exitStatus);
    if (!line)
        return exitStatus;
    if (line->positional().size() != 1)
        return fail(usageError, "give one JPEG file" + std::string(seeHelp));
    auto seconds = line->number("--seconds", 1, 0.1, 3600, error);
    auto timeout = line->number("--timeout", 5, 0, 3600, error);
    if (!seconds || !timeout)
        return fail(usageError, error + seeHelp);

    const std::string& file = line->positional().front();
    auto jpeg = readFileBytes(file, maxJpegBytes, error);
    if (!jpeg)
        return fail(1, error);
    if (!startsLikeJpeg(*jpeg) || jpeg->size() < minJpegBytes || !decodeImage(*jpeg))
        return fail(1, file + " is not a JPEG image");

    auto extension = CarriedExtension::load(error);
    if (!extension)
        return fail(1, error);
    auto client = tools::PipeWireClient::connect("vidpont", error);
    if (!client)
        return fail(1, error);
    std::string sinkName = CarriedExtension::fallbackSinkNodeName();
    auto waitLimit = std::chrono::milliseconds(long(*timeout * 1000));
    if (!client->waitForNode([&](const tools::NodeInfo& node) { return node.name() == sinkName; },
                             waitLimit)) {
        if (client->terminationRequested())
            return 0;
        return fail(1, "no camera is running: its fallback frame sink " + sinkName +
                           " did not appear");
    }

    SinkStream::Filler filler = [&](uint8_t* memory, size_t capacity, size_t, uint64_t) -> size_t {
        if (jpeg->size() > capacity)
            return 0;
        std::memcpy(memory, jpeg->data(), jpeg->size());
        return jpeg->size();
    };
    SinkStream stream(*client,
                      {sinkName, SinkStream::Payload::jpegImage, extension->streamSize,
                       buffersPerSecond, jpeg->size()},
                      std::move(filler));
    auto result = stream.push(0, std::chrono::milliseconds(long(*seconds * 1000)), waitLimit);
    if (!result.ok)
        return fail(1, result.error);
    if (result.pushed == 0 && !client->terminationRequested())
        return fail(1, "the fallback frame sink took no buffer");
    printf("vidpont: pushed %s (%zu bytes) into the fallback frame sink\n", file.c_str(),
           jpeg->size());
    return 0;
}

} // namespace lmt::host

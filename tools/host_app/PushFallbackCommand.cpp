// vidpont push-fallback: one custom fallback picture into the camera's fallback
// frame sink stream. The extension keeps it (in its user defaults) and shows it
// whenever no live frames are due; the command waits until it has.
#include "platform/foundation/Bundle.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/graphics/Image.h"
#include "platform/graphics/JpegDecoder.h"
#include "tools/command_line/CommandLine.h"
#include "tools/host_app/CarriedExtension.h"
#include "tools/host_app/Command.h"
#include "tools/host_app/FileBytes.h"
#include "tools/host_app/PacedPusher.h"
#include "tools/pipewire_client/PipeWireClient.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

namespace lmt::host {
namespace {

constexpr const char* usage =
    "usage: vidpont push-fallback [--timeout T] FILE.jpg\n"
    "\n"
    "Pushes a JPEG picture into the camera's fallback frame sink stream and waits\n"
    "until the camera has taken it (it keeps it in its settings). The camera\n"
    "then shows it, scaled to fill the frame, whenever no live frames arrive; it\n"
    "keeps it across restarts. Fails when the camera does not take it in time.\n"
    "\n"
    "  --timeout T   seconds to wait for the camera's sink, and again for the\n"
    "                camera to take the picture (default 5)\n";

constexpr const char* seeHelp = " (see vidpont push-fallback --help)";
// The sink takes one JPEG per buffer of a few MiB at most.
constexpr size_t maxJpegBytes = 4u << 20;
// Pictures the sink would take as "clear the custom picture" are refused.
constexpr size_t minJpegBytes = 101;
constexpr auto storedPollInterval = std::chrono::milliseconds(100);
constexpr auto reofferAfter = std::chrono::seconds(1);

// One line on what keeps the camera from showing the picture; empty when it
// can show it.
std::string whyNotShown(const std::string& file, const std::vector<uint8_t>& jpeg,
                        VideoDimensions streamSize) {
    if (!JpegDecoder::recognizes(jpeg))
        return file + " is not a JPEG image";
    if (jpeg.size() < minJpegBytes)
        return file + " is too short to be a picture (" + std::to_string(jpeg.size()) +
               " bytes; the camera takes " + std::to_string(minJpegBytes) + " and more)";
    auto stated = Image::readSize(jpeg);
    if (!stated)
        return "cannot decode the JPEG image " + file + ": its header is unreadable";
    auto image = Image::make(jpeg);
    if (stated->width > 0 && stated->height > 0 &&
        (!image || image->decodedPixelCount(streamSize) > Image::maxDecodedPixelCount))
        return file + ": a picture of " + std::to_string(stated->width) + "x" +
               std::to_string(stated->height) + " is too large for the camera (more than " +
               std::to_string(Image::maxDecodedPixelCount) + " pixels once decoded at " +
               std::to_string(streamSize.width) + "x" + std::to_string(streamSize.height) + ")";
    if (!image || !image->decode(streamSize))
        return "cannot decode the JPEG image " + file;
    return {};
}

// The picture the camera keeps for its stream size, as its user defaults hold
// it under this user's home.
class StoredPicture {
public:
    explicit StoredPicture(const CarriedExtension& extension)
        : key_("FallbackFrameData" + std::to_string(extension.streamSize.width) + "x" +
               std::to_string(extension.streamSize.height)) {
        if (auto bundle = Bundle::atPath(extension.bundlePath)) {
            if (auto identifier = bundle->bundleIdentifier())
                defaults_.emplace(*identifier, UserDefaults::isSandboxed(*bundle));
        }
    }
    bool holds(const std::vector<uint8_t>& picture) const {
        return defaults_ && defaults_->data(key_) == picture;
    }

private:
    std::string key_;
    std::optional<UserDefaults> defaults_;
};

std::string seconds(double value) {
    char text[32];
    snprintf(text, sizeof text, "%g s", value);
    return text;
}

} // namespace

int runPushFallback(const std::vector<std::string>& arguments) {
    std::string error;
    int exitStatus = 0;
    auto line = tools::CommandLine::parseCommand(arguments, {{"--timeout", true}},
                                                 {"vidpont", usage, seeHelp}, true, exitStatus);
    if (!line)
        return exitStatus;
    if (line->positional().size() != 1)
        return fail(usageError, "give one JPEG file" + std::string(seeHelp));
    auto timeout = line->number("--timeout", 5, 0, 3600, error);
    if (!timeout)
        return fail(usageError, error + seeHelp);

    const std::string& file = line->positional().front();
    auto jpeg = readFileBytes(file, maxJpegBytes, error);
    if (!jpeg)
        return fail(1, error);
    auto extension = CarriedExtension::load(error);
    if (!extension)
        return fail(1, error);
    if (std::string reason = whyNotShown(file, *jpeg, extension->streamSize); !reason.empty())
        return fail(1, reason);

    std::shared_ptr<tools::PipeWireClient> client =
        tools::PipeWireClient::connect("vidpont", error, tools::TerminationSignals::wake);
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

    PacedPusher::Fill fill = [&](uint8_t* memory, size_t capacity, size_t,
                                 uint64_t) -> std::optional<size_t> {
        if (jpeg->size() > capacity)
            return std::nullopt;
        std::memcpy(memory, jpeg->data(), jpeg->size());
        return jpeg->size();
    };
    StoredPicture stored(*extension);
    PacedPusher pusher(client,
                       {.target = sinkName,
                        .jpeg = true,
                        .size = extension->streamSize,
                        .framesPerSecond = 10,
                        .maxBytes = jpeg->size(),
                        .dontReconnect = true,
                        .name = "vidpont"},
                       std::move(fill));
    auto deadline = std::chrono::steady_clock::now() + waitLimit;
    // One buffer, then the stream stays connected while the camera takes it. A
    // buffer can be lost on its way (a link still settling): after a while
    // without the picture stored, it goes once more; the camera takes a picture
    // it already holds as nothing new.
    while (!stored.holds(*jpeg)) {
        if (std::chrono::steady_clock::now() >= deadline)
            return fail(1, "the camera did not take the picture within " + seconds(*timeout));
        auto result = pusher.push(1, std::chrono::milliseconds(0), waitLimit);
        if (!result.ok)
            return fail(1, result.error);
        if (client->terminationRequested())
            return 0;
        if (result.pushed == 0)
            return fail(1, "the fallback frame sink took no buffer");
        auto offerEnd = std::min(deadline, std::chrono::steady_clock::now() + reofferAfter);
        while (!stored.holds(*jpeg) && std::chrono::steady_clock::now() < offerEnd) {
            if (client->terminationRequested())
                return 0;
            std::this_thread::sleep_for(storedPollInterval);
        }
    }
    printf("vidpont: the camera took %s (%zu bytes) as its fallback picture\n", file.c_str(),
           jpeg->size());
    return 0;
}

} // namespace lmt::host

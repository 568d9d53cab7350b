/*
 * Implements the test harness and its fixtures: a log capture, solid-colour JPEGs and sample
 * buffers. The constructor installs the in-process notify center and removes stored custom
 * fallback frames. start() makes the camera service, sets it current, then builds the provider for
 * the expected size and starts it. Teardown and restart() disconnect clients newest first, drop
 * the provider and run the main loop for 20 ms. Output sends are read past a cursor into the
 * service's send list, so clearSends() hides earlier sends without removing them.
 */
#include "ExtensionHarness.h"

#include "platform/cmio/ExtensionProvider.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/media/SampleBuffer.h"
#include "platform/runloop/RunLoop.h"
#include "tests/support/ImageFixtures.h"

#include "tests/support/TemporaryFolder.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace lmt::test {
namespace {

// Each test process keeps its user defaults in a home of its own, made before
// any test runs and removed at exit.
struct PrivateHome {
    // setenv with overwrite 1 replaces any inherited HOME; folder is a member, so it is already
    // built when this body runs.
    PrivateHome() { setenv("HOME", folder.path().c_str(), 1); }
    TemporaryFolder folder{"lmt-home"};
} privateHome;

} // namespace

LogCapture::LogCapture() {
    // The lambda holds this, so the destructor clears the capture; appends take the same mutex as
    // every reader.
    SystemLog::setCapture([this](LogLevel, std::string_view line) {
        std::lock_guard lock(mutex_);
        lines_.emplace_back(line);
    });
}

LogCapture::~LogCapture() {
    SystemLog::clearCapture();
}

std::vector<std::string> LogCapture::lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
}

bool LogCapture::contains(const std::string& line) const {
    return count(line) > 0;
}

size_t LogCapture::count(const std::string& line) const {
    std::lock_guard lock(mutex_);
    // Counts exact whole-line matches only; a line that merely contains the text is not counted.
    return size_t(std::count(lines_.begin(), lines_.end(), line));
}

void LogCapture::clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
}

std::vector<uint8_t> makeJpeg(int width, int height, uint8_t red, uint8_t green, uint8_t blue) {
    // Sized in size_t, then filled three bytes per pixel in red, green, blue order before encoding
    // at quality 90.
    std::vector<uint8_t> rgb(size_t(width) * size_t(height) * 3);
    for (size_t i = 0; i < rgb.size(); i += 3) {
        rgb[i] = red;
        rgb[i + 1] = green;
        rgb[i + 2] = blue;
    }
    return test::encodeJpeg(rgb, width, height, 90);
}

std::shared_ptr<const SampleBuffer> makeLiveFrame(VideoDimensions size, uint8_t value) {
    auto pixels = PixelBuffer::make(size);
    std::memset(pixels->base(), value, pixels->dataSize());
    SampleTimingInfo timing{MediaTime::make(1, 30), MediaTime::make(12345, 1000),
                            MediaTime::invalid()};
    return SampleBuffer::make(pixels, VideoFormatDescription::make(pixelFormatBGRA, size), timing);
}

std::shared_ptr<const SampleBuffer> makeEncodedFrame(std::vector<uint8_t> bytes) {
    SampleTimingInfo timing{MediaTime::make(1, 30), HostClock::now(), MediaTime::invalid()};
    // Always labelled JPEG at 1920x1080, whatever the bytes hold.
    return SampleBuffer::make(DataBuffer::make(std::move(bytes)),
                              VideoFormatDescription::make(codecJPEG, {1920, 1080}), timing);
}

ExtensionHarness::ExtensionHarness() : notifyCenter(std::make_shared<InProcessNotifyCenter>()) {
    NotifyCenter::setDarwin(notifyCenter);
    // The private HOME lasts for the whole process, so without this a custom frame stored by an
    // earlier test would be loaded by this provider.
    UserDefaults::standard().removeObject("FallbackFrameData1920x1080");
    UserDefaults::standard().removeObject("FallbackFrameData1280x720");
}

ExtensionHarness::~ExtensionHarness() {
    // After the provider is dropped, running the main loop delivers queued main-queue work before
    // the current service and notify center are cleared.
    for (auto it = clients_.rbegin(); it != clients_.rend(); ++it)
        service->disconnectClient(*it);
    provider.reset();
    test::runMainLoopFor(std::chrono::milliseconds(20));
    CameraService::setCurrent(nullptr);
    NotifyCenter::setDarwin(nullptr);
}

void ExtensionHarness::start() {
    service = InProcessCameraService::make();
    CameraService::setCurrent(service);
    provider = ProviderSource::make(expectedSize);
    ExtensionProvider::startService(provider->provider());
}

void ExtensionHarness::restart() {
    for (auto it = clients_.rbegin(); it != clients_.rend(); ++it)
        service->disconnectClient(*it);
    clients_.clear();
    provider.reset();
    test::runMainLoopFor(std::chrono::milliseconds(20));
    // The cursor is reset because it indexes the new service's send list.
    sendsSeen_ = 0;
    start();
}

Client ExtensionHarness::connectClient(pid_t pid, std::optional<std::string> signingIdentifier) {
    Client client{Uuid::random(), pid, std::move(signingIdentifier)};
    service->connectClient(client);
    clients_.push_back(client);
    return client;
}

bool ExtensionHarness::startStream(const Uuid& stream, const Client& client) {
    return service->startStream(stream, client);
}

bool ExtensionHarness::stopStream(const Uuid& stream, const Client& client) {
    return service->stopStream(stream, client);
}

// Skips the first sendsSeen_ sends and keeps those on the output stream: if 5 were seen and there
// are now 8, of which 2 of the last 3 are on the output, those 2 are returned.
std::vector<InProcessCameraService::CapturedSend> ExtensionHarness::outputSends() const {
    auto all = service->sends();
    std::vector<InProcessCameraService::CapturedSend> result;
    for (size_t i = sendsSeen_; i < all.size(); ++i) {
        if (all[i].streamID == output)
            result.push_back(all[i]);
    }
    return result;
}

void ExtensionHarness::clearSends() {
    sendsSeen_ = service->sends().size();
}

bool ExtensionHarness::waitForOutputSends(size_t count, std::chrono::milliseconds timeout) {
    // count is measured from the last clearSends(), not from the service's first send.
    return test::runMainLoopUntil([&] { return outputSends().size() >= count; }, timeout);
}

void ExtensionHarness::onFrameDeliveryQueue(const std::function<void()>& work) {
    provider->deviceSource()->frameDeliveryTimerQueue()->sync(work);
}

std::shared_ptr<PixelBuffer> ExtensionHarness::fallbackFrameToDeliver() {
    std::shared_ptr<PixelBuffer> frame;
    // Every change asked for so far has passed the decoding queue, and so is
    // queued on the frame delivery queue before this.
    provider->deviceSource()->fallbackDecodingQueue()->sync([] {});
    onFrameDeliveryQueue([&] { frame = provider->deviceSource()->fallbackFrameToDeliver(); });
    return frame;
}

std::optional<std::vector<uint8_t>> ExtensionHarness::storedCustomFrame() const {
    // Only the 1920x1080 key is read, the size the harness expects.
    return UserDefaults::standard().data("FallbackFrameData1920x1080");
}

} // namespace lmt::test

// Runs the camera extension's object tree in this process, the way the program
// does, but on the in-process camera service and notify center, with the real
// frame delivery queue and timers. The test thread is the main thread: waits
// run the main run loop, so main-queue work and notifications are delivered.
//
// The test executable's folder is laid out as the extension's bundle
// (Contents/Info.plist with a 1920x1080 size and the "lumetra.vidpont" prefix,
// Contents/Resources/Fallback_1920x1080.jpg); HOME points at a private folder.
#pragma once

#include "lumetra_vidpont_avextension/DeviceSource.h"
#include "lumetra_vidpont_avextension/ModernPluginCommunication.h"
#include "lumetra_vidpont_avextension/ProviderSource.h"
#include "platform/cmio/InProcessCameraService.h"
#include "platform/foundation/SystemLog.h"
#include "platform/notify/InProcessNotifyCenter.h"
#include "tests/support/RunMainLoop.h"

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace lmt::test {

// Every line written to the system log while it lives.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    std::vector<std::string> lines() const;
    bool contains(const std::string& line) const;
    size_t count(const std::string& line) const;
    void clear();

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

// A solid-colour JPEG of the given size.
std::vector<uint8_t> makeJpeg(int width, int height, uint8_t red, uint8_t green, uint8_t blue);
// A BGRA frame of the expected size, filled with one colour.
std::shared_ptr<const SampleBuffer> makeLiveFrame(VideoDimensions size, uint8_t value);
// A sample buffer carrying encoded bytes, as the fallback sink receives them.
std::shared_ptr<const SampleBuffer> makeEncodedFrame(std::vector<uint8_t> bytes);

class ExtensionHarness {
public:
    ExtensionHarness();
    ~ExtensionHarness();

    // Builds the provider and starts it in the service (as the program does).
    void start();
    // Drops the provider and builds a new one, as a restart of the process would.
    void restart();

    Client connectClient(pid_t pid, std::optional<std::string> signingIdentifier = std::nullopt);
    bool startStream(const Uuid& stream, const Client& client);
    bool stopStream(const Uuid& stream, const Client& client);

    // Sends captured on the output stream since the last clearSends().
    std::vector<InProcessCameraService::CapturedSend> outputSends() const;
    void clearSends();
    // Waits (running the main loop) until the output has count more sends.
    bool waitForOutputSends(size_t count,
                            std::chrono::milliseconds timeout = std::chrono::milliseconds(3000));
    // Runs a block on the frame delivery queue and waits for it.
    void onFrameDeliveryQueue(const std::function<void()>& work);
    // The frame the output timer sends now (read on the frame delivery queue).
    std::shared_ptr<PixelBuffer> fallbackFrameToDeliver();

    // The stored custom image for 1920x1080, read from the defaults file.
    std::optional<std::vector<uint8_t>> storedCustomFrame() const;

    std::shared_ptr<InProcessCameraService> service;
    std::shared_ptr<InProcessNotifyCenter> notifyCenter;
    std::shared_ptr<ProviderSource> provider;
    LogCapture log;

    static constexpr VideoDimensions expectedSize{1920, 1080};
    static constexpr Uuid output = ExtensionCommunicationHelpers::frameDeliveryStreamIdentifier;
    static constexpr Uuid sink = ExtensionCommunicationHelpers::sinkStreamIdentifier;
    static constexpr Uuid fallbackSink =
        ExtensionCommunicationHelpers::fallbackFrameSinkStreamIdentifier;

private:
    std::vector<Client> clients_;
    size_t sendsSeen_ = 0;
};

} // namespace lmt::test

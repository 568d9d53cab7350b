// The one virtual camera: the platform device, its three streams (output,
// frame sink, fallback frame sink), the frame delivery queue with one timer per
// running stream role, and the fallback frames.
//
// Threads:
// - The camera service calls the device-property members and, through the
//   streams, startStreaming/stopStreaming on its queue, one call at a time. The
//   timer fields are touched only there.
// - frameDeliveryTimerQueue runs the three timers' handlers and every change of
//   the fallback frames and of the test-card flag, so a firing never sees half a
//   change. fallbackFrameToDeliver and customisedFallbackFrame are touched only
//   there (and during creation, before any timer exists).
// - fallbackDecodingQueue decodes new custom pictures, off the timers' queue,
//   and passes each change on to frameDeliveryTimerQueue in order.
// - The stream counts and the test-card flag are read by the handlers (on the
//   queue and on the service's completion thread) while starts, stops and the
//   queue write them, so they are atomics.
//
// The provider owns the device; the device holds its delegate weakly. A running
// timer's handler holds the device and its streams until the timer is cancelled.
#pragma once

#include "lumetra_vidpont_avextension/DeviceSourceDelegate.h"
#include "platform/cmio/Client.h"
#include "platform/cmio/ExtensionDeviceSource.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Uuid.h"
#include "platform/media/FormatDescription.h"
#include "platform/media/PixelBuffer.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lmt {

class DispatchQueue;
class DispatchTimer;
class ExtensionDevice;
class StreamSource;

struct StreamDescriptor {
    std::string localizedName;
    Uuid identifier;
};

class DeviceSource : public ExtensionDeviceSource,
                     public std::enable_shared_from_this<DeviceSource> {
public:
    struct Configuration {
        std::string localizedName;
        Uuid deviceIdentifier;
        StreamDescriptor frameDelivery;
        StreamDescriptor sink;
        StreamDescriptor fallbackFrameSink;
        VideoDimensions videoStreamSize;
        int64_t videoStreamFPS = 30;
        std::vector<uint8_t> fallbackFrameImageData;
        std::optional<std::vector<uint8_t>> customisedFallbackFrameImageData;
    };

    // Stops the process when the built-in image cannot be drawn, a format
    // description cannot be made, or the device refuses a stream.
    static std::shared_ptr<DeviceSource> make(Configuration configuration);
    DeviceSource() = delete;
    ~DeviceSource() override;

    std::shared_ptr<DeviceSourceDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<DeviceSourceDelegate> delegate) {
        delegate_ = std::move(delegate);
    }

    // ExtensionDeviceSource
    PropertyKeys availableProperties() override;
    DeviceProperties deviceProperties(const PropertyKeys& keys) override;
    bool setDeviceProperties(const DeviceProperties& properties) override;

    // For the provider; each returns at once and changes the frames on the queue.
    // A stored custom picture given at creation is decoded during creation.
    void updateCustomisedFallbackFrame(std::vector<uint8_t> imageData);
    void clearCustomisedFallbackFrame();
    void setAlwaysShowFallbackFrames(bool alwaysShow);

    // For the streams, on the camera service's queue.
    void startStreaming(const std::shared_ptr<StreamSource>& stream,
                        const std::optional<Client>& client);
    void stopStreaming(const std::shared_ptr<StreamSource>& stream);

    const std::shared_ptr<ExtensionDevice>& device() const { return device_; }
    const std::shared_ptr<StreamSource>& frameDeliverySource() const {
        return frameDeliverySource_;
    }
    const std::shared_ptr<StreamSource>& sinkSource() const { return sinkSource_; }
    const std::shared_ptr<StreamSource>& fallbackFrameSinkSource() const {
        return fallbackFrameSinkSource_;
    }
    const std::shared_ptr<const VideoFormatDescription>& videoDescription() const {
        return videoDescription_;
    }
    const std::shared_ptr<const VideoFormatDescription>& fallbackDescription() const {
        return fallbackDescription_;
    }
    int64_t videoStreamFPS() const { return videoStreamFPS_; }
    VideoDimensions videoStreamSize() const { return videoStreamSize_; }
    FourCharCode videoStreamPixelFormat() const { return videoStreamPixelFormat_; }
    const std::shared_ptr<DispatchQueue>& frameDeliveryTimerQueue() const {
        return frameDeliveryTimerQueue_;
    }
    const std::shared_ptr<DispatchQueue>& fallbackDecodingQueue() const {
        return fallbackDecodingQueue_;
    }

    int32_t frameDeliveryStreamCount() const { return frameDelivery_.count; }
    int32_t sinkStreamCount() const { return sink_.count; }
    int32_t fallbackSinkStreamCount() const { return fallbackSink_.count; }
    bool alwaysShowFallbackFrames() const { return alwaysShowFallbackFrames_; }
    // On the camera service's queue only.
    bool hasFallbackFrameDeliveryTimer() const { return hasTimer(frameDelivery_); }
    bool hasSinkDeliveryTimer() const { return hasTimer(sink_); }
    bool hasFallbackSinkDeliveryTimer() const { return hasTimer(fallbackSink_); }

    // The built-in picture, drawn at creation and never changed: any thread.
    const std::shared_ptr<PixelBuffer>& nonCustomisedFallbackFrame() const {
        return nonCustomisedFallbackFrame_;
    }
    // On frameDeliveryTimerQueue only.
    const std::shared_ptr<PixelBuffer>& fallbackFrameToDeliver() const {
        frameDeliveryTimerQueue_->assertCurrent();
        return fallbackFrameToDeliver_;
    }
    const std::shared_ptr<PixelBuffer>& customisedFallbackFrame() const {
        frameDeliveryTimerQueue_->assertCurrent();
        return customisedFallbackFrame_;
    }

private:
    explicit DeviceSource(const Configuration& configuration);
    void finishCreation(Configuration configuration);
    void chooseFallbackFrame();

    // A stream role's starts minus stops, and its timer while it runs.
    struct StreamRole {
        std::atomic<int32_t> count{0};
        std::shared_ptr<DispatchTimer> timer;
    };
    bool hasTimer(const StreamRole& role) const;
    void startRole(StreamRole& role, void (DeviceSourceDelegate::*noteCount)(int32_t),
                   void (DeviceSourceDelegate::*noteStarted)(), int64_t firingsPerSecond,
                   std::function<void()> eventHandler);
    void stopRole(StreamRole& role, void (DeviceSourceDelegate::*noteCount)(int32_t),
                  void (DeviceSourceDelegate::*noteStopped)());
    void startFrameDelivery();
    void stopFrameDelivery();
    void startSinkStream(const Client& client);
    void stopSinkStream();
    void startFallbackSinkStream(const Client& client);
    void stopFallbackSinkStream();

    std::shared_ptr<ExtensionDevice> device_;
    std::shared_ptr<StreamSource> frameDeliverySource_;
    std::shared_ptr<StreamSource> sinkSource_;
    std::shared_ptr<StreamSource> fallbackFrameSinkSource_;
    std::shared_ptr<const VideoFormatDescription> videoDescription_;
    std::shared_ptr<const VideoFormatDescription> fallbackDescription_;
    int64_t videoStreamFPS_;
    VideoDimensions videoStreamSize_;
    FourCharCode videoStreamPixelFormat_ = pixelFormatBGRA;
    std::weak_ptr<DeviceSourceDelegate> delegate_;

    StreamRole fallbackSink_;
    StreamRole sink_;
    StreamRole frameDelivery_;
    std::shared_ptr<DispatchQueue> frameDeliveryTimerQueue_;
    std::shared_ptr<DispatchQueue> fallbackDecodingQueue_;
    // Counts the custom-picture changes asked for; a decode that is no longer
    // the latest is skipped.
    std::atomic<uint64_t> latestFallbackChange_{0};

    std::shared_ptr<PixelBuffer> nonCustomisedFallbackFrame_;
    std::shared_ptr<PixelBuffer> customisedFallbackFrame_;
    std::shared_ptr<PixelBuffer> fallbackFrameToDeliver_;
    std::atomic<bool> alwaysShowFallbackFrames_{false};
};

} // namespace lmt

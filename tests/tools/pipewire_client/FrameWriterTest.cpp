// A driving writer's one push, offered again, reaches a reader once; a
// reader of the client's own reads it, in a private session.

#include "tools/pipewire_client/FrameWriter.h"
#include "tests/support/PrivateMediaSession.h"
#include "tools/pipewire_client/FrameReader.h"

#include <gtest/gtest.h>
#include <thread>

namespace lmt::tools {
namespace {
using namespace std::chrono_literals;

constexpr VideoDimensions cameraSize{64, 48};
const std::string cameraNode = "lmt-test-camera";

// A writer that pushes once: its one graph cycle may run before the reader's
// node does, and the buffer then waits in the link until offered again. A
// buffer the reader took is not offered again: it arrives once.
TEST(FrameWriterTest, OfferingAgainNeverHandsOverAFrameTwice) {
    test::PrivateMediaSession session;
    ASSERT_TRUE(session.started()) << session.error();
    FrameWriter camera({.target = cameraNode, .asCamera = true, .size = cameraSize});
    FrameReader reader({.target = cameraNode, .size = cameraSize});
    ASSERT_TRUE(camera.waitUntilStreaming(5s)) << camera.failure().value_or("not streaming");
    std::vector<uint8_t> frame(size_t(cameraSize.width) * 4 * size_t(cameraSize.height), 7);
    ASSERT_TRUE(camera.push(frame, 70, 7));
    for (int attempt = 0; attempt < 100 && reader.receivedCount() == 0; ++attempt) {
        camera.offerAgain();
        reader.waitForFrames(1, 20ms);
    }
    ASSERT_EQ(reader.receivedCount(), 1u);
    for (int again = 0; again < 10; ++again) {
        camera.offerAgain();
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(reader.receivedCount(), 1u) << "a frame taken is not offered again";
    ReceivedFrame received = reader.frames().back();
    EXPECT_EQ(received.sequence, 7u);
    EXPECT_EQ(received.pts, 70);
    EXPECT_EQ(received.bytes.front(), 7);
}

} // namespace
} // namespace lmt::tools

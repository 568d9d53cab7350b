// A reader demands its formats: against a camera of the test's own (a writer
// publishing a Video/Source node), frames of the format and size asked for
// come through, and a format a link sets that was not asked for is refused
// and reported, with no frame taken.

#include "tools/pipewire_client/FrameReader.h"
#include "tests/support/PrivateMediaSession.h"
#include "tools/pipewire_client/FrameWriter.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>

namespace lmt::tools {
namespace {
using namespace std::chrono_literals;

constexpr VideoDimensions cameraSize{64, 48};
const std::string cameraNode = "lmt-test-camera";

class FrameReaderTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { session = new test::PrivateMediaSession(); }
    static void TearDownTestSuite() {
        delete session;
        session = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(session->started()) << session->error();
        camera = std::make_unique<FrameWriter>(
            FrameWriter::Settings{.target = cameraNode, .asCamera = true, .size = cameraSize});
        ASSERT_TRUE(camera->connected()) << camera->failure().value_or("");
        pusher = std::thread([this] {
            std::vector<uint8_t> frame(size_t(cameraSize.width) * 4 * size_t(cameraSize.height),
                                       0x5A);
            for (uint64_t sequence = 0; pushing; ++sequence) {
                camera->push(frame, int64_t(sequence), sequence);
                std::this_thread::sleep_for(10ms);
            }
        });
    }
    void TearDown() override {
        pushing = false;
        if (pusher.joinable())
            pusher.join();
        camera.reset();
    }

    static test::PrivateMediaSession* session;
    std::unique_ptr<FrameWriter> camera;
    std::atomic<bool> pushing{true};
    std::thread pusher;
};

test::PrivateMediaSession* FrameReaderTest::session = nullptr;

TEST_F(FrameReaderTest, FramesOfTheFormatAndSizeAskedForArriveWhole) {
    FrameReader reader({.target = cameraNode, .formats = {RawFormat::bgrx}, .size = cameraSize});
    ASSERT_TRUE(reader.waitForFrames(3, 5s)) << reader.failure().value_or("no frames");
    EXPECT_FALSE(reader.failure());
    auto format = reader.format();
    ASSERT_TRUE(format);
    EXPECT_EQ(format->format, RawFormat::bgrx);
    EXPECT_EQ(format->size, cameraSize);
    ReceivedFrame frame = reader.frames().back();
    ASSERT_EQ(frame.bytes.size(), size_t(cameraSize.width) * 4 * size_t(cameraSize.height));
    EXPECT_EQ(frame.bytes.front(), 0x5A);
    EXPECT_EQ(frame.bytes.back(), 0x5A);
    EXPECT_TRUE(frame.hasHeader);
    EXPECT_EQ(uint64_t(frame.pts), frame.sequence) << "the writer's stamp";
}

// Once the camera streams in its format, a later link gets that format
// whatever the new reader offered: the reader must refuse it.
TEST_F(FrameReaderTest, AFormatNotAskedForIsRefusedAndReported) {
    FrameReader first({.target = cameraNode, .formats = {RawFormat::bgrx}, .size = cameraSize});
    ASSERT_TRUE(first.waitForFrames(1, 5s)) << first.failure().value_or("no frames");
    struct Case {
        const char* name;
        std::vector<RawFormat> formats;
        VideoDimensions size;
    } cases[] = {{"another format", {RawFormat::i420}, cameraSize},
                 {"another size", {RawFormat::bgrx}, {32, 24}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FrameReader reader({.target = cameraNode, .formats = c.formats, .size = c.size});
        EXPECT_FALSE(reader.waitForFrames(1, 5s));
        auto failure = reader.failure();
        ASSERT_TRUE(failure);
        EXPECT_NE(failure->find("not negotiated"), std::string::npos) << *failure;
        EXPECT_EQ(reader.receivedCount(), 0u);
        EXPECT_FALSE(reader.format());
    }
    EXPECT_FALSE(first.failure()) << "the first reader reads on";
    size_t before = first.receivedCount();
    EXPECT_TRUE(first.waitForFrames(before + 2, 5s));
}

} // namespace
} // namespace lmt::tools

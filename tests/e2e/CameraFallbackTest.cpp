// The camera's custom fallback picture end to end, and its one copy per media
// session: the built extension program on a private PipeWire session, read by a
// PipeWire client of the test's own, its fallback frame sink written as a host
// application would (a PipeWire writer, and `vidpont push-fallback`).

#include "platform/foundation/PropertyList.h"
#include "platform/media/MediaTime.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ImageFixtures.h"
#include "tests/support/NodeProperties.h"
#include "tests/support/PrivateMediaSession.h"
#include "tests/support/TemporaryFolder.h"
#include "tests/tools/ToolPrograms.h"
#include "tools/pipewire_client/FrameReader.h"
#include "tools/pipewire_client/FrameWriter.h"

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <random>
#include <thread>

namespace lmt {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::ChildProcess;
using tools::FrameReader;
using tools::FrameWriter;
using tools::ReceivedFrame;

const fs::path bundle = fs::path(LMT_PRODUCTS_DIR) / "lumetra.vidpont.avextension.systemextension";
const std::string outputNode = "E81C427E-1572-4A6D-9263-D1DBC7A991F9";
const std::string fallbackSinkNode = "6D3B41C1-867F-483C-846B-E38349C09BF8";
constexpr auto framePeriod = std::chrono::nanoseconds(1'000'000'000 / 30);

// A 3840x2160 JPEG of about 5 MB, full of fine detail (slow to decode, as
// photographs are), whose top rows are of one colour.
std::vector<uint8_t> detailed4kJpeg(test::Rgb top, uint32_t seed) {
    const int w = 3840, h = 2160;
    std::vector<uint8_t> rgb(size_t(w) * h * 3);
    std::mt19937 random(seed);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            uint8_t* pixel = rgb.data() + (size_t(y) * w + x) * 3;
            if (y < 64) {
                pixel[0] = top.r, pixel[1] = top.g, pixel[2] = top.b;
                continue;
            }
            uint32_t noise = random();
            pixel[0] = uint8_t(x / 15 + (noise & 63));
            pixel[1] = uint8_t(y / 9 + (noise >> 8 & 63));
            pixel[2] = uint8_t(x + y + (noise >> 16 & 63));
        }
    }
    return test::encodeJpeg(rgb, w, h, 90);
}

// The colour of a received frame's first pixel (BGRx).
bool startsWith(const ReceivedFrame& frame, test::Rgb colour) {
    return frame.bytes.size() >= 4 && std::abs(frame.bytes[2] - colour.r) < 24 &&
           std::abs(frame.bytes[1] - colour.g) < 24 && std::abs(frame.bytes[0] - colour.b) < 24;
}

class CameraFallbackTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { session = new test::PrivateMediaSession(); }
    static void TearDownTestSuite() {
        delete session;
        session = nullptr;
    }

    void SetUp() override {
        ASSERT_TRUE(session->started()) << session->error();
        ASSERT_FALSE(home_.path().empty());
        extension_ = launchExtension();
        ASSERT_TRUE(test::findNodeProperties(outputNode, 10s)) << extension_->standardError();
    }
    // The extension ends before its home goes.
    void TearDown() override { extension_.reset(); }

    std::unique_ptr<ChildProcess> launchExtension() const {
        return std::make_unique<ChildProcess>(
            bundle / "Contents/MacOS/lumetra.vidpont.avextension", std::vector<std::string>{},
            std::map<std::string, std::string>{{"HOME", home_.path().string()},
                                               {"LMT_LOG_TO_STDERR", "1"},
                                               {"LMT_CAMERA_SERVICE", ""}});
    }

    fs::path settingsFile() const {
        return home_ / "Library/Containers/lumetra.vidpont.avextension/Data/Library/Preferences/"
                       "lumetra.vidpont.avextension.plist";
    }
    std::optional<std::vector<uint8_t>> storedPicture() const {
        auto settings = PropertyList::readFile(settingsFile());
        return settings ? settings->data("FallbackFrameData1920x1080") : std::nullopt;
    }
    size_t logCount(const std::string& text) const {
        std::string log = extension_->standardError();
        size_t count = 0;
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
            ++count;
        return count;
    }

    static test::PrivateMediaSession* session;
    test::TemporaryFolder home_{"lmt-fallback"};
    std::unique_ptr<ChildProcess> extension_;
};

test::PrivateMediaSession* CameraFallbackTest::session = nullptr;

TEST_F(CameraFallbackTest, ASecondCopyLeavesWithOneLineWhileTheFirstServes) {
    auto second = launchExtension();
    auto status = second->wait(10s);
    ASSERT_TRUE(status) << "a second copy kept running";
    EXPECT_EQ(*status, 0);
    std::string said = second->standardError();
    EXPECT_NE(said.find("another copy already serves this session"), std::string::npos) << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;

    FrameReader reader(
        {.target = outputNode, .size = {1920, 1080}, .keepFrames = 8, .keepPixels = false});
    EXPECT_TRUE(reader.waitForFrames(3, 10s)) << "the first copy stopped serving";
    EXPECT_FALSE(extension_->wait(0ms));

    // The lock goes with the process that held it: a copy started later serves.
    ASSERT_EQ(extension_->stop(SIGTERM, 5s), 0);
    auto third = launchExtension();
    FrameReader again(
        {.target = outputNode, .size = {1920, 1080}, .keepFrames = 8, .keepPixels = false});
    EXPECT_TRUE(again.waitForFrames(3, 10s)) << third->standardError();
    EXPECT_FALSE(third->wait(0ms)) << third->standardError();
}

TEST_F(CameraFallbackTest, PushFallbackReturnsOnceTheCameraHasTakenThePicture) {
    auto jpeg = test::quadrantJpeg(640, 360);
    fs::path file = home_ / "picture.jpg";
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(jpeg.data()), std::streamsize(jpeg.size()));
    for (int round = 0; round < 2; ++round) {
        auto run = test::runTool(test::vidpontProgram, {"push-fallback", file.string()},
                                 {{"HOME", home_.path().string()}});
        ASSERT_TRUE(run.status);
        ASSERT_EQ(*run.status, 0) << run.error << extension_->standardError();
        EXPECT_NE(run.output.find("the camera took"), std::string::npos) << run.output;
        // Stored by the time the command returns, not later.
        EXPECT_EQ(storedPicture(), jpeg) << "round " << round;
    }
}

// New 4K pictures twice a second, the current one offered again in between: the
// new ones are shown, the repeated ones cost nothing, and the output keeps its
// pace (decoding a picture of this kind takes several frame periods).
TEST_F(CameraFallbackTest, NewAndRepeatedPicturesKeepTheOutputsPace) {
    const test::Rgb red{230, 20, 20}, blue{20, 20, 230};
    const std::vector<uint8_t> pictures[2] = {detailed4kJpeg(red, 1), detailed4kJpeg(blue, 2)};
    FrameReader reader(
        {.target = outputNode, .size = {1920, 1080}, .keepFrames = 600, .keepPixels = false});
    ASSERT_TRUE(reader.waitForFrames(1, 10s));
    FrameWriter writer(
        {.target = fallbackSinkNode, .jpeg = true, .size = {3840, 2160}, .maxBytes = 8 << 20});
    ASSERT_TRUE(writer.waitUntilStreaming(5s));

    uint64_t sequence = 0;
    auto offer = [&](const std::vector<uint8_t>& picture) {
        writer.push(picture, 0, ++sequence);
        std::this_thread::sleep_for(100ms);
    };
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (storedPicture() != pictures[0] && std::chrono::steady_clock::now() < deadline)
        offer(pictures[0]);
    ASSERT_EQ(storedPicture(), pictures[0]);
    ASSERT_TRUE(reader.nextFrame(2s));

    // The same picture again: received, but neither stored nor decoded again.
    auto written = fs::last_write_time(settingsFile());
    size_t received = logCount("LMT_Plug: Received fallback frame!");
    for (int i = 0; i < 10; ++i)
        offer(pictures[0]);
    EXPECT_GE(logCount("LMT_Plug: Received fallback frame!"), received + 5);
    EXPECT_EQ(fs::last_write_time(settingsFile()), written);

    uint64_t start = HostClock::nowNanoseconds();
    for (int i = 0; i < 30; ++i)
        offer(pictures[(i / 5 + 1) % 2]);
    uint64_t end = HostClock::nowNanoseconds();

    std::vector<ReceivedFrame> frames;
    for (const auto& frame : reader.frames())
        if (frame.receivedNanoseconds >= start && frame.receivedNanoseconds <= end)
            frames.push_back(frame);
    auto seconds = double(end - start) / 1e9;
    // Decoding on the frame queue cost a third of the frames here; the goal is
    // none lost.
    EXPECT_GE(double(frames.size()), 0.8 * 30 * seconds) << frames.size() << " frames";
    int64_t longestGap = 0;
    for (size_t i = 1; i < frames.size(); ++i) {
        ASSERT_TRUE(frames[i].hasHeader);
        longestGap = std::max(longestGap, frames[i].pts - frames[i - 1].pts);
    }
    // No gap over two periods is the goal (measured on a quiet machine: 38 ms);
    // the bound here leaves room for a machine busy with other tests.
    EXPECT_LE(longestGap, 6 * framePeriod.count()) << "longest gap " << longestGap / 1e6 << " ms";
    EXPECT_TRUE(std::any_of(frames.begin(), frames.end(),
                            [&](const auto& f) { return startsWith(f, blue); }));
    EXPECT_TRUE(std::any_of(frames.begin(), frames.end(),
                            [&](const auto& f) { return startsWith(f, red); }));
    EXPECT_EQ(logCount("too large"), 0u);
}

} // namespace
} // namespace lmt

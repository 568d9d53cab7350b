// The camera end to end: the camera extension on a private PipeWire, the host
// application pushing its test pattern into the frame sink, and the camera
// viewer reading the camera like a video application.

#include "tests/support/ChildProcess.h"
#include "tests/support/PrivateMediaSession.h"
#include "tests/support/TemporaryFolder.h"
#include "tests/tools/ToolPrograms.h"

#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <regex>
#include <unistd.h>

namespace lmt {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::ChildProcess;
using test::runTool;

const fs::path carriedExtension =
    fs::path(LMT_PRODUCTS_DIR) /
    "Lumetra Skellar.app/Contents/Library/SystemExtensions/"
    "lumetra.vidpont.avextension.systemextension/Contents/MacOS/lumetra.vidpont.avextension";

long long reported(const std::string& report, const std::string& pattern) {
    std::smatch match;
    if (!std::regex_search(report, match, std::regex(pattern)))
        return -1;
    return std::stoll(match[1]);
}

double averageLatencyMs(const std::string& report) {
    std::smatch match;
    if (!std::regex_search(report, match, std::regex("latency: ([0-9.]+) ms average")))
        return -1;
    return std::stod(match[1]);
}

class CameraToolsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        session_ = new test::PrivateMediaSession();
        home_ = new test::TemporaryFolder("lmt-camera-home");
        if (session_->started())
            extension_ = new ChildProcess(carriedExtension, {}, {{"HOME", home_->path().string()}});
    }
    static void TearDownTestSuite() {
        if (extension_)
            extension_->stop(SIGTERM, 5s);
        delete extension_;
        extension_ = nullptr;
        delete session_;
        session_ = nullptr;
        delete home_;
        home_ = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(session_->started()) << session_->error(); }

    static test::PrivateMediaSession* session_;
    static ChildProcess* extension_;
    static test::TemporaryFolder* home_;
};

test::PrivateMediaSession* CameraToolsTest::session_ = nullptr;
ChildProcess* CameraToolsTest::extension_ = nullptr;
test::TemporaryFolder* CameraToolsTest::home_ = nullptr;

TEST_F(CameraToolsTest, ThePushedTestPatternReachesAVideoApplicationWithItsCounters) {
    // Before the host application sends anything: the fallback picture, sent
    // at the camera's rate and stamped on the host clock.
    auto before = runTool(test::cameraViewerProgram, {"--frames", "15", "--timeout", "10"});
    ASSERT_TRUE(before.status);
    ASSERT_EQ(*before.status, 0) << before.output << before.error << extension_->standardError();
    EXPECT_NE(before.output.find("format: BGRA 1920x1080 at 30/1 fps"), std::string::npos)
        << before.output;
    EXPECT_EQ(reported(before.output, "live frames: (\\d+)"), 0) << before.output;
    double fallbackLatency = averageLatencyMs(before.output);
    EXPECT_GE(fallbackLatency, 0.0) << before.output;
    EXPECT_LT(fallbackLatency, 1000.0) << before.output;

    ChildProcess push(test::vidpontProgram,
                      {"push-frames", "--first-counter", "1000", "--seconds", "60"});
    auto during = runTool(test::cameraViewerProgram, {"--seconds", "2"});
    ASSERT_TRUE(during.status);
    ASSERT_EQ(*during.status, 0) << during.output << during.error << push.standardError();
    // The first frames may still be the fallback picture while the extension
    // takes up the new sink; from then on every frame is live.
    EXPECT_NE(during.output.find("last frame: live"), std::string::npos) << during.output;
    EXPECT_GE(reported(during.output, "live frames: (\\d+)"), 20) << during.output;
    EXPECT_GE(reported(during.output, "counters (\\d+) to"), 1000) << during.output;
    double liveLatency = averageLatencyMs(during.output);
    EXPECT_GE(liveLatency, 0.0) << during.output;
    EXPECT_LT(liveLatency, 1000.0) << during.output;

    auto pushed = push.stop(SIGTERM, 5s);
    ASSERT_TRUE(pushed);
    EXPECT_EQ(*pushed, 0) << push.standardError();
}

} // namespace
} // namespace lmt

// A real browser reads the camera, as users will: Chromium, headless, opens it
// through xdg-desktop-portal's Camera interface on a private media session, and
// a page draws its frames into a canvas and posts them back (PageServer). The
// services, the extension and the browser are started once for the suite; the
// tests read the page's reports in turn.

#include "platform/graphics/Image.h"
#include "tests/e2e/DesktopPortal.h"
#include "tests/e2e/PageServer.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/NodeProperties.h"
#include "tests/support/PrivateMediaSession.h"
#include "tests/support/TemporaryFolder.h"
#include "tests/tools/ToolPrograms.h"
#include "tools/test_pattern/FrameCounterPattern.h"

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>

namespace lmt {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::ChildProcess;

constexpr int32_t width = 1920, height = 1080;
const fs::path bundle = fs::path(LMT_PRODUCTS_DIR) / "lumetra.vidpont.avextension.systemextension";
const std::string outputNode = "E81C427E-1572-4A6D-9263-D1DBC7A991F9";
const std::string chromiumProgram = "/usr/bin/chromium";

std::vector<uint8_t> readFile(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// The mean difference per colour byte between two pictures of the same size,
// over a grid of pixels. Chromium reads the camera in I420, so the picture
// has been through a colour conversion and chroma subsampling and back.
double meanDifference(const Bitmap& frame, const Bitmap& picture) {
    double total = 0;
    size_t samples = 0;
    for (int32_t y = 3; y < picture.height(); y += 17) {
        for (int32_t x = 5; x < picture.width(); x += 23) {
            const uint8_t* got = frame.pixels() + size_t(y) * frame.bytesPerRow() + size_t(x) * 4;
            const uint8_t* want =
                picture.pixels() + size_t(y) * picture.bytesPerRow() + size_t(x) * 4;
            for (int c = 0; c < 3; ++c)
                total += std::abs(int(got[c]) - int(want[c]));
            samples += 3;
        }
    }
    return total / double(samples);
}

// Close to the picture, as a picture is after a trip through I420.
bool looksLike(const Bitmap& frame, const Bitmap& picture, double* difference = nullptr) {
    if (frame.width() != picture.width() || frame.height() != picture.height())
        return false;
    double mean = meanDifference(frame, picture);
    if (difference)
        *difference = mean;
    return mean < 4.0;
}

std::optional<uint32_t> liveCounter(const Bitmap& frame) {
    return tools::FrameCounterPattern::decode(frame.pixels(), {frame.width(), frame.height()},
                                              frame.bytesPerRow());
}

class BrowserCameraTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { services = new Services(); }
    static void TearDownTestSuite() {
        delete services;
        services = nullptr;
    }
    void SetUp() override {
        ASSERT_EQ(services->error, "") << services->logs();
        // Each case judges frames drawn from its own start on.
        while (services->server->nextPost(0ms)) {
        }
    }

    // Everything the browser needs, started in order and stopped in reverse.
    struct Services {
        Services() { error = start(); }
        ~Services() {
            if (chromium)
                chromium->stop(SIGTERM, 10s);
            chromium.reset();
            server.reset();
            if (extension)
                extension->stop(SIGTERM, 5s);
            extension.reset();
            portal.reset();
            session.reset();
        }
        std::string start() {
            session = std::make_unique<test::PrivateMediaSession>();
            if (!session->started())
                return session->error();
            portal = std::make_unique<test::DesktopPortal>();
            if (!portal->error().empty())
                return portal->error();
            extension = std::make_unique<ChildProcess>(
                bundle / "Contents/MacOS/lumetra.vidpont.avextension", std::vector<std::string>{},
                std::map<std::string, std::string>{{"HOME", (home / "extension").string()},
                                                   {"LMT_LOG_TO_STDERR", "1"},
                                                   {"LMT_CAMERA_SERVICE", ""}});
            if (!test::findNodeProperties(outputNode, 15s))
                return "the camera did not appear";
            auto page = readFile(fs::path(LMT_SOURCE_DIR) / "tests/e2e/BrowserCameraPage.html");
            server = std::make_unique<test::PageServer>(std::string(page.begin(), page.end()));
            if (server->port() == 0)
                return "no port for the page";
            if (!fs::exists(chromiumProgram))
                return chromiumProgram + " is missing (scripts/bootstrap installs it)";
            // The flags keep Chromium off the network (this machine has none)
            // and let the page have the camera without a prompt.
            chromium = std::make_unique<ChildProcess>(
                chromiumProgram,
                std::vector<std::string>{
                    "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic",
                    "--no-first-run", "--disable-background-networking",
                    "--disable-component-update", "--disable-sync",
                    "--user-data-dir=" + (home / "chromium").string(),
                    "--use-fake-ui-for-media-stream", "--enable-features=WebRtcPipeWireCamera",
                    "--autoplay-policy=no-user-gesture-required", server->url()},
                std::map<std::string, std::string>{{"HOME", home.path().string()}});
            auto first = server->nextPost(60s);
            if (!first)
                return "the page posted nothing";
            if (first->path != "/devices")
                return "the page failed: " + std::string(first->body.begin(), first->body.end());
            devices.assign(first->body.begin(), first->body.end());
            return {};
        }
        std::string logs() const {
            std::string text = portal ? portal->logs() : "";
            if (extension)
                text += "--- extension\n" + extension->standardError();
            if (chromium)
                text += "--- chromium\n" + chromium->standardError();
            return text;
        }

        test::TemporaryFolder home{"lmt-browser-camera"};
        std::unique_ptr<test::PrivateMediaSession> session;
        std::unique_ptr<test::DesktopPortal> portal;
        std::unique_ptr<ChildProcess> extension;
        std::unique_ptr<test::PageServer> server;
        std::unique_ptr<ChildProcess> chromium;
        std::string devices; // the page's first report, JSON
        std::string error;
    };

    // The next frame the page drew; none when it posted none in time.
    static std::optional<Bitmap> nextFrame() {
        for (;;) {
            auto post = services->server->nextPost(20s);
            if (!post)
                return std::nullopt;
            if (post->path == "/error") {
                ADD_FAILURE() << "the page failed: "
                              << std::string(post->body.begin(), post->body.end());
                return std::nullopt;
            }
            if (post->path != "/frame")
                continue;
            auto frame = decodeImage(post->body);
            if (!frame)
                ADD_FAILURE() << "the page posted a frame that is not a PNG";
            return frame;
        }
    }

    // Reads frames until one satisfies the condition, for up to the time.
    template <typename Condition>
    static bool waitForFrame(Condition condition, std::chrono::seconds timeout) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            auto frame = nextFrame();
            if (!frame)
                return false;
            if (condition(*frame))
                return true;
        }
        return false;
    }

    static Bitmap builtInFallback() {
        auto image = decodeImage(readFile(bundle / "Contents/Resources/Fallback_1920x1080.jpg"));
        EXPECT_TRUE(image);
        return image ? std::move(*image) : Bitmap(1, 1);
    }

    static Services* services;
};

BrowserCameraTest::Services* BrowserCameraTest::services = nullptr;

TEST_F(BrowserCameraTest, ThePageListsTheCameraAndReadsItAtItsSize) {
    EXPECT_NE(services->devices.find("\"cameras\":[\"Lumetra Skellar\"]"), std::string::npos)
        << services->devices;
    EXPECT_NE(services->devices.find("\"track\":\"Lumetra Skellar\""), std::string::npos)
        << services->devices;
    auto frame = nextFrame();
    ASSERT_TRUE(frame) << services->logs();
    EXPECT_EQ(frame->width(), width);
    EXPECT_EQ(frame->height(), height);
}

TEST_F(BrowserCameraTest, ThePageShowsTheFallbackPictureWhileNothingIsPushed) {
    Bitmap fallback = builtInFallback();
    double difference = -1;
    EXPECT_TRUE(waitForFrame(
        [&](const Bitmap& frame) { return looksLike(frame, fallback, &difference); }, 30s))
        << "last mean difference " << difference << "\n"
        << services->logs();
}

TEST_F(BrowserCameraTest, ThePageShowsLiveFramesWhileTheHostPushesThem) {
    ChildProcess push(test::vidpontProgram, {"push-frames", "--seconds", "120"});
    std::vector<uint32_t> counters;
    ASSERT_TRUE(waitForFrame(
        [&](const Bitmap& frame) {
            if (auto counter = liveCounter(frame))
                counters.push_back(*counter);
            return counters.size() >= 3;
        },
        30s))
        << counters.size() << " live frames\n"
        << push.standardError() << services->logs();
    // Moving on: never an older frame, and newer ones coming.
    for (size_t i = 1; i < counters.size(); ++i)
        EXPECT_GE(counters[i], counters[i - 1]);
    EXPECT_GT(counters.back(), counters.front());

    auto pushed = push.stop(SIGTERM, 5s);
    ASSERT_TRUE(pushed);
    EXPECT_EQ(*pushed, 0) << push.standardError();
    // And the fallback picture again once the host has stopped.
    Bitmap fallback = builtInFallback();
    EXPECT_TRUE(waitForFrame([&](const Bitmap& frame) { return looksLike(frame, fallback); }, 30s));
}

} // namespace
} // namespace lmt

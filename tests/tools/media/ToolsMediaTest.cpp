// The host application and the camera viewer on a private PipeWire, with
// GStreamer playing the camera: its videotestsrc published as a Video/Source
// for the viewer, and pipewiresrc acting as the camera's sink streams for the
// host application (relayed back out as a Video/Source where the viewer must
// see what was pushed).

#include "platform/graphics/Image.h"
#include "tests/support/ImageFixtures.h"
#include "tests/support/PrivateMediaSession.h"
#include "tests/tools/ToolPrograms.h"

#include <csignal>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <regex>
#include <unistd.h>

namespace lmt {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::ChildProcess;
using test::runTool;

constexpr const char* frameSink = "A0975BC9-70D2-4A58-97C9-0F37E6C4269C";
constexpr const char* fallbackSink = "6D3B41C1-867F-483C-846B-E38349C09BF8";

// The whole file as bytes; empty when it cannot be opened.
std::vector<uint8_t> readBytes(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// The number after "label" in the viewer's report, or -1.
long long reported(const std::string& report, const std::string& pattern) {
    // Returns the pattern's first capture group. For example "live frames: (\\d+)" on a report
    // holding "live frames: 7" gives 7.
    std::smatch match;
    // No match gives -1, so a test expecting a count still fails visibly.
    if (!std::regex_search(report, match, std::regex(pattern)))
        return -1;
    return std::stoll(match[1]);
}

struct Rgb {
    int r, g, b;
};

Rgb pixelAt(const Bitmap& image, int x, int y) {
    // Reads a BGRA pixel and returns it as RGB.
    const uint8_t* p = image.pixels() + size_t(y) * image.bytesPerRow() + size_t(x) * 4;
    return {p[2], p[1], p[0]};
}

// Each channel must lie within tolerance of the other's; the default is 40.
bool near(Rgb a, Rgb b, int tolerance = 40) {
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance &&
           std::abs(a.b - b.b) <= tolerance;
}

class ToolsMediaTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // One private PipeWire session for the whole suite, plus a temporary folder per process id
        // for pictures.
        session_ = new test::PrivateMediaSession();
        folder_ = fs::temp_directory_path() / ("lmt-tools-media-" + std::to_string(getpid()));
        fs::create_directories(folder_);
    }
    static void TearDownTestSuite() {
        delete session_;
        session_ = nullptr;
        fs::remove_all(folder_);
    }
    // Every test stops here, with the session's error, if the session did not start.
    void SetUp() override { ASSERT_TRUE(session_->started()) << session_->error(); }

    static std::unique_ptr<ChildProcess> gstreamer(const std::vector<std::string>& pipeline) {
        // -q quiets gst-launch. The pipeline's elements follow as separate arguments.
        std::vector<std::string> arguments{"-q"};
        arguments.insert(arguments.end(), pipeline.begin(), pipeline.end());
        return std::make_unique<ChildProcess>("/usr/bin/gst-launch-1.0", arguments);
    }
    // GStreamer's pipewiresrc standing in for one of the camera's sinks.
    static std::string sinkNamed(const std::string& name) {
        // media.class Video/Sink makes pipewiresrc appear as a sink node under the given node
        // name.
        return "stream-properties=props,media.class=Video/Sink,node.name=" + name;
    }
    static std::string cameraNamed(const std::string& description) {
        // The node name gets an lmt-gst- prefix. The tests pass the description to the viewer's
        // --camera.
        return "stream-properties=props,media.class=Video/Source,node.name=lmt-gst-" + description +
               ",node.description=" + description;
    }

    static test::PrivateMediaSession* session_;
    static fs::path folder_;
};

test::PrivateMediaSession* ToolsMediaTest::session_ = nullptr;
fs::path ToolsMediaTest::folder_;

class ViewerFormatTest : public ToolsMediaTest,
                         public ::testing::WithParamInterface<std::string> {};

TEST_P(ViewerFormatTest, TheViewerReadsACameraAndSnapshotsItsPicture) {
    const std::string format = GetParam();
    const std::string camera = "GstCamera" + format;
    // Publishes SMPTE bars in the format under test as camera "GstCamera<format>".
    auto source =
        gstreamer({"videotestsrc", "is-live=true", "pattern=smpte", "!",
                   "video/x-raw,format=" + format + ",width=320,height=240,framerate=30/1", "!",
                   "pipewiresink", "mode=provide", cameraNamed(camera)});
    fs::path snapshot = folder_ / (format + ".png");
    auto run = runTool(test::cameraViewerProgram,
                       {"--camera", camera, "--frames", "15", "--snapshot", snapshot.string()});
    ASSERT_TRUE(run.status);
    ASSERT_EQ(*run.status, 0) << run.output << run.error;
    EXPECT_NE(run.output.find("format: " + format + " 320x240 at 30/1 fps"), std::string::npos)
        << run.output;
    // videotestsrc frames carry no counter, so all 15 are fallback frames and none are live.
    EXPECT_EQ(reported(run.output, "frames: (\\d+) in"), 15) << run.output;
    EXPECT_EQ(reported(run.output, "live frames: (\\d+)"), 0) << run.output;
    EXPECT_EQ(reported(run.output, "fallback frames: (\\d+)"), 15) << run.output;
    // Reads the number right after the first " s, " in the report. The bounds of 15 to 60 allow
    // timing noise around 30/1.
    double fps = std::stod(run.output.substr(run.output.find(" s, ") + 4));
    EXPECT_GT(fps, 15.0) << run.output;
    EXPECT_LT(fps, 60.0) << run.output;

    // The colour bars, left to right: white, yellow, cyan, green, magenta,
    // red, blue, in the upper part of the picture.
    auto image = decodeImage(readBytes(snapshot));
    ASSERT_TRUE(image) << snapshot;
    ASSERT_EQ(image->width(), 320);
    ASSERT_EQ(image->height(), 240);
    const std::vector<Rgb> bars{{255, 255, 255}, {255, 255, 0}, {0, 255, 255}, {0, 255, 0},
                                {255, 0, 255},   {255, 0, 0},   {0, 0, 255}};
    for (size_t bar = 0; bar < bars.size(); ++bar) {
        // The centre of each of seven equal bars: x = 320*(2*bar+1)/14. Bar 0 gives 22 and bar 6
        // gives 297. Row 60 lies in the upper part.
        Rgb seen = pixelAt(*image, int(320 * (2 * bar + 1) / 14), 60);
        // The tolerance is widened to 60 for colour lost through the YUV formats.
        EXPECT_TRUE(near(seen, bars[bar], 60))
            << format << " bar " << bar << ": " << seen.r << "," << seen.g << "," << seen.b;
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, ViewerFormatTest, ::testing::Values("BGRA", "I420", "YUY2"),
                         [](const auto& info) { return info.param; });

TEST_F(ToolsMediaTest, TheViewerRefusesACameraWithoutTheFormatAskedFor) {
    // This camera offers BGRA only, so asking for I420 can't start a stream. The viewer gives up
    // after 1 s with status 1.
    auto source = gstreamer({"videotestsrc", "is-live=true", "!",
                             "video/x-raw,format=BGRA,width=320,height=240,framerate=30/1", "!",
                             "pipewiresink", "mode=provide", cameraNamed("GstBgraOnly")});
    auto run = runTool(test::cameraViewerProgram,
                       {"--camera", "GstBgraOnly", "--format", "I420", "--timeout", "1"});
    ASSERT_TRUE(run.status);
    EXPECT_EQ(*run.status, 1);
    EXPECT_NE(run.error.find("camera-viewer: the camera did not start"), std::string::npos)
        << run.error;
}

TEST_F(ToolsMediaTest, PushedFramesReachTheSinkInOrderAndTheViewerReadsTheirCounters) {
    // Takes what the host app sends to frameSink and republishes it as camera GstRelay, so the
    // viewer sees the pushed frames.
    auto relay =
        gstreamer({"pipewiresrc", sinkNamed(frameSink), "!", "video/x-raw,format=BGRA", "!",
                   "queue", "!", "pipewiresink", "mode=provide", cameraNamed("GstRelay")});
    // Runs in the background for up to 15 s; it is stopped below.
    ChildProcess push(test::vidpontProgram,
                      {"push-frames", "--seconds", "15", "--first-counter", "5000"});
    auto run = runTool(test::cameraViewerProgram, {"--camera", "GstRelay", "--frames", "30"});
    ASSERT_TRUE(run.status);
    ASSERT_EQ(*run.status, 0) << run.output << run.error << push.standardError();
    EXPECT_NE(run.output.find("format: BGRA 1920x1080"), std::string::npos) << run.output;
    EXPECT_EQ(reported(run.output, "live frames: (\\d+)"), 30) << run.output;
    // The counters start at 5000 and rise. With 30 live frames read, last - first is at least 29.
    // Up to 60 allows for frames dropped under load.
    long long first = reported(run.output, "counters (\\d+) to");
    long long last = reported(run.output, "counters \\d+ to (\\d+)");
    EXPECT_GE(first, 5000) << run.output;
    // Each frame read is a newer one; a loaded machine may drop a few.
    EXPECT_GE(last - first, 29) << run.output;
    EXPECT_LE(last - first, 60) << run.output;
    // A counter seen twice would mean a frame was delivered again.
    EXPECT_EQ(reported(run.output, "(\\d+) repeated"), 0) << run.output;

    // SIGTERM ends the push early, as a success.
    auto status = push.stop(SIGTERM, 5s);
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 0) << push.standardError();
    // The push must have sent at least as many frames as the viewer read.
    EXPECT_GE(reported(push.standardOutput(), "pushed (\\d+) frames"), 30) << push.standardOutput();
}

TEST_F(ToolsMediaTest, APushedStillPictureFillsTheFrameWithoutACounter) {
    fs::path picture = folder_ / "quadrants.png";
    // 160x90 has the frame's aspect ratio, so stretching to 1920x1080 scales both ways by 12.
    auto png = test::quadrantPng(160, 90);
    std::ofstream(picture, std::ios::binary)
        .write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
    auto relay =
        gstreamer({"pipewiresrc", sinkNamed(frameSink), "!", "video/x-raw,format=BGRA", "!",
                   "queue", "!", "pipewiresink", "mode=provide", cameraNamed("GstStillRelay")});
    ChildProcess push(test::vidpontProgram, {"push-frames", "--image", picture.string(), "--rate",
                                             "15", "--seconds", "15"});
    fs::path snapshot = folder_ / "still.png";
    auto run = runTool(test::cameraViewerProgram, {"--camera", "GstStillRelay", "--frames", "5",
                                                   "--snapshot", snapshot.string()});
    ASSERT_TRUE(run.status);
    ASSERT_EQ(*run.status, 0) << run.output << run.error << push.standardError();
    EXPECT_EQ(reported(run.output, "live frames: (\\d+)"), 0) << run.output;
    auto image = decodeImage(readBytes(snapshot));
    ASSERT_TRUE(image);
    ASSERT_EQ(image->width(), 1920);
    ASSERT_EQ(image->height(), 1080);
    // Stretched to fill: each quadrant of the frame has its quadrant's colour.
    for (auto [x, y] : {std::pair{100, 100}, {1820, 100}, {100, 980}, {1820, 980}}) {
        // Maps each frame point back to the source picture. For example (1820, 980) gives (151,
        // 81), in the bottom-right quadrant.
        auto expected = test::quadrantColorAt(x * 160 / 1920, y * 90 / 1080, 160, 90);
        Rgb seen = pixelAt(*image, x, y);
        // Tolerance 8, far tighter than the YUV checks above.
        EXPECT_TRUE(near(seen, {expected.r, expected.g, expected.b}, 8))
            << x << "," << y << ": " << seen.r << "," << seen.g << "," << seen.b;
    }
    // Its status is not checked here.
    push.stop(SIGTERM, 5s);
}

// The sink here only reads: the picture arrives whole, once per offer (one a
// second while the tool waits), and the tool then says that no camera took it
// (a camera keeps what it takes: see the camera's end-to-end tests).
TEST_F(ToolsMediaTest, APushedFallbackPictureArrivesAsTheJpegItselfOncePerOffer) {
    fs::path jpegFile = folder_ / "fallback.jpg";
    auto jpeg = test::quadrantJpeg(640, 360);
    std::ofstream(jpegFile, std::ios::binary)
        .write(reinterpret_cast<const char*>(jpeg.data()), std::streamsize(jpeg.size()));
    fs::path received = folder_ / "received";
    fs::create_directories(received);
    // multifilesink writes each buffer it receives into its own numbered file.
    auto sink = gstreamer({"pipewiresrc", sinkNamed(fallbackSink), "!", "image/jpeg", "!",
                           "multifilesink", "location=" + (received / "%d.jpg").string()});
    auto run =
        runTool(test::vidpontProgram, {"push-fallback", "--timeout", "2.5", jpegFile.string()});
    ASSERT_TRUE(run.status);
    EXPECT_EQ(*run.status, 1);
    EXPECT_EQ(run.error, "vidpont: the camera did not take the picture within 2.5 s\n");
    // The sink is released before the received files are counted.
    sink.reset();
    size_t buffers = 0;
    for (const auto& entry : fs::directory_iterator(received)) {
        // Each buffer must equal the JPEG file byte for byte: the picture travels unchanged.
        EXPECT_EQ(readBytes(entry.path()), jpeg) << entry.path();
        ++buffers;
    }
    // About one offer a second over 2.5 s gives between 1 and 3 files.
    EXPECT_GE(buffers, 1u);
    EXPECT_LE(buffers, 3u);
}

TEST_F(ToolsMediaTest, WithNoCameraRunningEachToolSaysSoInOneLine) {
    struct Case {
        fs::path program;
        std::vector<std::string> arguments;
        std::string message;
    };
    fs::path jpegFile = folder_ / "small.jpg";
    auto jpeg = test::quadrantJpeg(64, 48);
    std::ofstream(jpegFile, std::ios::binary)
        .write(reinterpret_cast<const char*>(jpeg.data()), std::streamsize(jpeg.size()));
    // Nothing is published in these cases, so each tool gives up after 0.5 s with its exact
    // one-line message.
    const std::vector<Case> cases{
        {test::cameraViewerProgram,
         {"--timeout", "0.5"},
         "camera-viewer: no camera \"Lumetra Skellar\" found\n"},
        {test::vidpontProgram,
         {"push-frames", "--timeout", "0.5"},
         std::string("vidpont: no camera is running: its frame sink ") + frameSink +
             " did not appear\n"},
        {test::vidpontProgram,
         {"push-fallback", "--timeout", "0.5", jpegFile.string()},
         std::string("vidpont: no camera is running: its fallback frame sink ") + fallbackSink +
             " did not appear\n"},
    };
    for (const auto& input : cases) {
        auto run = runTool(input.program, input.arguments);
        ASSERT_TRUE(run.status) << input.arguments[0];
        // Every case must fail with status 1.
        EXPECT_EQ(*run.status, 1);
        EXPECT_EQ(run.error, input.message);
    }
}

} // namespace
} // namespace lmt

// The camera end to end: the built extension program on a private session bus,
// PipeWire and WirePlumber, read and written by clients of their own (GStreamer
// processes, and PipeWire streams of the test's own), commanded with dbus-send.

#include "platform/foundation/PropertyList.h"
#include "platform/graphics/Image.h"
#include "platform/media/MediaTime.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ImageFixtures.h"
#include "tests/support/NodeProperties.h"
#include "tests/support/PrivateMediaSession.h"
#include "tests/support/TemporaryFolder.h"
#include "tools/pipewire_client/FrameReader.h"
#include "tools/pipewire_client/FrameWriter.h"

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <regex>
#include <sstream>
#include <thread>

namespace lmt {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::ChildProcess;
using tools::FrameReader;
using tools::FrameWriter;
using tools::ReceivedFrame;

// The camera's output size: a tightly packed BGRx frame at this size is 1920*4*1080 = 8,294,400
// bytes, the figure the raw-file checks below multiply.
constexpr int32_t width = 1920, height = 1080;
// The built extension bundle; tests start its program and decode its built-in fallback JPEG from
// it.
const fs::path bundle = fs::path(LMT_PRODUCTS_DIR) / "lumetra.vidpont.avextension.systemextension";
// The PipeWire node names of the camera's output and, below, its live-frame sink and
// fallback-picture sink; findNodeProperties and every target-object setting look nodes up by these
// strings.
const std::string outputNode = "E81C427E-1572-4A6D-9263-D1DBC7A991F9";
const std::string frameSinkNode = "A0975BC9-70D2-4A58-97C9-0F37E6C4269C";
const std::string fallbackSinkNode = "6D3B41C1-867F-483C-846B-E38349C09BF8";

// Reads a whole file as bytes; a file that cannot be opened gives an empty vector, since the
// failed stream's iterator equals the end iterator at once.
std::vector<uint8_t> readFile(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// The mean difference per colour byte between a BGRx frame and a picture of
// the same size, over a grid of pixels.
double meanDifference(const std::vector<uint8_t>& frame, size_t stride, const Bitmap& picture) {
    // Samples every 23rd column from 5 and every 17th row from 3: on a 1920x1080 picture that is
    // 84 columns by 64 rows, 5,376 pixels and 16,128 bytes. Only the first three bytes of each
    // four-byte pixel count. The frame must hold every sampled pixel at the given stride, since
    // the loop bounds come from the picture, not the frame.
    double total = 0;
    size_t samples = 0;
    for (int32_t y = 3; y < picture.height(); y += 17) {
        for (int32_t x = 5; x < picture.width(); x += 23) {
            const uint8_t* got = frame.data() + size_t(y) * stride + size_t(x) * 4;
            const uint8_t* want =
                picture.pixels() + size_t(y) * picture.bytesPerRow() + size_t(x) * 4;
            for (int c = 0; c < 3; ++c)
                total += std::abs(int(got[c]) - int(want[c]));
            samples += 3;
        }
    }
    // A mean under 4.0, the bound every caller uses, allows an average error of less than 4 out of
    // 255 per sampled byte; identical pixels give 0.
    return total / double(samples);
}

// The size check keeps meanDifference inside the buffer: with a stride of 7,680 the frame needs
// 8,294,400 bytes. It uses the camera's height rather than the picture's.
bool looksLike(const ReceivedFrame& frame, const Bitmap& picture) {
    return frame.bytes.size() >= size_t(frame.stride) * size_t(height) &&
           meanDifference(frame.bytes, size_t(frame.stride), picture) < 4.0;
}

// A picture of one colour, BGRx.
std::vector<uint8_t> solidFrame(uint8_t blue, uint8_t green, uint8_t red) {
    // Rows are packed with no padding, so the stride is width*4; the fourth byte is written as 0.
    std::vector<uint8_t> frame(size_t(width) * 4 * height);
    for (size_t i = 0; i < frame.size(); i += 4) {
        frame[i] = blue;
        frame[i + 1] = green;
        frame[i + 2] = red;
        frame[i + 3] = 0;
    }
    return frame;
}

bool isSolid(const ReceivedFrame& frame, uint8_t blue, uint8_t green, uint8_t red) {
    // Three pixels are checked, each within 3 per channel: the first, one just past the middle,
    // and the last. For a packed 1920x1080 frame the middle one starts at byte 4,147,200 + 400 =
    // 4,147,600, pixel 1,036,900, that is row 540, column 100.
    for (size_t offset : {size_t(0), frame.bytes.size() / 2 + 400, frame.bytes.size() - 4}) {
        const uint8_t* pixel = frame.bytes.data() + offset;
        if (std::abs(pixel[0] - blue) > 3 || std::abs(pixel[1] - green) > 3 ||
            std::abs(pixel[2] - red) > 3)
            return false;
    }
    return true;
}

// Waits until the newest frame the reader got satisfies the condition.
template <typename Condition>
bool waitForFrame(FrameReader& reader, Condition condition,
                  std::chrono::milliseconds timeout = 5s) {
    // Reads in half-second slices, so the deadline is checked at least that often even when no
    // frame comes; frames that fail the condition are dropped, and only a frame read within the
    // timeout can satisfy it.
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (auto frame = reader.nextFrame(500ms); frame && condition(*frame))
            return true;
    }
    return false;
}

// The count in the last "Serving virtual webcam to N stream(s)" line.
int servedStreams(const std::string& log) {
    // Compiled once for all calls. Each match overwrites the count, so the last line wins: a log
    // saying 1 and then 2 streams gives 2, and a log with no such line gives -1.
    static const std::regex line("LMT_Plug: Serving virtual webcam to ([0-9]+) stream\\(s\\)");
    int count = -1;
    for (auto match = std::sregex_iterator(log.begin(), log.end(), line);
         match != std::sregex_iterator(); ++match)
        count = std::stoi((*match)[1]);
    return count;
}

// One private media session serves the whole suite; each test gets its own home folder, its own
// extension process and a fresh decode of the built-in fallback picture to compare frames against.
class CameraTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { session = new test::PrivateMediaSession(); }
    static void TearDownTestSuite() {
        delete session;
        session = nullptr;
    }

    void SetUp() override {
        ASSERT_TRUE(session->started()) << session->error();
        ASSERT_FALSE(home_.path().empty());
        // The bundle's own fallback JPEG, which the tests expect on the camera's output while no
        // writer feeds it.
        auto image = decodeImage(readFile(bundle / "Contents/Resources/Fallback_1920x1080.jpg"));
        ASSERT_TRUE(image);
        builtInFallback_ = std::make_unique<Bitmap>(std::move(*image));
        // A failed assertion inside startExtension returns only from it, but Google Test then
        // skips the test body because SetUp had a fatal failure.
        startExtension();
    }
    // The extension ends before its home goes.
    void TearDown() override { extension_.reset(); }

    // Starts the extension program and waits until PipeWire lists its camera.
    void startExtension() {
        // HOME is the test's own folder, so whatever the extension stores there (storedDefaults
        // searches it) starts empty for each test and survives a restart within one test. The
        // tests read its log lines from its standard error.
        extension_ = std::make_unique<ChildProcess>(
            bundle / "Contents/MacOS/lumetra.vidpont.avextension", std::vector<std::string>{},
            std::map<std::string, std::string>{{"HOME", home_.path().string()},
                                               {"LMT_LOG_TO_STDERR", "1"},
                                               {"LMT_CAMERA_SERVICE", ""}});
        ASSERT_TRUE(test::findNodeProperties(outputNode, 10s)) << extension_->standardError();
    }
    std::string log() const { return extension_->standardError(); }
    bool waitForLog(const std::string& text) const { return extension_->waitForOutput(text, 10s); }

    // Splits the pipeline at whitespace into separate arguments, with no quoting, so no element
    // property in these pipelines may contain a space; -q keeps gst-launch from printing progress.
    std::unique_ptr<ChildProcess> gstLaunch(const std::string& pipeline) {
        std::vector<std::string> arguments{"-q"};
        std::istringstream words(pipeline);
        for (std::string word; words >> word;)
            arguments.push_back(word);
        return std::make_unique<ChildProcess>("/usr/bin/gst-launch-1.0", arguments);
    }
    FrameReader::Settings readerSettings() const {
        return {.target = outputNode, .size = {width, height}, .keepFrames = 8};
    }

    static test::PrivateMediaSession* session;
    test::TemporaryFolder home_{"lmt-camera"};
    std::unique_ptr<Bitmap> builtInFallback_;
    std::unique_ptr<ChildProcess> extension_;
};

test::PrivateMediaSession* CameraTest::session = nullptr;

TEST_F(CameraTest, TheCameraIsListedWithItsProperties) {
    auto output = *test::findNodeProperties(outputNode, 5s);
    EXPECT_EQ(output["media.class"], "Video/Source");
    EXPECT_EQ(output["media.role"], "Camera");
    EXPECT_EQ(output["media.type"], "Video");
    EXPECT_EQ(output["media.category"], "Capture");
    EXPECT_EQ(output["node.description"], "Lumetra Skellar");
    EXPECT_EQ(output["device.vendor.name"], "Lumetra AB");
    EXPECT_EQ(output["device.product.name"], "Lumetra Skellar");
    EXPECT_EQ(output["device.bus"], "virtual");
    struct Sink {
        const std::string& name;
        const char* description;
    } sinks[] = {{frameSinkNode, "Lumetra Skellar Ingestion"},
                 {fallbackSinkNode, "Lumetra Skellar Fallback Ingestion"}};
    for (const auto& sink : sinks) {
        auto properties = test::findNodeProperties(sink.name, 5s);
        ASSERT_TRUE(properties) << sink.name;
        EXPECT_EQ((*properties)["media.class"], "Video/Sink");
        EXPECT_EQ((*properties)["node.description"], sink.description);
    }
}

TEST_F(CameraTest, PipewiresrcReadsTheBuiltInFallbackPicture) {
    fs::path frames = home_ / "frames.raw";
    // pipewiresrc stops after five buffers; videoconvert turns them into BGRx and filesink writes
    // them back to back with packed rows, so a complete run leaves exactly 5 * 8,294,400 =
    // 41,472,000 bytes and the stride is width*4.
    auto reader = gstLaunch("pipewiresrc target-object=" + outputNode +
                            " num-buffers=5 ! videoconvert ! video/x-raw,format=BGRx ! filesink "
                            "location=" +
                            frames.string());
    auto status = reader->wait(20s);
    ASSERT_TRUE(status) << "pipewiresrc got no frames";
    ASSERT_EQ(*status, 0) << reader->standardError();
    auto bytes = readFile(frames);
    const size_t frameBytes = size_t(width) * 4 * height;
    ASSERT_EQ(bytes.size(), 5 * frameBytes);
    std::vector<uint8_t> last(bytes.end() - std::ptrdiff_t(frameBytes), bytes.end());
    EXPECT_LT(meanDifference(last, size_t(width) * 4, *builtInFallback_), 4.0);
    // The line names the reader's own process id, which ties the extension's authorization check
    // to this very pipeline.
    EXPECT_TRUE(waitForLog("LMT_Plug: Asked if authed to start stream to pid " +
                           std::to_string(reader->pid())));
}

TEST_F(CameraTest, ALiveFramePushedIntoTheFrameSinkComesOutOfTheCamera) {
    FrameReader reader(readerSettings());
    ASSERT_TRUE(
        waitForFrame(reader, [&](const auto& f) { return looksLike(f, *builtInFallback_); }));

    FrameWriter writer({.target = frameSinkNode, .size = {width, height}});
    ASSERT_TRUE(writer.waitUntilStreaming(5s));
    // A pattern no fallback picture has: every pixel tells its column and row.
    std::vector<uint8_t> pattern(size_t(width) * 4 * height);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            // Each pixel's bytes are its column, its row and their sum, each modulo 256: pixel
            // (1001, 537) is 233, 25 and 2.
            uint8_t* pixel = pattern.data() + (size_t(y) * width + size_t(x)) * 4;
            pixel[0] = uint8_t(x);
            pixel[1] = uint8_t(y);
            pixel[2] = uint8_t(x + y);
            pixel[3] = 0;
        }
    auto isPattern = [&](const ReceivedFrame& frame) {
        for (size_t y : {0u, 537u, 1079u})
            for (size_t x : {0u, 1001u, 1919u}) {
                const uint8_t* got = frame.bytes.data() + y * size_t(frame.stride) + x * 4;
                // The fourth byte is written as 0 but must come out as 255, and the three colour
                // bytes must match exactly.
                if (got[0] != uint8_t(x) || got[1] != uint8_t(y) || got[2] != uint8_t(x + y) ||
                    got[3] != 255)
                    return false;
            }
        return true;
    };
    std::atomic<bool> pushing{true};
    // Pushes the pattern about 30 times a second with host-clock timestamps and rising sequence
    // numbers until pushing is cleared. Only non-fatal checks come before the join: an early
    // return would destroy a joinable std::thread, which ends the program.
    std::thread pusher([&] {
        for (uint64_t sequence = 1; pushing; ++sequence) {
            writer.push(pattern, int64_t(HostClock::nowNanoseconds()), sequence);
            std::this_thread::sleep_for(33ms);
        }
    });
    EXPECT_TRUE(waitForFrame(reader, isPattern));
    pushing = false;
    pusher.join();
    EXPECT_TRUE(waitForLog("LMT_Plug: Running sink for 1 stream(s)"));
}

TEST_F(CameraTest, TwoReadersCountTwoAndAKilledReaderCountsDown) {
    std::string pipeline =
        "pipewiresrc target-object=" + outputNode + " ! video/x-raw,format=BGRx ! fakesink";
    auto first = gstLaunch(pipeline);
    auto second = gstLaunch(pipeline);
    auto deadline = std::chrono::steady_clock::now() + 20s;
    // Polls the log every 50 ms for up to 20 seconds until the last served-stream count is 2.
    while (servedStreams(log()) != 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(50ms);
    ASSERT_EQ(servedStreams(log()), 2) << log();

    // SIGKILL gives the reader no chance to close its stream, so the count falling to 1 and the
    // disconnect line show the extension noticing a reader that vanished.
    first->stop(SIGKILL, 5s);
    deadline = std::chrono::steady_clock::now() + 10s;
    while (servedStreams(log()) != 1 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(50ms);
    EXPECT_EQ(servedStreams(log()), 1) << log();
    EXPECT_TRUE(waitForLog("LMT_Plug: Disconnecting from client"));

    second->stop(SIGTERM, 5s);
    deadline = std::chrono::steady_clock::now() + 10s;
    while (servedStreams(log()) != 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(50ms);
    EXPECT_EQ(servedStreams(log()), 0) << log();
}

TEST_F(CameraTest, WhenTheWriterIsKilledTheCameraGoesBackToTheFallbackPicture) {
    FrameReader reader(readerSettings());
    ASSERT_TRUE(
        waitForFrame(reader, [&](const auto& f) { return looksLike(f, *builtInFallback_); }));
    // A writer of its own process that does not drive its graph (pipewiresink).
    auto writer = gstLaunch("videotestsrc is-live=true pattern=solid-color foreground-color="
                            "0xff00ff00 ! video/x-raw,format=BGRx,width=1920,height=1080,"
                            "framerate=30/1 ! pipewiresink target-object=" +
                            frameSinkNode);
    // foreground-color is ARGB, so 0xff00ff00 is opaque green and arrives in BGRx as 0, 255, 0.
    ASSERT_TRUE(waitForFrame(
        reader, [](const auto& f) { return isSolid(f, 0, 255, 0); }, 10s))
        << log();

    writer->stop(SIGKILL, 5s);
    // Timed from after stop returns; the two-second bound covers the extension noticing the lost
    // writer and the reader receiving a fallback frame.
    auto killedAt = std::chrono::steady_clock::now();
    ASSERT_TRUE(
        waitForFrame(reader, [&](const auto& f) { return looksLike(f, *builtInFallback_); }));
    EXPECT_LT(std::chrono::steady_clock::now() - killedAt, 2s);
}

TEST_F(CameraTest, TheTestCardForcesTheFallbackPictureWhileLiveFramesArrive) {
    FrameReader reader(readerSettings());
    FrameWriter writer({.target = frameSinkNode, .size = {width, height}});
    ASSERT_TRUE(writer.waitUntilStreaming(5s));
    auto blue = solidFrame(255, 0, 0);
    std::atomic<bool> pushing{true};
    std::thread pusher([&] {
        for (uint64_t sequence = 1; pushing; ++sequence) {
            writer.push(blue, 0, sequence);
            std::this_thread::sleep_for(33ms);
        }
    });
    // Sends the command as a session-bus signal through dbus-send; system returns 0 only when the
    // shell ran dbus-send and it exited with 0.
    auto post = [](const std::string& command) {
        std::string line = "dbus-send --session --type=signal /lumetra/Notify "
                           "lumetra.Notify.Posted string:lumetra.vidpont." +
                           command;
        return system(line.c_str()) == 0;
    };
    EXPECT_TRUE(waitForFrame(reader, [](const auto& f) { return isSolid(f, 255, 0, 0); }));
    // While blue frames keep arriving, switching the test card on must bring back the built-in
    // picture, and switching it off must bring back the blue.
    ASSERT_TRUE(post("enableAlwaysShowTestCard"));
    EXPECT_TRUE(
        waitForFrame(reader, [&](const auto& f) { return looksLike(f, *builtInFallback_); }));
    ASSERT_TRUE(post("disableAlwaysShowTestCard"));
    EXPECT_TRUE(waitForFrame(reader, [](const auto& f) { return isSolid(f, 255, 0, 0); }));
    pushing = false;
    pusher.join();
}

TEST_F(CameraTest, ACustomFallbackPictureIsStoredAndKeptAcrossARestart) {
    auto jpeg = test::quadrantJpeg(640, 360);
    auto custom = decodeImage(test::quadrantJpeg(width, height));
    ASSERT_TRUE(custom);
    {
        FrameWriter writer({.target = fallbackSinkNode, .jpeg = true, .size = {640, 360}});
        ASSERT_TRUE(writer.waitUntilStreaming(5s));
        auto deadline = std::chrono::steady_clock::now() + 10s;
        // The trailing period makes the match exact: a length of 1234 must not match a line that
        // says 12345.
        std::string received =
            "LMT_Plug: Fallback frame has length of " + std::to_string(jpeg.size()) + ".";
        // Keeps pushing the same JPEG every 100 ms with new sequence numbers until the extension
        // logs its length, for up to 10 seconds.
        for (uint64_t sequence = 1; log().find(received) == std::string::npos &&
                                    std::chrono::steady_clock::now() < deadline;
             ++sequence) {
            writer.push(jpeg, 0, sequence);
            std::this_thread::sleep_for(100ms);
        }
        ASSERT_NE(log().find(received), std::string::npos) << log();
    }
    // The quadrants, stretched to the camera's size.
    auto isCustom = [&](const ReceivedFrame& frame) {
        // Four points far apart, one in each corner region of the frame, each within 12 per
        // channel of the colour quadrantColorAt gives for that point at the camera's size; bytes
        // 2, 1 and 0 are red, green and blue in BGRx.
        for (auto [x, y] : {std::pair{200, 150}, {1700, 150}, {200, 900}, {1700, 900}}) {
            const uint8_t* got =
                frame.bytes.data() + size_t(y) * size_t(frame.stride) + size_t(x) * 4;
            test::Rgb want = test::quadrantColorAt(x, y, width, height);
            if (std::abs(got[2] - want.r) > 12 || std::abs(got[1] - want.g) > 12 ||
                std::abs(got[0] - want.b) > 12)
                return false;
        }
        return true;
    };
    {
        FrameReader reader(readerSettings());
        // The writer is gone by now, so the custom picture is what the camera shows without any
        // writer.
        ASSERT_TRUE(waitForFrame(reader, isCustom));
    }

    // stop returns the exit status; 0 means the extension ended cleanly on SIGTERM.
    ASSERT_EQ(extension_->stop(SIGTERM, 5s), 0);
    startExtension();
    FrameReader reader(readerSettings());
    ASSERT_TRUE(reader.waitForFrames(1, 5s));
    // Checking the very first frame after the restart shows the stored picture is in use from the
    // start, not picked up later.
    EXPECT_TRUE(isCustom(reader.frames().front())) << "the first frame after a restart";
}

// The extension's stored user defaults, wherever its sandbox keeps them.
std::optional<PropertyList> storedDefaults(const fs::path& home) {
    // Walks the whole home tree and returns the first file of that name it meets; when there is
    // none the result is nullopt.
    for (const auto& entry : fs::recursive_directory_iterator(home))
        if (entry.path().filename() == "lumetra.vidpont.avextension.plist")
            return PropertyList::readFile(entry.path());
    return std::nullopt;
}

// A sink takes one writer at a time, whichever of two overlapping writers
// ends first, and serves the next writer after them. Each writer is a
// GStreamer pipeline of its own process, as a host application would be; the
// image writers read a JPEG file and state no buffer size, as multifilesrc
// does.
struct OverlapCase {
    const char* name;
    bool images;         // the fallback sink, else the frame sink
    bool firstEndsFirst; // else the refused second writer ends first
};
void PrintTo(const OverlapCase& overlap, std::ostream* out) {
    *out << overlap.name;
}

class OverlappingWritersTest : public CameraTest,
                               public ::testing::WithParamInterface<OverlapCase> {
protected:
    // A writer pushing one colour into the frame sink, or one JPEG file into
    // the fallback sink, for numBuffers buffers (0: until stopped).
    std::unique_ptr<ChildProcess> writer(int index, int numBuffers) {
        // For 120 buffers this appends " num-buffers=120"; for 0 it appends nothing and the writer
        // runs until stopped.
        std::string count = numBuffers > 0 ? " num-buffers=" + std::to_string(numBuffers) : "";
        if (!GetParam().images)
            return gstLaunch("videotestsrc is-live=true pattern=solid-color foreground-color=" +
                             std::string(colours[index].argb) + count +
                             " ! video/x-raw,format=BGRx,width=1920,height=1080,framerate=30/1 "
                             "! pipewiresink target-object=" +
                             frameSinkNode);
        // loop=true makes multifilesrc send the same file again and again; the caps give the
        // picture's own size and 10 frames a second.
        return gstLaunch("multifilesrc loop=true location=" + picture(index).string() + count +
                         " ! image/jpeg,width=" + std::to_string(pictureSizes[index].width) +
                         ",height=" + std::to_string(pictureSizes[index].height) +
                         ",framerate=10/1 ! pipewiresink target-object=" + fallbackSinkNode);
    }
    fs::path picture(int index) const {
        return home_ / ("picture" + std::to_string(index) + ".jpg");
    }
    void writePictures() {
        for (int index = 0; index < 3; ++index) {
            auto jpeg = test::quadrantJpeg(pictureSizes[index].width, pictureSizes[index].height);
            std::ofstream(picture(index), std::ios::binary)
                .write(reinterpret_cast<const char*>(jpeg.data()), std::streamsize(jpeg.size()));
        }
    }
    // The writer's output reaches the camera: its colour comes out, or its
    // picture is stored whole (the stored bytes are the file's).
    bool isServed(int index, FrameReader& reader) {
        if (!GetParam().images) {
            const Colour& colour = colours[index];
            return waitForFrame(
                reader, [&](const auto& f) { return isSolid(f, colour.b, colour.g, colour.r); },
                10s);
        }
        auto file = readFile(picture(index));
        std::string line = "LMT_Plug: Fallback frame has length of " + std::to_string(file.size());
        // Counting the length lines first means only a delivery after this call counts, so a
        // picture stored earlier, by this writer or another, cannot satisfy the check on its own.
        size_t seen = occurrences(line);
        auto deadline = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < deadline) {
            auto defaults = storedDefaults(home_.path());
            // Both a new length line and stored bytes equal to the file are needed; polled every
            // 50 ms for up to 10 seconds.
            if (occurrences(line) > seen && defaults &&
                defaults->data("FallbackFrameData1920x1080") == file)
                return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }
    size_t occurrences(const std::string& text) const {
        std::string all = log();
        size_t count = 0;
        for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1))
            ++count;
        return count;
    }
    // wait with no time gives no status while the process is still running.
    bool extensionRuns() { return !extension_->wait(0ms); }

    struct Colour {
        const char* argb;
        uint8_t b, g, r;
    };
    // Green, blue and red: each ARGB string beside the BGR bytes it turns into, e.g. 0xff0000ff is
    // blue, expected as 255, 0, 0.
    static constexpr Colour colours[] = {
        {"0xff00ff00", 0, 255, 0}, {"0xff0000ff", 255, 0, 0}, {"0xffff0000", 0, 0, 255}};
    static constexpr VideoDimensions pictureSizes[] = {{640, 360}, {320, 180}, {480, 270}};
};

TEST_P(OverlappingWritersTest, TheFirstWriterIsServedTheSecondRefusedAndTheNextServed) {
    writePictures();
    FrameReader reader(readerSettings());
    // A frame writer ends by running out (multifilesrc cannot count its
    // buffers when it loops, so an image writer is stopped instead).
    bool runsOut = GetParam().firstEndsFirst && !GetParam().images;
    // 120 buffers at 30 a second is about four seconds of frames, so the checks up to the refusal
    // must finish within that time; in every other case the first writer runs until stopped.
    auto first = writer(0, runsOut ? 120 : 0);
    ASSERT_TRUE(isServed(0, reader)) << log();

    auto second = writer(1, 0);
    // The refusal log names the second writer's process id, so it is this writer that was refused.
    ASSERT_TRUE(waitForLog("Camera service: refused a second writer, process " +
                           std::to_string(second->pid())));
    // A second call needs a fresh delivery, so this shows the first writer still reaches the
    // camera after the refusal.
    EXPECT_TRUE(isServed(0, reader)) << "the first writer is still served";

    // The sink's stream stops once the first writer has gone; the next
    // writer comes after that.
    std::string stopped = GetParam().images ? "LMT_Plug: Stopping fallback delivery sink stream"
                                            : "LMT_Plug: Stopping sink stream";
    // Counted before the writers end, so only a stop that follows them counts.
    size_t stopsBefore = occurrences(stopped);
    if (GetParam().firstEndsFirst) {
        if (runsOut)
            ASSERT_TRUE(first->wait(15s)) << "the first writer did not end";
        else
            first->stop(SIGTERM, 5s);
        second->stop(SIGTERM, 5s);
    } else {
        // Refused, it is linked to nothing and never runs out by itself.
        second->stop(SIGTERM, 5s);
        EXPECT_TRUE(isServed(0, reader)) << "the first writer outlived the second";
        first->stop(SIGTERM, 5s);
    }
    auto deadline = std::chrono::steady_clock::now() + 5s;
    while (occurrences(stopped) == stopsBefore && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    ASSERT_GT(occurrences(stopped), stopsBefore) << log();
    ASSERT_TRUE(extensionRuns()) << log();

    auto next = writer(2, 0);
    EXPECT_TRUE(isServed(2, reader)) << log();
    next->stop(SIGTERM, 5s);
    EXPECT_TRUE(extensionRuns()) << log();
    // Exactly one refusal in the whole log: the second writer was refused and the third was not.
    EXPECT_EQ(occurrences("Camera service: refused a second writer"), 1u) << log();
}

INSTANTIATE_TEST_SUITE_P(Sinks, OverlappingWritersTest,
                         ::testing::Values(OverlapCase{"FrameSinkFirstEndsFirst", false, true},
                                           OverlapCase{"FrameSinkSecondEndsFirst", false, false},
                                           OverlapCase{"FallbackSinkFirstEndsFirst", true, true},
                                           OverlapCase{"FallbackSinkSecondEndsFirst", true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CameraTest, APictureFromAWriterThatPushesOnceAndLeavesIsStored) {
    auto jpeg = test::quadrantJpeg(800, 450);
    {
        FrameWriter writer({.target = fallbackSinkNode, .jpeg = true, .size = {800, 450}});
        ASSERT_TRUE(writer.waitUntilStreaming(5s));
        // One push only, with sequence 1 and timestamp 0; later offers go through offerAgain.
        ASSERT_TRUE(writer.push(jpeg, 0, 1));
        // The writer drives its graph: a cycle hands the picture over (it
        // offers it again while the sink's node has not run yet), and it
        // leaves once the camera has it. (That the camera keeps a picture
        // whose writer left before the sink was polled is shown by the camera
        // service's own tests, where the timing is in the test's hands.)
        std::string taken =
            "LMT_Plug: Fallback frame has length of " + std::to_string(jpeg.size()) + ".";
        bool took = false;
        // Up to 20 waits of 500 ms, about 10 seconds, offering the picture again after each wait
        // that did not see the length line.
        for (int attempt = 0; attempt < 20 && !took; ++attempt) {
            took = extension_->waitForOutput(taken, 500ms);
            if (!took)
                writer.offerAgain();
        }
        EXPECT_TRUE(took) << log();
    } // then it is gone
    auto deadline = std::chrono::steady_clock::now() + 5s;
    // The stored bytes must equal the pushed JPEG exactly; polled every 20 ms for up to 5 seconds
    // after the writer is gone.
    auto stored = [&] {
        auto defaults = storedDefaults(home_.path());
        return defaults && defaults->data("FallbackFrameData1920x1080") == jpeg;
    };
    while (!stored() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(stored());
}

// Two readers that take one format each, at once, in either order: each gets
// frames in its format from the start, and the first keeps reading while the
// second comes and goes.
struct TwoFormatsCase {
    const char* name;
    RawFormat firstFormat;  // read by a PipeWire stream of the test's own
    const char* secondCaps; // read by GStreamer, which fails on any other format
    size_t secondFrameBytes;
};
void PrintTo(const TwoFormatsCase& formats, std::ostream* out) {
    *out << formats.name;
}

class ReadersInTwoFormatsTest : public CameraTest,
                                public ::testing::WithParamInterface<TwoFormatsCase> {};

TEST_P(ReadersInTwoFormatsTest, ABgraAndAnI420ReaderAtOnce) {
    const TwoFormatsCase& formats = GetParam();
    // The first reader takes only the case's first format and must have 3 frames before the second
    // reader starts.
    FrameReader first({.target = outputNode,
                       .formats = {formats.firstFormat},
                       .size = {width, height},
                       .keepFrames = 8,
                       .keepPixels = false});
    ASSERT_TRUE(first.waitForFrames(3, 10s)) << log();

    fs::path frames = home_ / "second.raw";
    constexpr int secondFrames = 30;
    size_t firstBefore = first.receivedCount();
    auto second = gstLaunch("pipewiresrc target-object=" + outputNode +
                            " num-buffers=" + std::to_string(secondFrames) + " ! " +
                            formats.secondCaps + " ! filesink location=" + frames.string());
    auto status = second->wait(20s);
    ASSERT_TRUE(status) << "the second reader got no frames";
    ASSERT_EQ(*status, 0) << second->standardError();
    // The file must hold 30 whole frames: 30 * 3,110,400 = 93,312,000 bytes for I420, whose
    // 1920x1080 frame is 1920*1080*3/2, or 30 * 8,294,400 = 248,832,000 for BGRA.
    EXPECT_EQ(fs::file_size(frames), secondFrames * formats.secondFrameBytes);
    EXPECT_TRUE(waitForLog("LMT_Plug: Serving virtual webcam to 2 stream(s)")) << log();

    // The first reader was served all along, in its own format.
    EXPECT_TRUE(first.waitForFrames(first.receivedCount() + 3, 5s));
    // At least 15 frames, half of the second reader's 30, reached the first reader from before the
    // second started until after it ended.
    EXPECT_GE(first.receivedCount(), firstBefore + secondFrames / 2);
    // Every frame the first reader kept must be in its own format, so the second reader's format
    // never reached it.
    for (const ReceivedFrame& frame : first.frames())
        EXPECT_EQ(frame.format, formats.firstFormat);
}

INSTANTIATE_TEST_SUITE_P(
    Orders, ReadersInTwoFormatsTest,
    ::testing::Values(TwoFormatsCase{"BgraFirst", RawFormat::bgra, "video/x-raw,format=I420",
                                     size_t(width) * height * 3 / 2},
                      TwoFormatsCase{"I420First", RawFormat::i420, "video/x-raw,format=BGRA",
                                     size_t(width) * height * 4}),
    [](const auto& info) { return std::string(info.param.name); });

// Not part of the fixture: it restarts PipeWire, so it uses a private media session of its own
// rather than the suite's shared one.
TEST(CameraPipeWireRestartTest, TheCameraComesBackByItselfAndServesReadersAndWriters) {
    auto session = std::make_unique<test::PrivateMediaSession>();
    ASSERT_TRUE(session->started()) << session->error();
    test::TemporaryFolder home("lmt-camera");
    ASSERT_FALSE(home.path().empty());
    ChildProcess extension(
        bundle / "Contents/MacOS/lumetra.vidpont.avextension", {},
        {{"HOME", home.path().string()}, {"LMT_LOG_TO_STDERR", "1"}, {"LMT_CAMERA_SERVICE", ""}});
    ASSERT_TRUE(test::findNodeProperties(outputNode, 10s)) << extension.standardError();
    auto reader = std::make_unique<FrameReader>(FrameReader::Settings{
        .target = outputNode, .size = {width, height}, .keepFrames = 8, .keepPixels = false});
    ASSERT_TRUE(reader->waitForFrames(3, 5s));

    ASSERT_TRUE(session->restartPipeWire());
    // The reader of the old PipeWire is dropped after the restart; a new one is made once the
    // extension has reconnected.
    reader.reset();
    ASSERT_TRUE(extension.waitForOutput("Camera service: connected to PipeWire again", 10s))
        << extension.standardError();
    for (const auto& node : {outputNode, frameSinkNode, fallbackSinkNode})
        EXPECT_TRUE(test::findNodeProperties(node, 5s)) << node;
    // The readers and writers of the lost PipeWire were stopped.
    EXPECT_TRUE(extension.waitForOutput("LMT_Plug: Serving virtual webcam to 0 stream(s)", 5s));

    FrameReader after({.target = outputNode, .size = {width, height}, .keepFrames = 8});
    ASSERT_TRUE(after.waitForFrames(3, 10s)) << extension.standardError();
    FrameWriter writer({.target = frameSinkNode, .size = {width, height}});
    ASSERT_TRUE(writer.waitUntilStreaming(5s));
    auto green = solidFrame(0, 255, 0);
    bool live = false;
    // Up to 149 green frames, each followed by a read of up to 100 ms; live is set by the first
    // solid green frame read back.
    for (uint64_t sequence = 1; sequence < 150 && !live; ++sequence) {
        writer.push(green, 0, sequence);
        auto frame = after.nextFrame(100ms);
        live = frame && isSolid(*frame, 0, 255, 0);
    }
    EXPECT_TRUE(live) << "live frames after the restart";
    EXPECT_FALSE(extension.wait(0ms)) << "the extension ended";
    std::string log = extension.standardError();
    // find and rfind agree only when the line occurs at most once; when it never occurs both give
    // npos and the check passes too.
    EXPECT_EQ(log.find("Camera service: lost the connection to PipeWire"),
              log.rfind("Camera service: lost the connection to PipeWire"))
        << "the loss is logged once";
    extension.stop(SIGTERM, 5s);
}

} // namespace
} // namespace lmt

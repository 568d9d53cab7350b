// The host application's push and channel commands given bad input: each says
// what is wrong in one line and exits non-zero, before touching PipeWire or
// the session bus; each explains itself with --help.

#include "tests/support/ImageFixtures.h"
#include "tests/tools/ToolPrograms.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

namespace lmt {
namespace {
namespace fs = std::filesystem;
using test::lineCount;
using test::runTool;

// The status expected for wrong usage. It is kept apart from 1, which means failure on well-formed
// arguments.
constexpr int usageError = 64;

class CommandArgumentsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // One folder per process id. It holds a file for every case: text, a PNG, a valid JPEG,
        // that JPEG with its quantization tables removed, an empty file, and a directory named
        // like a JPEG.
        folder_ = fs::temp_directory_path() / ("lmt-host-args-" + std::to_string(getpid()));
        fs::create_directories(folder_);
        write("notes.txt", std::vector<uint8_t>{'h', 'e', 'l', 'l', 'o', '\n'});
        write("picture.png", test::quadrantPng(64, 48));
        auto jpeg = test::quadrantJpeg(64, 48);
        write("picture.jpg", jpeg);
        write("garbled.jpg", test::withoutQuantizationTables(jpeg));
        write("empty.jpg", {});
        fs::create_directories(folder_ / "folder.jpg");
    }
    // Also removes the runtime folder that a later test creates inside folder_.
    static void TearDownTestSuite() { fs::remove_all(folder_); }

    static void write(const std::string& name, const std::vector<uint8_t>& bytes) {
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before any test reads it.
        std::ofstream(folder_ / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    static std::string file(const std::string& name) { return (folder_ / name).string(); }

    static fs::path folder_;
};

fs::path CommandArgumentsTest::folder_;

struct BadInput {
    std::vector<std::string> arguments; // "@name" is a file of the suite's folder
    // Either 1 or usageError.
    int status;
    std::string message;
};

TEST_F(CommandArgumentsTest, BadInputGetsOneLineAndANonZeroStatus) {
    // Each row gives the arguments, the expected status and a piece of text that the single error
    // line must contain.
    const std::vector<BadInput> cases{
        {{"push-fallback", "@missing.jpg"}, 1, "cannot read @missing.jpg: No such file"},
        {{"push-fallback", "@notes.txt"}, 1, "@notes.txt is not a JPEG image"},
        {{"push-fallback", "@picture.png"}, 1, "@picture.png is not a JPEG image"},
        {{"push-fallback", "@garbled.jpg"}, 1, "cannot decode the JPEG image @garbled.jpg"},
        {{"push-fallback", "@empty.jpg"}, 1, "@empty.jpg is not a JPEG image"},
        {{"push-fallback", "@folder.jpg"}, 1, "cannot read @folder.jpg: not a regular file"},
        {{"push-fallback"}, usageError, "give one JPEG file"},
        {{"push-fallback", "@picture.jpg", "@picture.jpg"}, usageError, "give one JPEG file"},
        {{"push-fallback", "--timeout", "-1", "@picture.jpg"},
         usageError,
         "--timeout needs a number"},
        {{"push-frames", "--image", "@missing.png"}, 1, "cannot read @missing.png"},
        {{"push-frames", "--image", "@notes.txt"}, 1, "@notes.txt is not a JPEG or PNG image"},
        {{"push-frames", "--image"}, usageError, "--image needs a value"},
        {{"push-frames", "--rate", "0"}, usageError, "--rate needs a whole number from 1 to 240"},
        {{"push-frames", "--frames", "ten"}, usageError, "--frames needs a whole number"},
        {{"push-frames", "--bogus"}, usageError, "unknown option --bogus"},
        {{"push-frames", "extra"}, usageError, "unexpected argument \"extra\""},
        {{"ping", "--timeout", "soon"}, usageError, "--timeout needs a number"},
        {{"watch", "--seconds"}, usageError, "--seconds needs a value"},
        {{"enable-test-card", "now"}, usageError, "unexpected argument \"now\""},
        {{"disable-test-card", "--help=yes"}, usageError, "--help takes no value"},
    };
    // Replaces each "@name" with the file's full path; a name ends at a space, a colon or the end
    // of the text. For example "cannot read @missing.jpg: No such file" becomes "cannot read
    // <folder>/missing.jpg: No such file".
    auto expand = [](std::string text) {
        for (size_t at; (at = text.find('@')) != std::string::npos;) {
            size_t end = text.find_first_of(" :", at);
            // With no terminator, npos as a length takes the rest of the text. Otherwise it takes
            // the end - at - 1 characters after the '@'.
            std::string name = text.substr(at + 1, end == std::string::npos ? end : end - at - 1);
            // Replaces the '@' and the name together: name.size() + 1 characters.
            text.replace(at, name.size() + 1, file(name));
        }
        return text;
    };
    for (const auto& input : cases) {
        std::vector<std::string> arguments;
        std::string shown;
        for (const auto& argument : input.arguments) {
            arguments.push_back(expand(argument));
            // shown keeps the unexpanded arguments, so the trace names the case without the
            // temporary folder.
            shown += argument + " ";
        }
        auto run = runTool(test::vidpontProgram, arguments);
        // Every failure below is reported together with this case's arguments.
        SCOPED_TRACE(shown);
        ASSERT_TRUE(run.status);
        EXPECT_EQ(*run.status, input.status);
        // Exactly one newline in standard error.
        EXPECT_EQ(lineCount(run.error), 1u) << run.error;
        EXPECT_TRUE(run.error.starts_with("vidpont: ")) << run.error;
        // The message is expanded too, so it matches the full path the tool prints.
        EXPECT_NE(run.error.find(expand(input.message)), std::string::npos) << run.error;
        EXPECT_EQ(run.output, "");
    }
}

TEST_F(CommandArgumentsTest, EveryCommandExplainsItself) {
    for (const char* command : {"push-frames", "push-fallback", "ping", "enable-test-card",
                                "disable-test-card", "watch"}) {
        // --help must go to standard output with status 0, and each usage must begin with its own
        // command.
        auto run = runTool(test::vidpontProgram, {command, "--help"});
        ASSERT_TRUE(run.status) << command;
        EXPECT_EQ(*run.status, 0) << command;
        EXPECT_TRUE(run.output.starts_with(std::string("usage: vidpont ") + command)) << run.output;
        EXPECT_EQ(run.error, "") << command;
    }
    // The general help must name these four commands. Its status is not checked.
    auto overview = runTool(test::vidpontProgram, {"--help"});
    for (const char* command : {"push-frames", "push-fallback", "ping", "watch"})
        EXPECT_NE(overview.output.find(command), std::string::npos) << command;
}

TEST_F(CommandArgumentsTest, WithoutPipeWireThePushCommandsSaySoInOneLine) {
    // An empty runtime folder with no server socket in it, plus a remote name that nothing serves,
    // so connecting to PipeWire fails.
    fs::path runtime = folder_ / "runtime";
    fs::create_directories(runtime);
    std::map<std::string, std::string> noServer{{"XDG_RUNTIME_DIR", runtime.string()},
                                                {"PIPEWIRE_RUNTIME_DIR", runtime.string()},
                                                {"PIPEWIRE_REMOTE", "lmt-nothing-here"}};
    for (const auto& arguments : std::vector<std::vector<std::string>>{
             {"push-frames", "--frames", "1"}, {"push-fallback", file("picture.jpg")}}) {
        auto run = runTool(test::vidpontProgram, arguments, noServer);
        ASSERT_TRUE(run.status) << arguments[0];
        EXPECT_EQ(*run.status, 1) << arguments[0];
        EXPECT_EQ(lineCount(run.error), 1u) << run.error;
        EXPECT_NE(run.error.find("cannot reach PipeWire"), std::string::npos) << run.error;
    }
    auto viewer = runTool(test::cameraViewerProgram, {"--frames", "1"}, noServer);
    ASSERT_TRUE(viewer.status);
    EXPECT_EQ(*viewer.status, 1);
    // The viewer's message must start at offset 0 of its standard error.
    EXPECT_EQ(viewer.error.find("camera-viewer: cannot reach PipeWire"), 0u) << viewer.error;
}

TEST_F(CommandArgumentsTest, WithoutASessionBusTheChannelCommandsFail) {
    std::map<std::string, std::string> noBus{
        {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (folder_ / "no-bus").string()}};
    // watch runs here without --seconds, so it must fail on the missing bus rather than wait.
    for (const char* command : {"ping", "enable-test-card", "disable-test-card", "watch"}) {
        auto run = runTool(test::vidpontProgram, {command}, noBus);
        ASSERT_TRUE(run.status) << command;
        EXPECT_EQ(*run.status, 1) << command;
        // The notify center may log its own line first; ours is the last.
        EXPECT_NE(run.error.find("vidpont: the session bus is out of reach"), std::string::npos)
            << run.error;
    }
}

} // namespace
} // namespace lmt

/*
 * Tests UserDefaults, a per-identifier preference store kept as a property list file under
 * $HOME/Library/Preferences, or inside the program's container when sandboxed. Each test points
 * HOME at a fresh temporary folder and captures SystemLog lines, so both paths and logging can be
 * checked. Instances and processes share values only through the file. The tests therefore reread
 * through new instances, and fork writers that are killed mid-write, to show the file holds old or
 * new contents and keeps every writer's keys. Damaged, special or unreadable files read as empty
 * and are logged once.
 */
#include "platform/foundation/UserDefaults.h"

#include "platform/foundation/Bundle.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/SystemLog.h"
#include "tests/support/ScopedEnvironmentVariable.h"
#include "tests/support/TemporaryFolder.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <random>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace lmt {
namespace {
namespace fs = std::filesystem;

// Produces deterministic pseudo-random bytes: the same size and seed always give the same vector,
// so expected values can be rebuilt for comparison.
std::vector<uint8_t> pattern(size_t size, uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> bytes(size);
    for (auto& byte : bytes)
        byte = static_cast<uint8_t>(random());
    return bytes;
}

// Every test gets a home of its own and sees what was logged.
class UserDefaultsTest : public ::testing::Test {
protected:
    void SetUp() override {
        home_ = folder_.path();
        // HOME is set before any UserDefaults is made in a test, so every file path lands in that
        // test's folder. It is reset in TearDown after the capture is cleared.
        homeVariable_.emplace("HOME", home_.string());
        // The capture is installed per test, so logged_ holds only this test's lines; tests count
        // its entries to check how often something was logged.
        SystemLog::setCapture(
            [this](LogLevel, std::string_view line) { logged_.emplace_back(line); });
    }
    void TearDown() override {
        SystemLog::clearCapture();
        homeVariable_.reset();
    }

    static void writeFile(const fs::path& path, const std::string& text) {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }

    // Runs body in a child process; the child's exit status is body's answer.
    static int inChild(const std::function<bool()>& body) {
        pid_t child = fork();
        // The child leaves through _exit so that it skips exit handlers and does not run the
        // parent's test framework shutdown a second time.
        if (child == 0)
            _exit(body() ? 0 : 1);
        int status = 0;
        waitpid(child, &status, 0);
        // A child ended by a signal gives -1, which keeps it apart from body's 0 or 1.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    test::TemporaryFolder folder_{"lmt-defaults"};
    std::optional<test::ScopedEnvironmentVariable> homeVariable_;
    fs::path home_;
    std::vector<std::string> logged_;
};

TEST_F(UserDefaultsTest, DataComesBackExactlyInAnotherInstance) {
    // Covers empty data, zero bytes, bytes that are special in XML or invalid as UTF-8, and a 3
    // MiB block (3 << 20 bytes).
    const std::vector<std::vector<uint8_t>> values = {
        {},
        {0, 0, 0},
        {'a', 0, 'b', 0xFF, 0x80, '<', '&', '>', 0},
        pattern(3 << 20, 7),
    };
    UserDefaults writer("lumetra.test", true);
    for (size_t i = 0; i < values.size(); ++i) {
        SCOPED_TRACE("value " + std::to_string(i));
        ASSERT_TRUE(writer.setData("FallbackFrameData1920x1080", values[i]));
        // A fresh reader for each value shows the data came from the file, not from the writer's
        // memory.
        UserDefaults reader("lumetra.test", true);
        EXPECT_EQ(reader.data("FallbackFrameData1920x1080"), values[i]);
    }
    // No write or read in this test may produce a log line.
    EXPECT_TRUE(logged_.empty());
}

TEST_F(UserDefaultsTest, KeysHoldTheirKindAndCanBeRemoved) {
    UserDefaults defaults("lumetra.test", false);
    EXPECT_FALSE(defaults.data("missing"));
    EXPECT_FALSE(defaults.boolean("missing"));

    ASSERT_TRUE(defaults.setString("name", "Skellar"));
    ASSERT_TRUE(defaults.setBoolean("SkipAppLocationCheck", true));
    ASSERT_TRUE(defaults.setData("bytes", {1, 2, 3}));
    EXPECT_EQ(defaults.string("name"), "Skellar");
    EXPECT_TRUE(defaults.boolean("SkipAppLocationCheck"));
    // Kinds do not convert: a string reads as neither data nor a boolean.
    EXPECT_FALSE(defaults.data("name")) << "a string is not data";
    EXPECT_FALSE(defaults.boolean("name"));

    ASSERT_TRUE(defaults.setBoolean("SkipAppLocationCheck", false));
    EXPECT_FALSE(defaults.boolean("SkipAppLocationCheck"));
    ASSERT_TRUE(defaults.removeObject("bytes"));
    EXPECT_FALSE(defaults.data("bytes"));
    EXPECT_EQ(defaults.string("name"), "Skellar") << "other keys stay";
    // Removing a key that was never set still reports success.
    ASSERT_TRUE(defaults.removeObject("never-set"));
}

TEST_F(UserDefaultsTest, IntegersReadAsBooleans) {
    PropertyList stored;
    stored.setInteger("zero", 0);
    stored.setInteger("one", 1);
    // The file is written directly with integers, so the boolean getter must read integer values:
    // 0 is false and 1 is true.
    ASSERT_TRUE(stored.writeFileAtomically(UserDefaults::filePath("lumetra.test", false)));
    UserDefaults defaults("lumetra.test", false);
    EXPECT_FALSE(defaults.boolean("zero"));
    EXPECT_TRUE(defaults.boolean("one"));
}

TEST_F(UserDefaultsTest, SandboxedProgramsKeepTheFileInTheirContainer) {
    struct Case {
        bool sandboxed;
        std::string relative;
    };
    // Sandboxed programs keep the file under
    // Library/Containers/<identifier>/Data/Library/Preferences, plain ones under
    // Library/Preferences, both relative to HOME.
    for (const Case& c : {Case{true, "Library/Containers/lumetra.vidpont.avextension/Data/Library/"
                                     "Preferences/lumetra.vidpont.avextension.plist"},
                          Case{false, "Library/Preferences/lumetra.vidpont.avextension.plist"}}) {
        SCOPED_TRACE(c.relative);
        UserDefaults defaults("lumetra.vidpont.avextension", c.sandboxed);
        EXPECT_EQ(defaults.path(), home_ / c.relative);
        ASSERT_TRUE(defaults.setBoolean("written", true));
        auto onDisk = PropertyList::readFile(home_ / c.relative);
        ASSERT_TRUE(onDisk);
        EXPECT_EQ(onDisk->boolean("written"), true);
        // Cleared between cases so that each case starts without a Library folder.
        fs::remove_all(home_ / "Library");
    }
}

TEST_F(UserDefaultsTest, SandboxingIsReadFromTheInfoPlist) {
    struct Case {
        const char* name;
        std::function<void(PropertyList&)> set;
        bool sandboxed;
    };
    // Only a true boolean under LMTAppSandboxed counts as sandboxed; false, the string "YES" and a
    // missing key all read as not sandboxed.
    const std::vector<Case> cases = {
        {"true", [](PropertyList& info) { info.setBoolean("LMTAppSandboxed", true); }, true},
        {"false", [](PropertyList& info) { info.setBoolean("LMTAppSandboxed", false); }, false},
        {"a string", [](PropertyList& info) { info.setString("LMTAppSandboxed", "YES"); }, false},
        {"missing", [](PropertyList&) {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path app = home_ / "Example.app";
        PropertyList info;
        info.setString("CFBundleIdentifier", "lumetra.example");
        c.set(info);
        ASSERT_TRUE(info.writeFileAtomically(app / "Contents/Info.plist"));
        EXPECT_EQ(UserDefaults::isSandboxed(*Bundle::atPath(app)), c.sandboxed);
    }
}

TEST_F(UserDefaultsTest, StandardDefaultsOfAPlainExecutableAreNamedAfterIt) {
    UserDefaults& standard = UserDefaults::standard();
    EXPECT_EQ(&standard, &UserDefaults::standard());
    // For a plain executable the identifier is its own file name, here the test program's name.
    EXPECT_EQ(standard.identifier(), "foundation_tests");
    // $HOME was read at first use, which may have been in an earlier test.
    fs::path path = standard.path();
    // Only the last three path parts are checked, because HOME may belong to another test's
    // folder. A Containers part must not appear.
    EXPECT_EQ(path.filename(), "foundation_tests.plist");
    EXPECT_EQ(path.parent_path().filename(), "Preferences");
    EXPECT_EQ(path.parent_path().parent_path().filename(), "Library");
    EXPECT_EQ(path.string().find("Containers"), std::string::npos);
}

TEST_F(UserDefaultsTest, CorruptFileReadsAsEmptyIsLoggedOnceAndIsReplacedByAWrite) {
    // Random bytes, an empty file, XML cut off mid-element, and a valid list whose root is an
    // array rather than a dictionary all count as corrupt.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"garbage", "\x01\x02not a property list"},
        {"empty file", ""},
        {"truncated", "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>a</key><da"},
        {"an array", "<?xml version=\"1.0\"?><plist version=\"1.0\"><array/></plist>"},
    };
    for (const auto& [name, text] : cases) {
        SCOPED_TRACE(name);
        logged_.clear();
        UserDefaults defaults("lumetra.test", false);
        // The file is written after the instance exists, so the failed read and its log line come
        // from the get calls.
        writeFile(defaults.path(), text);
        EXPECT_FALSE(defaults.data("a"));
        EXPECT_FALSE(defaults.boolean("a"));
        // Two failed reads give one log line, and that line names the file's path.
        ASSERT_EQ(logged_.size(), 1u);
        EXPECT_NE(logged_[0].find(defaults.path().string()), std::string::npos) << logged_[0];

        // A write over a corrupt file succeeds. The read after it logs nothing more, since the
        // file is now valid.
        ASSERT_TRUE(defaults.setData("a", {9}));
        EXPECT_EQ(defaults.data("a"), std::vector<uint8_t>{9});
        EXPECT_EQ(logged_.size(), 1u);
    }
}

TEST_F(UserDefaultsTest, ANamedPipeInPlaceOfTheFileIsNotWaitedOnAndIsReplacedByAWrite) {
    UserDefaults defaults("lumetra.test", false);
    fs::create_directories(defaults.path().parent_path());
    // A named pipe stands at the file's path instead of a regular file.
    ASSERT_EQ(mkfifo(defaults.path().c_str(), 0644), 0);
    // Opening it to read would block here until someone wrote into it.
    EXPECT_FALSE(defaults.data("a"));
    EXPECT_FALSE(defaults.string("a"));
    ASSERT_EQ(logged_.size(), 1u);
    // The pipe is rejected as not a regular file and logged once across the two reads.
    EXPECT_NE(logged_[0].find("not a regular file"), std::string::npos) << logged_[0];

    ASSERT_TRUE(defaults.setData("a", {7}));
    // The write puts a regular file in place of the pipe, and a new instance reads the value back
    // from it.
    EXPECT_TRUE(fs::is_regular_file(defaults.path()));
    EXPECT_EQ(UserDefaults("lumetra.test", false).data("a"), std::vector<uint8_t>{7});
}

TEST_F(UserDefaultsTest, UnreadableFileReadsAsEmptyAndIsNotOverwritten) {
    UserDefaults defaults("lumetra.test", false);
    // A folder where the file should be cannot be read, even by root.
    fs::create_directories(defaults.path() / "keep");
    EXPECT_FALSE(defaults.string("a"));
    EXPECT_FALSE(defaults.setString("a", "b"));
    EXPECT_FALSE(defaults.setString("a", "c"));
    EXPECT_TRUE(fs::exists(defaults.path() / "keep"));
    EXPECT_EQ(logged_.size(), 2u) << "one line for the read, one for the writes";
}

TEST_F(UserDefaultsTest, AProcessKilledWhileWritingLeavesOldOrNewContents) {
    // The 256 KiB and 512 KiB patterns make each write large, which widens the window in which a
    // kill lands mid-write.
    const std::vector<uint8_t> first = pattern(256 << 10, 1);
    const std::vector<uint8_t> second = pattern(512 << 10, 2);
    UserDefaults defaults("lumetra.test", true);
    ASSERT_TRUE(defaults.setData("frame", first));

    // A fixed seed makes the kill delays the same on every run.
    std::mt19937 random(42);
    for (int round = 0; round < 30; ++round) {
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        // The forked writer alternates between the two values without end, so it is writing when
        // it is killed.
        pid_t writer = fork();
        if (writer == 0) {
            UserDefaults own("lumetra.test", true);
            for (uint64_t i = 0;; ++i) {
                own.setData("frame", i % 2 ? first : second);
                // After the first write has finished, one byte on the pipe tells the parent that
                // the file holds a whole value and that writing is under way.
                if (i == 0 && write(ready[1], "x", 1) != 1)
                    _exit(1);
            }
        }
        close(ready[1]);
        char byte;
        ASSERT_EQ(read(ready[0], &byte, 1), 1);
        close(ready[0]);
        // Kills after a delay of 0 up to just under 20 ms.
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 20000));
        kill(writer, SIGKILL);
        int status = 0;
        waitpid(writer, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status));

        // Reads straight from disk: after a kill the file must parse and hold one of the two whole
        // values.
        auto onDisk = PropertyList::readFile(defaults.path());
        ASSERT_TRUE(onDisk) << "round " << round;
        auto frame = onDisk->data("frame");
        ASSERT_TRUE(frame == first || frame == second) << "round " << round;
    }
    // An empty log means no round left a file that a read would have reported.
    EXPECT_TRUE(logged_.empty());

    // What a killed writer may leave behind, named as our temporaries are, goes
    // with the next write; other files stay.
    auto temporaries = [&] {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(defaults.path().parent_path()))
            if (entry.path() != defaults.path())
                names.push_back(entry.path().filename().string());
        return names;
    };
    // A file named as the target plus a dot and a six-character suffix counts as a leftover
    // temporary and goes with the next write, while other.plist is kept.
    writeFile(defaults.path().string() + ".Ab3xZ9", "left by a killed writer");
    writeFile(defaults.path().parent_path() / "other.plist", "");
    ASSERT_TRUE(defaults.setData("frame", first));
    EXPECT_EQ(temporaries(), std::vector<std::string>{"other.plist"});
}

TEST_F(UserDefaultsTest, ProcessesSeeEachOthersWrites) {
    UserDefaults parent("lumetra.test", true);
    ASSERT_TRUE(parent.setString("fromParent", "p"));
    EXPECT_FALSE(parent.string("fromChild"));

    int status = inChild([] {
        UserDefaults child("lumetra.test", true);
        return child.string("fromParent") == "p" && child.setString("fromChild", "c");
    });
    ASSERT_EQ(status, 0);
    EXPECT_EQ(parent.string("fromChild"), "c");
    EXPECT_EQ(parent.string("fromParent"), "p");
}

// Both processes write 40 distinct keys at the same time, and the final file must hold all 80, so
// neither writer's keys are lost.
TEST_F(UserDefaultsTest, WritersInTwoProcessesKeepEachOthersKeys) {
    constexpr int perWriter = 40;
    pid_t child = fork();
    if (child == 0) {
        UserDefaults own("lumetra.test", false);
        for (int i = 0; i < perWriter; ++i)
            own.setString("child" + std::to_string(i), "c");
        _exit(0);
    }
    UserDefaults own("lumetra.test", false);
    for (int i = 0; i < perWriter; ++i)
        own.setString("parent" + std::to_string(i), "p");
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));

    auto onDisk = PropertyList::readFile(own.path());
    ASSERT_TRUE(onDisk);
    EXPECT_EQ(onDisk->keys().size(), 2u * perWriter);
}

TEST_F(UserDefaultsTest, IdentifierMustBeAPlainFileNameDeathTest) {
    // An empty name, ".." and a name containing a slash each make the constructor end the process
    // with exit code 1 and the message "not a plain file name".
    for (const char* identifier : {"", "..", "a/b"}) {
        SCOPED_TRACE(identifier);
        EXPECT_EXIT(UserDefaults(identifier, false), ::testing::ExitedWithCode(1),
                    "not a plain file name");
    }
}

} // namespace
} // namespace lmt

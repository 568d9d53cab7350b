/*
 * Exercises streams over file descriptors and URL connections whose events reach a delegate only
 * on the run loop they are scheduled in. Each stream test builds a pipe or socket pair, attaches a
 * recording delegate, schedules the stream in a LoopThread's loop and opens it. The test thread
 * then writes to or closes the far end and polls with eventually until the delegate has seen the
 * expected events. The URL tests load file URLs the same way and check pieces, finishes, failures
 * and cancellation. The delegates lock a mutex because the loop thread writes their records while
 * the test thread reads them.
 */
#include "platform/stream/InputStream.h"
#include "platform/stream/OutputStream.h"
#include "platform/stream/URLConnection.h"

#include "tests/support/Eventually.h"
#include "tests/support/LoopThread.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <mutex>
#include <set>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace lmt {
namespace {
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Records the events; reads what is there on hasBytesAvailable.
class RecordingDelegate : public StreamDelegate {
public:
    // Runs on the loop thread and records the event and its thread under the lock. On
    // hasBytesAvailable with readOnEvent set, it reads at most 4096 bytes once. A zero or negative
    // result appends nothing, so an end or an error leaves received unchanged.
    void streamHandleEvent(Stream& stream, StreamEvent event) override {
        std::lock_guard lock(mutex);
        events.push_back(event);
        threads.push_back(std::this_thread::get_id());
        if (event == StreamEvent::hasBytesAvailable && readOnEvent) {
            uint8_t buffer[4096];
            ssize_t n = static_cast<InputStream&>(stream).read(buffer, sizeof buffer);
            if (n > 0)
                received.append(reinterpret_cast<char*>(buffer), size_t(n));
        }
    }
    // Takes the lock so the test thread can poll while the loop thread is still appending.
    size_t count(StreamEvent event) {
        std::lock_guard lock(mutex);
        return std::count(events.begin(), events.end(), event);
    }
    std::string receivedText() {
        std::lock_guard lock(mutex);
        return received;
    }

    // Guards the four fields below; tests that read events or threads directly take it first.
    std::mutex mutex;
    std::vector<StreamEvent> events;
    std::vector<std::thread::id> threads;
    std::string received;
    // A test clears this to leave data unread, to check that readiness is not announced again
    // until someone reads.
    bool readOnEvent = true;
};

class StreamTest : public ::testing::Test {
protected:
    // pipe_[0] is the read end handed to InputStream; pipe_[1] is the write end the test keeps.
    void SetUp() override { ASSERT_EQ(pipe(pipe_), 0); }
    // closeWriter sets pipe_[1] to -1, so the write end is closed only once.
    void TearDown() override {
        if (pipe_[1] >= 0)
            close(pipe_[1]);
    }
    // Closing the only write end gives the read end end-of-file, which the stream reports as
    // endEncountered.
    void closeWriter() {
        close(pipe_[1]);
        pipe_[1] = -1;
    }
    // A short or failed write fails the assertion, so later expectations always see the whole
    // text.
    void writeText(const std::string& text) {
        ASSERT_EQ(write(pipe_[1], text.data(), text.size()), ssize_t(text.size()));
    }

    // Supplies the run loop and the thread id that every delivered event must match.
    test::LoopThread worker_;
    int pipe_[2];
    std::shared_ptr<RecordingDelegate> delegate_ = std::make_shared<RecordingDelegate>();
};

// Data written in two parts must arrive in order, with openCompleted first, a single
// endEncountered last, and every call on the worker's thread.
TEST_F(StreamTest, InputStreamDeliversOpenDataAndEndOnItsRunLoop) {
    auto stream = InputStream::make(pipe_[0]);
    stream->setDelegate(delegate_);
    stream->scheduleInRunLoop(worker_.loop(), RunLoop::defaultMode);
    stream->open();
    writeText("hello ");
    ASSERT_TRUE(test::eventually([&] { return delegate_->receivedText() == "hello "; }, 2s));
    writeText("world");
    closeWriter();
    ASSERT_TRUE(
        test::eventually([&] { return delegate_->count(StreamEvent::endEncountered) == 1; }, 2s));
    // The pause gives a stray event after the end time to arrive, so the checks below would catch
    // a second endEncountered.
    std::this_thread::sleep_for(20ms);

    std::lock_guard lock(delegate_->mutex);
    EXPECT_EQ(delegate_->received, "hello world");
    EXPECT_EQ(delegate_->events.front(), StreamEvent::openCompleted);
    EXPECT_EQ(delegate_->events.back(), StreamEvent::endEncountered);
    EXPECT_EQ(
        std::count(delegate_->events.begin(), delegate_->events.end(), StreamEvent::endEncountered),
        1);
    // Compares against a vector of the same length filled with the worker's id, so any call from
    // another thread fails.
    EXPECT_EQ(delegate_->threads,
              std::vector<std::thread::id>(delegate_->threads.size(), worker_.id()));
    EXPECT_EQ(stream->status(), StreamStatus::atEnd);
}

// With the delegate not reading, the 3 unread bytes must produce exactly one hasBytesAvailable.
// Reading 2 of them leaves 1 byte, which must bring a second notice.
TEST_F(StreamTest, ReadinessIsToldOnceUntilTheDelegateReads) {
    delegate_->readOnEvent = false;
    auto stream = InputStream::make(pipe_[0]);
    stream->setDelegate(delegate_);
    stream->scheduleInRunLoop(worker_.loop(), RunLoop::defaultMode);
    stream->open();
    writeText("abc");
    ASSERT_TRUE(test::eventually(
        [&] { return delegate_->count(StreamEvent::hasBytesAvailable) == 1; }, 2s));
    // Gives a repeated notice time to show up before the count is checked a second time.
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(delegate_->count(StreamEvent::hasBytesAvailable), 1u);
    EXPECT_TRUE(stream->hasBytesAvailable());
    uint8_t buffer[2];
    EXPECT_EQ(stream->read(buffer, 2), 2);
    // Still one byte there: reading asks to be told again.
    ASSERT_TRUE(test::eventually(
        [&] { return delegate_->count(StreamEvent::hasBytesAvailable) == 2; }, 2s));
}

// Events wait until the stream is scheduled, pause while it is removed, and stop for good after
// close.
TEST_F(StreamTest, EventsWaitForASchedulingAndStopWhenRemovedOrClosed) {
    auto stream = InputStream::make(pipe_[0]);
    stream->setDelegate(delegate_);
    stream->open();
    writeText("x");
    // The stream is open but unscheduled, so nothing is delivered yet, not even openCompleted,
    // although a byte is waiting.
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(delegate_->count(StreamEvent::openCompleted), 0u);

    // Scheduling late still delivers openCompleted once and then the byte that was waiting.
    stream->scheduleInRunLoop(worker_.loop(), RunLoop::defaultMode);
    ASSERT_TRUE(test::eventually([&] { return delegate_->receivedText() == "x"; }, 2s));
    EXPECT_EQ(delegate_->count(StreamEvent::openCompleted), 1u);

    // While unscheduled, the "y" stays in the pipe; scheduling again delivers it, so received
    // becomes "xy".
    stream->removeFromRunLoop(worker_.loop(), RunLoop::defaultMode);
    writeText("y");
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(delegate_->receivedText(), "x");

    stream->scheduleInRunLoop(worker_.loop(), RunLoop::defaultMode);
    ASSERT_TRUE(test::eventually([&] { return delegate_->receivedText() == "xy"; }, 2s));
    stream->close();
    EXPECT_EQ(stream->status(), StreamStatus::closed);
    // Snapshot of the count; after close, the hang-up must add neither hasBytesAvailable nor
    // endEncountered.
    size_t seen = delegate_->count(StreamEvent::hasBytesAvailable);
    closeWriter(); // a hang-up the closed stream no longer watches
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(delegate_->count(StreamEvent::hasBytesAvailable), seen);
    EXPECT_EQ(delegate_->count(StreamEvent::endEncountered), 0u);
}

// An output stream on one end of a Unix socket pair reports space after open and again after each
// write. Once the peer closes, it reports an error with broken_pipe status instead of the process
// getting a signal.
TEST(OutputStreamTest, WritesWhenThereIsSpaceAndReportsAGonePeer) {
    test::LoopThread worker;
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    auto delegate = std::make_shared<RecordingDelegate>();
    auto stream = OutputStream::make(pair[0]);
    stream->setDelegate(delegate);
    stream->scheduleInRunLoop(worker.loop(), RunLoop::defaultMode);
    stream->open();
    ASSERT_TRUE(
        test::eventually([&] { return delegate->count(StreamEvent::hasSpaceAvailable) == 1; }, 2s));
    const std::string text = "frame";
    EXPECT_EQ(stream->write(reinterpret_cast<const uint8_t*>(text.data()), text.size()),
              ssize_t(text.size()));
    // Zeroing 16 bytes leaves the 5 bytes read null-terminated for the std::string below.
    char buffer[16] = {};
    ASSERT_EQ(read(pair[1], buffer, sizeof buffer), ssize_t(text.size()));
    EXPECT_EQ(std::string(buffer), "frame");
    // A second hasSpaceAvailable shows the notice comes back after a write.
    ASSERT_TRUE(
        test::eventually([&] { return delegate->count(StreamEvent::hasSpaceAvailable) == 2; }, 2s));

    close(pair[1]);
    // The peer is gone: an error, not a signal that ends the process.
    ASSERT_TRUE(test::eventually(
        [&] {
            // The error may only appear when something writes, so the poll writes one byte at a
            // time until either the delegate has errorOccurred or a write returns a negative
            // value. The next wait then requires the event itself.
            return delegate->count(StreamEvent::errorOccurred) == 1 ||
                   stream->write(reinterpret_cast<const uint8_t*>("a"), 1) < 0;
        },
        2s));
    ASSERT_TRUE(
        test::eventually([&] { return delegate->count(StreamEvent::errorOccurred) == 1; }, 2s));
    EXPECT_EQ(stream->status(), StreamStatus::error);
    EXPECT_EQ(stream->error(), std::errc::broken_pipe);
    EXPECT_EQ(delegate->events.front(), StreamEvent::openCompleted);
}

// Records the bytes, the number of data calls, the finish count, the last error and the set of
// calling threads, all under the mutex.
class RecordingConnectionDelegate : public URLConnectionDelegate {
public:
    void connectionDidReceiveData(URLConnection&, std::span<const uint8_t> data) override {
        std::lock_guard lock(mutex);
        received.append(data.begin(), data.end());
        ++pieces;
        threads.insert(std::this_thread::get_id());
    }
    void connectionDidFinishLoading(URLConnection&) override {
        std::lock_guard lock(mutex);
        ++finished;
        threads.insert(std::this_thread::get_id());
    }
    void connectionDidFail(URLConnection&, std::error_code error) override {
        std::lock_guard lock(mutex);
        failure = error;
        threads.insert(std::this_thread::get_id());
    }
    // True after a finish or any failure; a default std::error_code converts to false.
    bool done() {
        std::lock_guard lock(mutex);
        return finished > 0 || failure;
    }

    std::mutex mutex;
    std::string received;
    int pieces = 0;
    int finished = 0;
    std::error_code failure;
    std::set<std::thread::id> threads;
};

// The file name carries the process id, so concurrent runs of the test binary do not collide.
// Callers remove the file.
std::filesystem::path temporaryFile(const std::string& name, const std::string& contents) {
    auto path = std::filesystem::temp_directory_path() /
                ("lmt-url-" + std::to_string(getpid()) + "-" + name);
    std::ofstream(path, std::ios::binary) << contents;
    return path;
}

// 200,000 bytes of a repeating alphabet, loaded through a percent-encoded file URL, must arrive
// whole, in at least four pieces, and only on the worker's thread.
TEST(URLConnectionTest, LoadsAFileInPiecesOnTheRunLoopItIsScheduledIn) {
    test::LoopThread worker;
    std::string contents(200'000, '\0');
    for (size_t i = 0; i < contents.size(); ++i)
        contents[i] = char('a' + i % 26);
    auto path = temporaryFile("file with space", contents);
    auto delegate = std::make_shared<RecordingConnectionDelegate>();
    // The URL is built by hand with %20 for each space, so the connection has to decode it to find
    // the file temporaryFile named with spaces.
    std::string url = "file://" + path.parent_path().string() + "/" + std::string("lmt-url-") +
                      std::to_string(getpid()) + "-file%20with%20space";
    auto connection = URLConnection::make(url, delegate);
    connection->scheduleInRunLoop(worker.loop(), RunLoop::defaultMode);
    connection->start();
    ASSERT_TRUE(test::eventually([&] { return delegate->done(); }, 2s));
    std::filesystem::remove(path);
    std::lock_guard lock(delegate->mutex);
    EXPECT_FALSE(delegate->failure);
    EXPECT_EQ(delegate->finished, 1);
    EXPECT_EQ(delegate->received, contents);
    EXPECT_GE(delegate->pieces, 4);
    EXPECT_EQ(delegate->threads, std::set<std::thread::id>{worker.id()});
}

// A missing file must fail with no_such_file_or_directory and an http URL with
// protocol_not_supported, with no finish in either case.
TEST(URLConnectionTest, FailsForAMissingFileAndForOtherSchemes) {
    test::LoopThread worker;
    struct Case {
        std::string url;
        std::errc error;
    } cases[] = {
        {"file:///nonexistent/lmt-missing", std::errc::no_such_file_or_directory},
        {"http://localhost/", std::errc::protocol_not_supported},
    };
    for (const auto& c : cases) {
        auto delegate = std::make_shared<RecordingConnectionDelegate>();
        auto connection = URLConnection::make(c.url, delegate);
        connection->scheduleInRunLoop(worker.loop(), RunLoop::defaultMode);
        connection->start();
        ASSERT_TRUE(test::eventually([&] { return delegate->done(); }, 2s)) << c.url;
        std::lock_guard lock(delegate->mutex);
        EXPECT_EQ(delegate->failure, c.error) << c.url;
        EXPECT_EQ(delegate->finished, 0) << c.url;
    }
}

// A 1,000,000-byte load is started in one block on the loop and cancelled in a block queued from
// inside it, so only a piece or two can arrive and the load never finishes.
TEST(URLConnectionTest, CancelStopsTheLoad) {
    test::LoopThread worker;
    auto path = temporaryFile("cancel", std::string(1'000'000, 'x'));
    auto delegate = std::make_shared<RecordingConnectionDelegate>();
    auto connection = URLConnection::make("file://" + path.string(), delegate);
    connection->scheduleInRunLoop(worker.loop(), RunLoop::defaultMode);
    std::promise<void> cancelled;
    // Cancelled from the run loop after the first piece, as a delegate would.
    worker.loop().performBlock(RunLoop::defaultMode, [&] {
        connection->start();
        worker.loop().performBlock(RunLoop::defaultMode, [&] {
            connection->cancel();
            cancelled.set_value();
        });
    });
    // Wakes the loop so it runs the queued block.
    worker.loop().wakeUp();
    cancelled.get_future().wait();
    // Lets any piece or finish still queued after the cancel arrive before the counts are read.
    std::this_thread::sleep_for(30ms);
    std::filesystem::remove(path);
    std::lock_guard lock(delegate->mutex);
    EXPECT_LE(delegate->pieces, 2);
    EXPECT_EQ(delegate->finished, 0);
}

// filePath decodes percent escapes and matches the scheme without regard to case. It accepts only
// an empty or localhost host and drops the query and fragment. It yields nullopt for other hosts
// or schemes, malformed escapes, an escaped NUL byte, and a URL with no path.
TEST(URLConnectionTest, FilePathOfAURL) {
    struct Case {
        std::string url;
        std::optional<std::string> path;
    } cases[] = {
        {"file:///tmp/a%20b", "/tmp/a b"},
        {"FILE:///tmp/x", "/tmp/x"},
        {"file://localhost/etc/hosts", "/etc/hosts"},
        {"file:///tmp/x?query#part", "/tmp/x"},
        {"file://elsewhere/etc/hosts", std::nullopt},
        {"http://localhost/x", std::nullopt},
        {"file:///bad%2", std::nullopt},
        {"file:///bad%zz", std::nullopt},
        {"file:///nul%00byte", std::nullopt},
        {"file:", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(URLConnection::filePath(c.url), c.path) << c.url;
}

} // namespace
} // namespace lmt

// The connection's lock check: silent for a thread that holds the lock, however
// deeply, and for the loop thread; fatal for any other thread (only in a build
// with debug assertions, which the test script makes). And a reconnection,
// which counts only once the server answers.

#include "platform/cmio/pipewire/PipeWireConnection.h"
#include "platform/foundation/DebugAssert.h"
#include "tests/support/PrivateMediaSession.h"
#include "tests/support/ScopedEnvironmentVariable.h"
#include "tests/support/TemporaryFolder.h"

#include <atomic>
#include <cstring>
#include <gtest/gtest.h>
#include <pipewire/pipewire.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace lmt {
namespace {

TEST(PipeWireConnectionTest, AssertLockedStopsACallerWithoutTheLock) {
    if (!LMT_DEBUG_ASSERTIONS_ACTIVE)
        GTEST_SKIP() << "built without debug assertions";
    // The dying child is forked at the statement: run from the start again, it
    // would start a media session of its own whose daemons keep the death
    // test's pipe open, and the test would wait for ever.
    GTEST_FLAG_SET(death_test_style, "fast");
    test::PrivateMediaSession session;
    ASSERT_TRUE(session.started()) << session.error();
    std::string error;
    auto connection = PipeWireConnection::connect([](const std::string&) {}, error);
    ASSERT_TRUE(connection) << error;

    {
        PipeWireConnection::Lock outer(*connection);
        connection->assertLocked();
        {
            PipeWireConnection::Lock inner(*connection);
            connection->assertLocked();
        }
        connection->assertLocked(); // still inside the outer lock
        // Another thread is not the holder, even while this one holds it.
        // (The child is forked from that thread: it is all the child has.)
        std::thread([&] { EXPECT_DEATH(connection->assertLocked(), "contract broken"); }).join();
    }
    EXPECT_DEATH(connection->assertLocked(), "contract broken");
    EXPECT_DEATH(connection->core(), "contract broken");
}

// A server on its way out may still take connections into its listening
// socket's backlog without ever answering: a reconnection to it fails, and
// no loss is told for a core that never counted. The real server is reached
// again afterwards.
TEST(PipeWireConnectionTest, AReconnectionCountsOnlyOnceTheServerAnswers) {
    test::PrivateMediaSession session;
    ASSERT_TRUE(session.started()) << session.error();
    std::atomic<int> losses = 0;
    std::string error;
    auto connection = PipeWireConnection::connect([&](const std::string&) { ++losses; }, error);
    ASSERT_TRUE(connection) << error;

    test::TemporaryFolder folder("lmt-silent-server");
    std::string path = (folder.path() / "silent-0").string();
    int silent = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(silent, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof(address.sun_path));
    std::strcpy(address.sun_path, path.c_str());
    ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(listen(silent, 8), 0);
    {
        test::ScopedEnvironmentVariable remote("PIPEWIRE_REMOTE", path);
        PipeWireConnection::Lock lock(*connection);
        EXPECT_FALSE(connection->reconnect(error));
        EXPECT_EQ(error, "the server did not answer");
        EXPECT_EQ(connection->core(), nullptr);
    }
    close(silent);

    PipeWireConnection::Lock lock(*connection);
    EXPECT_TRUE(connection->reconnect(error)) << error;
    EXPECT_NE(connection->core(), nullptr);
    EXPECT_EQ(losses, 0);
}

} // namespace
} // namespace lmt

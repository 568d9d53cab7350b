// The connection's lock check: silent for a thread that holds the lock, however
// deeply, and for the loop thread; fatal for any other thread. Only in a build
// with debug assertions, which the test script makes.

#include "platform/cmio/pipewire/PipeWireConnection.h"
#include "platform/foundation/DebugAssert.h"
#include "tests/support/PrivateMediaSession.h"

#include <gtest/gtest.h>
#include <pipewire/pipewire.h>
#include <thread>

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

} // namespace
} // namespace lmt

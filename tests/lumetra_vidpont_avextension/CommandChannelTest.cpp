// The notification channel: requests from the host application, announcements
// to it, and the stored custom fallback image.

#include "ExtensionHarness.h"

#include "lumetra_vidpont_avextension/DarwinNotificationCommunicationHandler.h"
#include "platform/foundation/UserDefaults.h"

#include <cstdint>
#include <filesystem>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace lmt::test {
namespace {

using ::testing::ElementsAre;

// Records each callback as a string so tests can compare order and content; an image event carries
// its byte count, so three bytes become "image:3".
class RecordingDelegate : public ExtensionXPCAPI {
public:
    void noteUpdatedFallbackImage(const std::vector<uint8_t>& imageData) override {
        events.push_back("image:" + std::to_string(imageData.size()));
    }
    void noteUpdatedAlwaysShowTestCardSetting(bool alwaysShowTestCard) override {
        events.push_back(alwaysShowTestCard ? "testcard:on" : "testcard:off");
    }
    void resetFallbackImage() override { events.push_back("reset"); }
    std::vector<std::string> events;
};

class CommandChannelTest : public ::testing::Test {
protected:
    // The resolution passed in chooses the stored-frame key, and every handler reports to the same
    // recording delegate.
    std::unique_ptr<DarwinNotificationCommunicationHandler> makeHandler(VideoDimensions size) {
        auto handler = std::make_unique<DarwinNotificationCommunicationHandler>(size);
        handler->setDelegate(delegate);
        return handler;
    }
    // Includes the names the test posts itself, so a ping appears in this list before its reply.
    std::vector<std::string> posted() { return harness.notifyCenter->postedNames(); }

    ExtensionHarness harness; // installs the in-process center, clears the stored frame
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
};

TEST_F(CommandChannelTest, NamesCarryThePrefixFromTheInfoPlist) {
    // Every notification name is the prefix, a dot and the command's local name.
    EXPECT_EQ(ExtensionCommunicationHelpers::ipcPrefix(), "lumetra.vidpont");
    EXPECT_EQ(ExtensionCommand::enableAlwaysShowTestCard.notificationName(),
              "lumetra.vidpont.enableAlwaysShowTestCard");
    std::vector<std::string> names;
    for (const auto& command : ExtensionCommand::allCases())
        names.push_back(command.localName);
    EXPECT_THAT(names, ElementsAre("ping", "enableAlwaysShowTestCard", "disableAlwaysShowTestCard",
                                   "webcamClientConnected", "webcamClientDisconnected"));
    EXPECT_EQ(ExtensionCommand{"ping"}, ExtensionCommand::ping);
    // Equality and hashing depend on the local name alone, so a command built from "ping" hashes
    // like the string "ping".
    EXPECT_EQ(std::hash<ExtensionCommand>()(ExtensionCommand{"ping"}),
              std::hash<std::string>()("ping"));
}

TEST_F(CommandChannelTest, PingAnswersTheDeliveryState) {
    auto handler = makeHandler({1920, 1080});
    harness.notifyCenter->post("lumetra.vidpont.ping");
    // Two names: the test's own ping followed by the handler's reply.
    ASSERT_TRUE(test::runMainLoopUntil([&] { return posted().size() == 2; }));
    // Before any delivery state has been set, the reply to ping is webcamClientDisconnected.
    EXPECT_EQ(posted().back(), "lumetra.vidpont.webcamClientDisconnected");

    handler->setExtensionIsDeliveringFramesToClient(true);
    // Setting the same state twice still announces it twice, so the list grows by two here, then
    // by the ping and its reply, giving 6.
    handler->setExtensionIsDeliveringFramesToClient(true);
    harness.notifyCenter->post("lumetra.vidpont.ping");
    ASSERT_TRUE(test::runMainLoopUntil([&] { return posted().size() == 6; }));
    EXPECT_THAT(posted(),
                ElementsAre("lumetra.vidpont.ping", "lumetra.vidpont.webcamClientDisconnected",
                            "lumetra.vidpont.webcamClientConnected",
                            "lumetra.vidpont.webcamClientConnected", "lumetra.vidpont.ping",
                            "lumetra.vidpont.webcamClientConnected"));
}

TEST_F(CommandChannelTest, TestCardRequestsReachTheDelegateInOrder) {
    auto handler = makeHandler({1920, 1080});
    // Cleared so that only the two requests below are counted.
    delegate->events.clear();
    harness.notifyCenter->post("lumetra.vidpont.enableAlwaysShowTestCard");
    harness.notifyCenter->post("lumetra.vidpont.disableAlwaysShowTestCard");
    ASSERT_TRUE(test::runMainLoopUntil([&] { return delegate->events.size() == 2; }));
    EXPECT_THAT(delegate->events, ElementsAre("testcard:on", "testcard:off"));
}

TEST_F(CommandChannelTest, ListeningIsRegisteredOnceAndRemovedWithTheHandler) {
    auto handler = makeHandler({1920, 1080});
    handler->startListeningForNotifications();
    EXPECT_TRUE(handler->notificationListenerStarted());
    // Listening adds three registrations under the handler's address.
    EXPECT_EQ(harness.notifyCenter->observerCount(handler.get()), 3u);
    // Kept as a number: the handler's address only names its registrations.
    volatile std::uintptr_t address = reinterpret_cast<std::uintptr_t>(handler.get());
    // Destroying the handler must remove all of its registrations, so a later request reaches no
    // delegate.
    handler.reset();
    EXPECT_EQ(harness.notifyCenter->observerCount(reinterpret_cast<void*>(address)), 0u);
    delegate->events.clear();
    harness.notifyCenter->post("lumetra.vidpont.enableAlwaysShowTestCard");
    // Leaves time for any late delivery to arrive before the check.
    test::runMainLoopFor(std::chrono::milliseconds(50));
    EXPECT_TRUE(delegate->events.empty());
}

TEST_F(CommandChannelTest, UnknownNamesArePrintedWithoutThePrefix) {
    auto handler = makeHandler({1920, 1080});
    ::testing::internal::CaptureStdout();
    handler->handleReceivedNotification("lumetra.vidpont.selfDestruct");
    handler->handleReceivedNotification("other.prefix.ping");
    handler->handleReceivedNotification("lumetra.vidpont.Ping");
    std::string printed = ::testing::internal::GetCapturedStdout();
    // A known prefix is stripped before printing, and a foreign one is kept; matching is
    // case-sensitive, so "Ping" is unknown.
    EXPECT_EQ(printed, "Got unknown notification: selfDestruct\n"
                       "Got unknown notification: other.prefix.ping\n"
                       "Got unknown notification: Ping\n");
    // The bare command, without the prefix, is understood too.
    handler->handleReceivedNotification("ping");
    EXPECT_EQ(posted().back(), "lumetra.vidpont.webcamClientDisconnected");
}

TEST_F(CommandChannelTest, RequestsWithoutADelegateAreDropped) {
    DarwinNotificationCommunicationHandler handler({1920, 1080});
    handler.handleReceivedNotification("lumetra.vidpont.enableAlwaysShowTestCard");
    // Calling the handler directly posts nothing through the center, and with no delegate the
    // request causes no post either.
    EXPECT_TRUE(posted().empty());
}

TEST_F(CommandChannelTest, CustomFramesAreStoredPerResolution) {
    auto small = makeHandler({1280, 720});
    // The key is "FallbackFrameData" followed by width, "x" and height, so 1280 by 720 gives
    // "FallbackFrameData1280x720".
    EXPECT_EQ(small->fallbackFrameDataKey(), "FallbackFrameData1280x720");
    small->saveCustomisedFallbackFrameData(std::vector<uint8_t>{1, 2, 3});
    EXPECT_EQ(UserDefaults::standard().data("FallbackFrameData1280x720"),
              (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_THAT(delegate->events, ElementsAre("image:3"));

    auto large = makeHandler({1920, 1080});
    // Another resolution reads its own key, so it finds nothing stored by the 1280x720 handler.
    EXPECT_FALSE(large->customisedFallbackFrameData());

    // Saving none removes the key; the delegate hears a reset.
    delegate->events.clear();
    // Passing no data deletes the key and announces a reset instead of an image.
    small->saveCustomisedFallbackFrameData(std::nullopt);
    EXPECT_FALSE(UserDefaults::standard().data("FallbackFrameData1280x720"));
    EXPECT_THAT(delegate->events, ElementsAre("reset"));
}

TEST_F(CommandChannelTest, TheSamePictureAgainIsNeitherStoredNorReloaded) {
    auto handler = makeHandler({1920, 1080});
    handler->saveCustomisedFallbackFrameData(std::vector<uint8_t>{1, 2, 3});
    auto settings = UserDefaults::standard().path();
    // The settings file's modification time shows whether a later save wrote anything.
    auto written = std::filesystem::last_write_time(settings);
    delegate->events.clear();
    for (int i = 0; i < 3; ++i)
        handler->saveCustomisedFallbackFrameData(std::vector<uint8_t>{1, 2, 3});
    // Bytes equal to the stored bytes cause neither a write nor a delegate event.
    EXPECT_TRUE(delegate->events.empty());
    EXPECT_EQ(std::filesystem::last_write_time(settings), written);

    // Other bytes are stored and reloaded as before.
    handler->saveCustomisedFallbackFrameData(std::vector<uint8_t>{1, 2, 4});
    EXPECT_EQ(UserDefaults::standard().data("FallbackFrameData1920x1080"),
              (std::vector<uint8_t>{1, 2, 4}));
    // The changed bytes are stored and announced with their size, three bytes giving "image:3".
    EXPECT_THAT(delegate->events, ElementsAre("image:3"));
}

TEST_F(CommandChannelTest, ZeroBytesAreStoredButReadAsNone) {
    auto handler = makeHandler({1920, 1080});
    delegate->events.clear();
    handler->saveCustomisedFallbackFrameData(std::vector<uint8_t>{});
    // An empty vector is still written under the key, yet reading it back gives none and the
    // delegate hears a reset rather than "image:0".
    EXPECT_EQ(UserDefaults::standard().data("FallbackFrameData1920x1080"), std::vector<uint8_t>{});
    EXPECT_FALSE(handler->customisedFallbackFrameData());
    EXPECT_THAT(delegate->events, ElementsAre("reset"));
}

TEST_F(CommandChannelTest, AStoredFrameIsLoadedAtCreationWithoutTellingAnyone) {
    UserDefaults::standard().setData("FallbackFrameData1920x1080", {9, 9, 9, 9});
    // This handler has no delegate and reads the stored bytes for its resolution while it is
    // constructed.
    DarwinNotificationCommunicationHandler handler({1920, 1080});
    EXPECT_EQ(handler.customisedFallbackFrameData(), (std::vector<uint8_t>{9, 9, 9, 9}));
    EXPECT_TRUE(delegate->events.empty());
}

} // namespace
} // namespace lmt::test

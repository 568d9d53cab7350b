/*
 * Drives ModernExtensionUninstaller through its request-delegate callbacks by hand. isInstalled or
 * uninstall stores a handler, then the test itself calls requestFoundProperties, requestDidFail or
 * requestDidFinish with made-up records or errors. The captured log lines and the recorded answers
 * show that each handler runs once, that later callbacks find it spent, and that the real
 * service's eventual reply, drained through the main loop, adds nothing. errorMessage maps the
 * system-extension codes 1 to 13 to fixed texts and otherwise falls back to the error's own
 * description. The last uninstaller test lets the real service answer and checks that the reply
 * arrives on the main queue.
 */
#include "uninstaller/engine/ModernExtensionUninstaller.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/SystemLog.h"
#include "platform/sysext/SystemExtensionError.h"
#include "tests/support/RunMainLoop.h"
#include "tests/support/Sandbox.h"
#include "uninstaller/engine/ExtensionUninstallModeExitCode.h"

#include <gtest/gtest.h>

namespace lmt {
namespace {
using namespace std::chrono_literals;

// Builds a record for the one bundle identifier with the three flags that the counting rule reads;
// every other field keeps its default.
SystemExtensionProperties record(bool enabled, bool awaiting, bool uninstalling) {
    SystemExtensionProperties properties;
    properties.bundleIdentifier = "lumetra.vidpont.avextension";
    properties.isEnabled = enabled;
    properties.isAwaitingUserApproval = awaiting;
    properties.isUninstalling = uninstalling;
    return properties;
}

// Each log line goes into lines_, so a test compares the exact messages emitted; the capture is
// removed in TearDown before lines_ is destroyed.
class ModernExtensionUninstallerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The lambda captures this, which is why clearCapture must run in TearDown while the
        // fixture is still alive.
        SystemLog::setCapture(
            [this](LogLevel, std::string_view line) { lines_.emplace_back(line); });
    }
    void TearDown() override { SystemLog::clearCapture(); }

    // Every request made here also reaches the real service: keep it in a sandbox.
    test::Sandbox sandbox_;
    // Declared after sandbox_, and members are built in declaration order, so the sandbox exists
    // before any uninstaller or request does.
    std::shared_ptr<ModernExtensionUninstaller> uninstaller_ = ModernExtensionUninstaller::make();
    // These request objects are what the test passes as the request argument of each delegate call
    // below.
    std::shared_ptr<SystemExtensionRequest> properties_ = SystemExtensionRequest::propertiesRequest(
        "lumetra.vidpont.avextension", DispatchQueue::main());
    std::shared_ptr<SystemExtensionRequest> deactivation_ =
        SystemExtensionRequest::deactivationRequest("lumetra.vidpont.avextension",
                                                    DispatchQueue::main());
    std::vector<std::string> lines_;
};

TEST_F(ModernExtensionUninstallerTest, CountsCopiesThatAreEnabledOrAwaitApprovalAndNotGoing) {
    struct Case {
        std::vector<SystemExtensionProperties> records;
        bool installed;
        bool warns;
    };
    // A record counts when it is enabled or awaiting approval and is not uninstalling; installed
    // means at least one counts, and the warning appears when more than one does. For example,
    // case seven holds one enabled record that stays and one enabled record that is uninstalling,
    // so one counts: installed, no warning.
    std::vector<Case> cases{
        {{}, false, false},
        {{record(true, false, true)}, false, false},
        {{record(true, true, true), record(false, true, true)}, false, false},
        {{record(false, false, false)}, false, false},
        {{record(false, true, false)}, true, false},
        {{record(true, false, false)}, true, false},
        {{record(true, false, false), record(true, false, true)}, true, false},
        {{record(true, false, false), record(false, true, false)}, true, true},
        {{record(true, false, false), record(true, false, false), record(true, true, false)},
         true,
         true},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        lines_.clear();
        std::vector<bool> answers;
        // Only the handler is wanted here; the real request's answer is drained below.
        uninstaller_->isInstalled([&](bool installed) { answers.push_back(installed); });
        // Delivering the records directly makes the answer arrive synchronously inside this call.
        uninstaller_->requestFoundProperties(*properties_, cases[i].records);
        EXPECT_EQ(answers, std::vector<bool>{cases[i].installed}) << "case " << i;
        std::vector<std::string> expected;
        if (cases[i].warns)
            expected.push_back("WARNING: Got multiple enabled system extensions, which is weird.");
        EXPECT_EQ(lines_, expected) << "case " << i;
        // The handler is spent: a late report of the real request finds none.
        test::runMainLoopFor(50ms);
        EXPECT_EQ(answers.size(), 1u) << "case " << i;
    }
}

TEST_F(ModernExtensionUninstallerTest, ErrorTextsByCode) {
    const std::vector<std::string> texts{
        "The operation failed for an unknown reason.",
        "Missing entitlement.",
        "Unsupported application location.",
        "Extension not found.",
        "Extension missing identifier.",
        "Duplicate extension identifier.",
        "Unknown extension category.",
        "Code signature invalid.",
        "Validation failed.",
        "Forbidden by system policy.",
        "Request cancelled.",
        "Request superceeded.",
        "Authorization required.",
    };
    // Codes map in order to texts[code - 1]; for example, code 4 gives "Extension not found."
    for (int code = 1; code <= 13; ++code) {
        Error error{systemExtensionErrorDomain, code, "described by the service"};
        EXPECT_EQ(ModernExtensionUninstaller::errorMessage(error), texts[code - 1]) << code;
    }
    // Zero, 14, negative and far-off codes all fall back to the error's own localized description.
    for (int64_t code : {0, 14, -1, 100}) {
        Error error{systemExtensionErrorDomain, code, "Something else " + std::to_string(code)};
        EXPECT_EQ(ModernExtensionUninstaller::errorMessage(error), error.localizedDescription);
    }
    // A POSIX error carrying code 4 still falls back, so the mapping depends on the domain as well
    // as the number.
    Error posix = Error::fromErrorCode(std::make_error_code(std::errc::permission_denied));
    posix.code = 4; // same number, other domain
    EXPECT_EQ(ModernExtensionUninstaller::errorMessage(posix), posix.localizedDescription);
}

TEST_F(ModernExtensionUninstallerTest, DeactivationOutcomesAreLoggedAndAnsweredOnce) {
    std::vector<bool> answers;
    uninstaller_->uninstall([&](bool removed) { answers.push_back(removed); });
    // Code 12 maps to the table's twelfth text, and the failure is logged with that text.
    uninstaller_->requestDidFail(*deactivation_,
                                 Error{systemExtensionErrorDomain, 12, "superseded"});
    EXPECT_EQ(answers, std::vector<bool>{false});
    EXPECT_EQ(lines_, std::vector<std::string>{
                          "Uninstall of system extension failed: Request superceeded."});

    lines_.clear();
    answers.clear();
    uninstaller_->uninstall([&](bool removed) { answers.push_back(removed); });
    // Both finish results log success, but only the first one answers the handler; the second
    // finds it already spent.
    uninstaller_->requestDidFinish(*deactivation_,
                                   SystemExtensionRequestDelegate::Result::willCompleteAfterReboot);
    uninstaller_->requestDidFinish(*deactivation_,
                                   SystemExtensionRequestDelegate::Result::completed);
    EXPECT_EQ(answers, std::vector<bool>{true});
    EXPECT_EQ(lines_, std::vector<std::string>(2, "Uninstall of system extension succeeded!"));

    lines_.clear();
    // With no handler left, a failure is still logged, here using the description of an error from
    // another domain, and answers stays at one.
    uninstaller_->requestDidFail(*deactivation_, Error{"other", 5, "A reason of its own."});
    EXPECT_EQ(lines_, std::vector<std::string>{
                          "Uninstall of system extension failed: A reason of its own."});
    EXPECT_EQ(answers.size(), 1u);
    // A replacement request is answered with replace.
    EXPECT_EQ(uninstaller_->actionForReplacingExtension(*deactivation_, {}, {}),
              SystemExtensionRequestDelegate::ReplacementAction::replace);
    test::runMainLoopFor(100ms); // drain the real requests' answers
}

// A failed properties query answers isInstalled with false at once, while the uninstall handler
// keeps waiting for its own deactivation report.
TEST_F(ModernExtensionUninstallerTest, AFailedQueryStillAnswersOnce) {
    std::vector<bool> installed, removed;
    uninstaller_->isInstalled([&](bool answer) { installed.push_back(answer); });
    uninstaller_->uninstall([&](bool answer) { removed.push_back(answer); });
    uninstaller_->requestDidFail(*properties_, Error{systemExtensionErrorDomain, 1, "unreadable"});
    EXPECT_EQ(installed, std::vector<bool>{false});
    EXPECT_TRUE(removed.empty()) << "the deactivation has not reported yet";
    test::runMainLoopFor(100ms);
}

TEST_F(ModernExtensionUninstallerTest, AnswersFromTheRealServiceArriveOnTheMainQueue) {
    std::optional<bool> installed;
    bool onMain = false;
    uninstaller_->isInstalled([&](bool answer) {
        onMain = DispatchQueue::main()->isCurrent();
        installed = answer;
    });
    // The handler must not run inside isInstalled; it runs only once the main loop delivers the
    // service's reply.
    EXPECT_FALSE(installed) << "answered inside the call";
    ASSERT_TRUE(test::runMainLoopUntil([&] { return installed.has_value(); }));
    EXPECT_FALSE(*installed);
    EXPECT_TRUE(onMain);

    std::optional<bool> removed;
    uninstaller_->uninstall([&](bool answer) { removed = answer; });
    ASSERT_TRUE(test::runMainLoopUntil([&] { return removed.has_value(); }));
    // In the sandbox the service finds no extension, so the removal fails and logs the "not found"
    // text.
    EXPECT_FALSE(*removed);
    EXPECT_EQ(lines_, std::vector<std::string>{
                          "Uninstall of system extension failed: Extension not found."});
}

// Raw values 0 to 3 map to the four cases and any other value gives nothing; caseName returns each
// case's identifier as text.
TEST(ExtensionUninstallModeExitCodeTest, CasesAndNames) {
    using enum ExtensionUninstallModeExitCode;
    EXPECT_EQ(extensionUninstallModeExitCode(0), success);
    EXPECT_EQ(extensionUninstallModeExitCode(1), notInApplicationsFolder);
    EXPECT_EQ(extensionUninstallModeExitCode(2), failed);
    EXPECT_EQ(extensionUninstallModeExitCode(3), cancelled);
    for (int32_t raw : {-1, 4, 255, INT32_MIN})
        EXPECT_FALSE(extensionUninstallModeExitCode(raw)) << raw;
    EXPECT_EQ(caseName(success), "success");
    EXPECT_EQ(caseName(notInApplicationsFolder), "notInApplicationsFolder");
    EXPECT_EQ(caseName(failed), "failed");
    EXPECT_EQ(caseName(cancelled), "cancelled");
}

} // namespace
} // namespace lmt

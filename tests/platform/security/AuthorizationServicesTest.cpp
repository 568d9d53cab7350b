#include "platform/security/AuthorizationServices.h"
#include "platform/security/Authorization.h"
#include "platform/security/FixedAuthorizationPolicy.h"
#include "platform/security/PolkitAuthorizationPolicy.h"
#include "platform/security/PolkitCommands.h"

#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <unistd.h>

namespace lmt {
namespace {

constexpr AuthorizationFlags askFlags = AuthorizationFlag::interactionAllowed |
                                        AuthorizationFlag::extendRights |
                                        AuthorizationFlag::preAuthorize;

class AuthorizationServicesTest : public ::testing::Test {
protected:
    // Installed for each test so requests() and revocations() count only this test's calls;
    // TearDown resets the policy to nullptr so no later suite sees it.
    void SetUp() override { AuthorizationServices::setPolicy(policy); }
    void TearDown() override { AuthorizationServices::setPolicy(nullptr); }

    // Creates a reference that holds no rights. It uses EXPECT because gtest's ASSERT cannot
    // appear in a function that returns a value, so a failed create still returns nullptr and
    // later calls on it see invalidRef.
    AuthorizationRef make() {
        AuthorizationRef authorization = nullptr;
        EXPECT_EQ(
            AuthorizationServices::create(nullptr, AuthorizationFlag::defaults, &authorization),
            AuthorizationStatus::success);
        return authorization;
    }

    // Starts out granting; tests switch the answer with setAnswer between calls to show which
    // later calls consult the policy.
    std::shared_ptr<FixedAuthorizationPolicy> policy =
        std::make_shared<FixedAuthorizationPolicy>(AuthorizationStatus::success);
};

// Pins the status constants to fixed numbers, so callers that compare raw numbers get these exact
// values.
TEST_F(AuthorizationServicesTest, StatusValuesAreThePlatformsNumbers) {
    EXPECT_EQ(AuthorizationStatus::invalidSet, -60001);
    EXPECT_EQ(AuthorizationStatus::denied, -60005);
    EXPECT_EQ(AuthorizationStatus::canceled, -60006);
    EXPECT_EQ(AuthorizationStatus::interactionNotAllowed, -60007);
    EXPECT_EQ(AuthorizationStatus::invalidFlags, -60011);
    EXPECT_EQ(AuthorizationStatus::toolExecuteFailure, -60031);
    EXPECT_EQ(AuthorizationStatus::badAddress, -60033);
    EXPECT_EQ(askFlags, 0x13u);
}

// For each answer, the extending copy returns the policy's answer unchanged. A following
// defaults-only copy of the same right succeeds only when the first copy was granted, which shows
// that refusals are not stored. Three answers give three policy requests, one per extending copy.
TEST_F(AuthorizationServicesTest, PolicyAnswerIsPassedOnAndOnlyGrantsAreKept) {
    for (OSStatus answer : {AuthorizationStatus::success, AuthorizationStatus::denied,
                            AuthorizationStatus::canceled}) {
        // Tags any failure with the answer being tried.
        SCOPED_TRACE(answer);
        policy->setAnswer(answer);
        AuthorizationRef authorization = make();
        EXPECT_EQ(AuthorizationServices::copyRights(
                      authorization, {{"system.privilege.admin", "/bin/cp"}}, askFlags),
                  answer);
        // Without extendRights only a right already held succeeds.
        EXPECT_EQ(AuthorizationServices::copyRights(authorization, {{"system.privilege.admin", {}}},
                                                    AuthorizationFlag::defaults),
                  answer == AuthorizationStatus::success ? AuthorizationStatus::success
                                                         : AuthorizationStatus::denied);
        // Each iteration frees its reference, so the next make() starts without the rights granted
        // here.
        EXPECT_EQ(AuthorizationServices::free(authorization, AuthorizationFlag::defaults),
                  AuthorizationStatus::success);
    }
    // Each copy asked once; the held right and the non-extending copies did not ask.
    auto requests = policy->requests();
    // The first request carries the right's name, its value and the full flag set unchanged.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].right.name, "system.privilege.admin");
    EXPECT_EQ(requests[0].right.value, "/bin/cp");
    EXPECT_EQ(requests[0].flags, askFlags);
}

// After a grant, switching the policy to denied leaves the held right alone: the second copy
// succeeds without a request. A different right still goes to the policy and is denied, which
// makes two requests in all.
TEST_F(AuthorizationServicesTest, HeldRightIsNotAskedAgain) {
    AuthorizationRef authorization = make();
    ASSERT_EQ(AuthorizationServices::copyRights(authorization, {{"lumetra.vidpont-installer", {}}},
                                                askFlags),
              AuthorizationStatus::success);
    policy->setAnswer(AuthorizationStatus::denied);
    EXPECT_EQ(AuthorizationServices::copyRights(authorization, {{"lumetra.vidpont-installer", {}}},
                                                askFlags),
              AuthorizationStatus::success);
    EXPECT_EQ(AuthorizationServices::copyRights(authorization, {{"system.privilege.admin", {}}},
                                                askFlags),
              AuthorizationStatus::denied);
    EXPECT_EQ(policy->requests().size(), 2u);
    AuthorizationServices::free(authorization, AuthorizationFlag::defaults);
}

// With b denied, a copy of {a, b} fails as a whole even though a is held. Adding partialRights
// turns the same call into success because a is granted.
TEST_F(AuthorizationServicesTest, PartialRightsSucceedWhenAnyRightIsGranted) {
    AuthorizationRef authorization = make();
    ASSERT_EQ(AuthorizationServices::copyRights(authorization, {{"a", {}}}, askFlags),
              AuthorizationStatus::success);
    policy->setAnswer(AuthorizationStatus::denied);
    EXPECT_EQ(AuthorizationServices::copyRights(authorization, {{"a", {}}, {"b", {}}}, askFlags),
              AuthorizationStatus::denied);
    EXPECT_EQ(AuthorizationServices::copyRights(authorization, {{"a", {}}, {"b", {}}},
                                                askFlags | AuthorizationFlag::partialRights),
              AuthorizationStatus::success);
    AuthorizationServices::free(authorization, AuthorizationFlag::defaults);
}

// create with a rights list asks at once. A refusal is returned as is and the out pointer stays
// nullptr, so there is nothing to free. After a grant, the new reference already holds the right,
// so a defaults-only copy succeeds without asking.
TEST_F(AuthorizationServicesTest, CreateWithRightsFailsWithTheRefusalAndLeavesNothing) {
    policy->setAnswer(AuthorizationStatus::canceled);
    std::vector<AuthorizationRight> rights{{"system.privilege.admin", {}}};
    AuthorizationRef authorization = nullptr;
    EXPECT_EQ(AuthorizationServices::create(&rights, askFlags, &authorization),
              AuthorizationStatus::canceled);
    EXPECT_EQ(authorization, nullptr);
    policy->setAnswer(AuthorizationStatus::success);
    EXPECT_EQ(AuthorizationServices::create(&rights, askFlags, &authorization),
              AuthorizationStatus::success);
    EXPECT_EQ(AuthorizationServices::copyRights(authorization, rights, AuthorizationFlag::defaults),
              AuthorizationStatus::success);
    AuthorizationServices::free(authorization, AuthorizationFlag::defaults);
}

// Flag 0x100 gives invalidFlags, an empty right name gives invalidSet and a null out pointer gives
// invalidPointer. A reference freed once, and nullptr, both give invalidRef. None of these calls
// reaches the policy, which records no requests.
TEST_F(AuthorizationServicesTest, BadArgumentsAreRefusedWithTheirStatus) {
    AuthorizationRef authorization = make();
    EXPECT_EQ(AuthorizationServices::copyRights(authorization, {{"a", {}}}, 0x100),
              AuthorizationStatus::invalidFlags);
    EXPECT_EQ(AuthorizationServices::copyRights(authorization, {{"", {}}}, askFlags),
              AuthorizationStatus::invalidSet);
    EXPECT_EQ(AuthorizationServices::create(nullptr, 0, nullptr),
              AuthorizationStatus::invalidPointer);
    ASSERT_EQ(AuthorizationServices::free(authorization, AuthorizationFlag::defaults),
              AuthorizationStatus::success);
    // A freed or made-up reference is refused, never used.
    EXPECT_EQ(AuthorizationServices::free(authorization, AuthorizationFlag::defaults),
              AuthorizationStatus::invalidRef);
    EXPECT_EQ(AuthorizationServices::copyRights(authorization, {{"a", {}}}, askFlags),
              AuthorizationStatus::invalidRef);
    EXPECT_EQ(AuthorizationServices::copyRights(nullptr, {{"a", {}}}, askFlags),
              AuthorizationStatus::invalidRef);
    EXPECT_TRUE(policy->requests().empty());
}

// Revocation needs both destroyRights and a reference that held a granted right. An unused
// reference freed with destroyRights and a used one freed with defaults both leave the count at 0;
// only the third case raises it to 1.
TEST_F(AuthorizationServicesTest, DestroyingRightsRevokesKeptCredentialsOnlyWhenRightsWereHeld) {
    AuthorizationRef unused = make();
    AuthorizationServices::free(unused, AuthorizationFlag::destroyRights);
    EXPECT_EQ(policy->revocations(), 0);

    AuthorizationRef used = make();
    AuthorizationServices::copyRights(used, {{"a", {}}}, askFlags);
    AuthorizationServices::free(used, AuthorizationFlag::defaults);
    EXPECT_EQ(policy->revocations(), 0);

    used = make();
    AuthorizationServices::copyRights(used, {{"a", {}}}, askFlags);
    AuthorizationServices::free(used, AuthorizationFlag::destroyRights);
    EXPECT_EQ(policy->revocations(), 1);
}

// The Authorization object makes its own reference when constructed, and after obtainWithRight the
// raw reference holds the right. invalidateCredentials revokes once and clears the stored
// reference, leaving the old raw reference refused with invalidRef; later obtainWithRight calls
// are refused the same way.
TEST_F(AuthorizationServicesTest, AuthorizationObjectObtainsAndInvalidates) {
    {
        Authorization authorization;
        ASSERT_NE(authorization.authorizationRef(), nullptr);
        EXPECT_EQ(authorization.obtainWithRight("lumetra.vidpont-uninstaller", askFlags),
                  AuthorizationStatus::success);
        AuthorizationRef reference = authorization.authorizationRef();
        EXPECT_EQ(AuthorizationServices::copyRights(reference,
                                                    {{"lumetra.vidpont-uninstaller", {}}},
                                                    AuthorizationFlag::defaults),
                  AuthorizationStatus::success);
        authorization.invalidateCredentials();
        EXPECT_EQ(authorization.authorizationRef(), nullptr);
        EXPECT_EQ(policy->revocations(), 1);
        EXPECT_EQ(AuthorizationServices::copyRights(reference, {{"a", {}}}, askFlags),
                  AuthorizationStatus::invalidRef);
        EXPECT_EQ(authorization.obtainWithRight("a", askFlags), AuthorizationStatus::invalidRef);
    }
    // Refusals from the policy come back unchanged through obtainWithRight.
    for (OSStatus answer : {AuthorizationStatus::denied, AuthorizationStatus::canceled}) {
        policy->setAnswer(answer);
        Authorization authorization;
        EXPECT_EQ(authorization.obtainWithRight("lumetra.vidpont-installer", askFlags), answer);
    }
}

// The same exit code can map differently for the two tools. For example, 2 is denied for pkexec
// but interactionNotAllowed for pkcheck, and 126 is canceled for pkexec but denied for pkcheck. -1
// maps to internal for both.
TEST(PolkitAuthorizationPolicyTest, ExitCodesMapToStatuses) {
    struct Case {
        int exitCode;
        OSStatus pkexec;
        OSStatus pkcheck;
    };
    const Case cases[] = {
        {0, AuthorizationStatus::success, AuthorizationStatus::success},
        {1, AuthorizationStatus::denied, AuthorizationStatus::denied},
        {2, AuthorizationStatus::denied, AuthorizationStatus::interactionNotAllowed},
        {3, AuthorizationStatus::denied, AuthorizationStatus::canceled},
        {126, AuthorizationStatus::canceled, AuthorizationStatus::denied},
        {127, AuthorizationStatus::denied, AuthorizationStatus::denied},
        {-1, AuthorizationStatus::internal, AuthorizationStatus::internal},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.exitCode);
        EXPECT_EQ(PolkitAuthorizationPolicy::statusForPkexecExit(c.exitCode), c.pkexec);
        EXPECT_EQ(PolkitAuthorizationPolicy::statusForPkcheckExit(c.exitCode), c.pkcheck);
    }
}

// Skipped unless the effective uid is root. Both the full ask and an extendRights-only request
// without interaction must succeed. The variable is removed afterwards so later tests read the
// default launcher path.
TEST(PolkitAuthorizationPolicyTest, RootIsGrantedWithoutAsking) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs to run as root";
    // With no launcher and no polkit reachable, only the root rule can grant.
    setenv("LMT_PRIVILEGED_LAUNCHER", "/nonexistent/launcher", 1);
    PolkitAuthorizationPolicy policy;
    EXPECT_EQ(policy.authorize({"system.privilege.admin", {}}, askFlags),
              AuthorizationStatus::success);
    EXPECT_EQ(policy.authorize({"lumetra.vidpont-installer", {}}, AuthorizationFlag::extendRights),
              AuthorizationStatus::success);
    unsetenv("LMT_PRIVILEGED_LAUNCHER");
}

// With uid 0, the tool and its arguments are returned as they are; any other uid puts pkexec,
// --keep-cwd and the launcher in front. Arguments containing spaces, quotes and shell characters
// stay single, unaltered elements because the command is a vector, not a shell string. silentCheck
// joins pid, start time and uid with commas in --process.
TEST(PolkitCommandsTest, ToolRunsDirectlyAsRootAndThroughPkexecOtherwise) {
    const std::vector<std::string> arguments{"-R", "a b", "it's", "x; rm -rf /", "--help"};
    EXPECT_EQ(PolkitCommands::runAsRoot("/bin/cp", arguments, 0, "/l/launcher"),
              (std::vector<std::string>{"/bin/cp", "-R", "a b", "it's", "x; rm -rf /", "--help"}));
    EXPECT_EQ(PolkitCommands::runAsRoot("/bin/cp", arguments, 1000, "/l/launcher"),
              (std::vector<std::string>{"/usr/bin/pkexec", "--keep-cwd", "/l/launcher", "/bin/cp",
                                        "-R", "a b", "it's", "x; rm -rf /", "--help"}));
    EXPECT_EQ(
        PolkitCommands::runAsRoot("/bin/true", {}, 1000, "/l/launcher"),
        (std::vector<std::string>{"/usr/bin/pkexec", "--keep-cwd", "/l/launcher", "/bin/true"}));
    EXPECT_EQ(PolkitCommands::interactiveCheck("/l/launcher"),
              (std::vector<std::string>{"/usr/bin/pkexec", "/l/launcher"}));
    EXPECT_EQ(PolkitCommands::silentCheck(42, 12345, 1000),
              (std::vector<std::string>{"/usr/bin/pkcheck", "--action-id",
                                        "lumetra.skellar.run-as-administrator", "--process",
                                        "42,12345,1000"}));
}

// The default launcher path is absolute, and the environment variable replaces it. The built
// policy file must declare the action id that PolkitCommands uses and carry the build launcher
// path in an annotate element.
TEST(PolkitCommandsTest, LauncherPathCanBeOverriddenAndActionFileNamesIt) {
    EXPECT_EQ(PolkitCommands::launcherPath().substr(0, 1), "/");
    setenv("LMT_PRIVILEGED_LAUNCHER", "/build/launcher", 1);
    EXPECT_EQ(PolkitCommands::launcherPath(), "/build/launcher");
    unsetenv("LMT_PRIVILEGED_LAUNCHER");

    std::ifstream file(LMT_BUILD_POLICY_FILE);
    std::string policy((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_NE(policy.find("<action id=\"" + std::string(PolkitCommands::actionId) + "\">"),
              std::string::npos);
    EXPECT_NE(policy.find(">" LMT_BUILD_LAUNCHER "</annotate>"), std::string::npos);
}

// processStartTime must be nonzero and must appear as a space-delimited number in this process's
// /proc stat line.
TEST(PolkitCommandsTest, StartTimeIsThisProcesssOwn) {
    std::ifstream file("/proc/self/stat");
    std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    unsigned long long startTime = PolkitCommands::processStartTime();
    EXPECT_GT(startTime, 0u);
    // Field 22; the first fields before it are short, so it appears as " <n> ".
    EXPECT_NE(stat.find(" " + std::to_string(startTime) + " "), std::string::npos);
}

} // namespace
} // namespace lmt

// This program does not link lmt_security, so the execute-with-privileges entry
// point is nowhere in the process, as on a platform that lacks it.
#include "shared/KXPrivilegedTask.h"

#include "platform/foundation/SystemLog.h"
#include "platform/security/ExecuteWithPrivileges.h"

#include <dlfcn.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/wait.h>

namespace lmt {
namespace {

TEST(KXPrivilegedTaskWithoutEntryPointTest, EveryLaunchFailsWithItsOwnStatusAndStartsNothing) {
    // The entry point must truly be absent from the process, or the rest of the test proves
    // nothing.
    ASSERT_EQ(dlsym(RTLD_DEFAULT, executeWithPrivilegesSymbol), nullptr);
    EXPECT_FALSE(KXPrivilegedTask::authorizationFunctionAvailable());

    std::vector<std::string> log;
    SystemLog::setCapture([&](LogLevel, std::string_view line) { log.emplace_back(line); });
    const std::filesystem::path before = std::filesystem::current_path();

    auto task = KXPrivilegedTask::make("/bin/true", {}, "/");
    // Both launch forms fail with a status, start nothing, open no output and leave the working
    // directory alone.
    EXPECT_EQ(task->launch(), -70001);
    EXPECT_EQ(task->launchWithAuthorization(nullptr), KXPrivilegedTask::executeFunctionUnavailable);
    EXPECT_FALSE(task->isRunning());
    EXPECT_EQ(task->outputFileHandle(), nullptr);
    EXPECT_EQ(std::filesystem::current_path(), before);

    auto launched = KXPrivilegedTask::launchedPrivilegedTaskWithLaunchPath("/bin/false");
    // The convenience form cannot launch, so its wait finds nothing running and the status stays
    // 0.
    EXPECT_EQ(launched->terminationStatus(), 0);
    SystemLog::clearCapture();

    const std::string unavailable =
        "AuthorizationExecuteWithPrivileges() function not available on this system";
    char identity[64];
    std::snprintf(identity, sizeof(identity), "<KXPrivilegedTask: %p>",
                  static_cast<void*>(launched.get()));
    // One unavailability line each comes from launch, launchWithAuthorization and the convenience
    // launch, then the not-running line comes from the convenience form's wait.
    EXPECT_EQ(log, (std::vector<std::string>{unavailable, unavailable, unavailable,
                                             "Task " + std::string(identity) + " is not running"}));
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
}

} // namespace
} // namespace lmt

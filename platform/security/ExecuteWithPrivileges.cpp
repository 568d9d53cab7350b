#include "platform/security/ExecuteWithPrivileges.h"

#include "platform/foundation/CommandLineTools.h"
#include "platform/foundation/Task.h"
#include "platform/security/PolkitCommands.h"

#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace lmt;

extern "C" OSStatus AuthorizationExecuteWithPrivileges(AuthorizationRef authorization,
                                                       const char* pathToTool,
                                                       AuthorizationFlags options,
                                                       char* const* arguments,
                                                       FILE** communicationsPipe) {
    if (pathToTool == nullptr)
        return AuthorizationStatus::invalidPointer;
    if (options != AuthorizationFlag::defaults)
        return AuthorizationStatus::invalidFlags;
    OSStatus status = AuthorizationServices::copyRights(
        authorization, {{administratorRightName, pathToTool}},
        AuthorizationFlag::interactionAllowed | AuthorizationFlag::extendRights);
    if (status != AuthorizationStatus::success)
        return status;

    // The right names the tool as the caller did; what starts may be our own
    // stand-in for it (/usr/bin/xattr).
    std::string tool = CommandLineTools::executableForTool(pathToTool).string();

    // Through pkexec a missing tool would only show as the launcher's exit code;
    // refuse it here so both ways report it alike.
    struct stat info;
    if (stat(tool.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return AuthorizationStatus::toolExecuteFailure;

    std::vector<std::string> toolArguments;
    for (char* const* argument = arguments; argument != nullptr && *argument != nullptr; ++argument)
        toolArguments.emplace_back(*argument);
    std::vector<std::string> argv =
        PolkitCommands::runAsRoot(tool, toolArguments, geteuid(), PolkitCommands::launcherPath());

    int ends[2] = {-1, -1};
    FILE* stream = nullptr;
    if (communicationsPipe != nullptr) {
        if (pipe2(ends, O_CLOEXEC) != 0)
            return AuthorizationStatus::internal;
        stream = fdopen(ends[0], "r");
        if (stream == nullptr) {
            close(ends[0]);
            close(ends[1]);
            return AuthorizationStatus::internal;
        }
    }

    Task task(argv.front(), std::vector<std::string>(argv.begin() + 1, argv.end()));
    task.setStandardInputToNullDevice();
    task.setStandardOutput(ends[1]);
    std::error_code error = task.launch();
    if (ends[1] != -1)
        close(ends[1]);
    if (error) {
        if (stream != nullptr)
            fclose(stream);
        return AuthorizationStatus::toolExecuteFailure;
    }
    // The caller waits for the child: the stream's owner names it, which is how
    // callers learn its id.
    pid_t pid = task.processIdentifier();
    task.detach();
    if (stream != nullptr) {
        fcntl(ends[0], F_SETOWN, pid);
        *communicationsPipe = stream;
    }
    return AuthorizationStatus::success;
}

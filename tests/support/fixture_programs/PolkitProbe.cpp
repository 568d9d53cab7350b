// Run by the polkit test as a user who is not root:
//
//   polkit-probe <tool> [arguments...]
//
// Obtains "lumetra.vidpont-installer" interactively-allowed (0x13), asks for
// "system.privilege.admin" without interaction, and, when the first was granted,
// runs the tool through the execute-with-privileges entry point it looks up by
// name, then once more through KXPrivilegedTask (launch, output, waitUntilExit).
// Prints one "key=value" line per result, and "log=" for each line it logs; the
// tool's NUL-ended output fields come out as "field=" and "task-field=" lines.
#include "platform/foundation/SystemLog.h"
#include "platform/security/Authorization.h"
#include "platform/security/ExecuteWithPrivileges.h"
#include "shared/KXPrivilegedTask.h"

#include <cstdio>
#include <dlfcn.h>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

using namespace lmt;

static void printFields(const char* key, const std::string& output) {
    size_t start = 0;
    for (size_t end; (end = output.find('\0', start)) != std::string::npos; start = end + 1)
        std::printf("%s=%s\n", key, output.substr(start, end - start).c_str());
}

int main(int argc, char** argv) {
    if (argc < 2)
        return 2;
    std::printf("uid=%d\n", static_cast<int>(getuid()));
    SystemLog::setCapture([](LogLevel, std::string_view line) {
        std::printf("log=%.*s\n", static_cast<int>(line.size()), line.data());
    });

    Authorization authorization;
    OSStatus obtained = authorization.obtainWithRight("lumetra.vidpont-installer",
                                                      AuthorizationFlag::interactionAllowed |
                                                          AuthorizationFlag::extendRights |
                                                          AuthorizationFlag::preAuthorize);
    std::printf("obtain=%d\n", obtained);

    AuthorizationRef silent = nullptr;
    AuthorizationServices::create(nullptr, AuthorizationFlag::defaults, &silent);
    std::printf("silent=%d\n",
                AuthorizationServices::copyRights(silent, {{administratorRightName, {}}},
                                                  AuthorizationFlag::extendRights));
    AuthorizationServices::free(silent, AuthorizationFlag::defaults);

    if (obtained == AuthorizationStatus::success) {
        auto execute = reinterpret_cast<ExecuteWithPrivilegesFunction>(
            dlsym(RTLD_DEFAULT, executeWithPrivilegesSymbol));
        FILE* stream = nullptr;
        OSStatus status = execute(authorization.authorizationRef(), argv[1], 0, argv + 2, &stream);
        std::printf("execute=%d\n", status);
        if (status == AuthorizationStatus::success) {
            pid_t child = fcntl(fileno(stream), F_GETOWN);
            std::string output;
            for (int c; (c = std::fgetc(stream)) != EOF;)
                output.push_back(static_cast<char>(c));
            printFields("field", output);
            std::fclose(stream);
            int waitStatus = 0;
            bool reaped = waitpid(child, &waitStatus, 0) == child;
            std::printf("exit=%d\n",
                        reaped && WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : -1);
        }
        authorization.invalidateCredentials();

        std::vector<std::string> arguments(argv + 2, argv + argc);
        auto task = KXPrivilegedTask::make(argv[1], arguments);
        std::printf("task-launch=%d\n", task->launch());
        if (task->isRunning()) {
            printFields("task-field", task->outputFileHandle()->readDataToEndOfFile());
            task->waitUntilExit();
            std::printf("task-exit=%d\n", task->terminationStatus());
        }
    }
    return 0;
}

// Run by the polkit test as a user who is not root:
//
//   polkit-probe <tool> [arguments...]
//
// Obtains "lumetra.vidpont-installer" interactively-allowed (0x13), asks for
// "system.privilege.admin" without interaction, and, when the first was granted,
// runs the tool through the execute-with-privileges entry point it looks up by
// name. Prints one "key=value" line per result; the tool's NUL-ended output
// fields come out as "field=" lines.
#include "platform/security/Authorization.h"
#include "platform/security/ExecuteWithPrivileges.h"

#include <cstdio>
#include <dlfcn.h>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

using namespace lmt;

int main(int argc, char** argv) {
    if (argc < 2)
        return 2;
    std::printf("uid=%d\n", static_cast<int>(getuid()));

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
            std::string field;
            for (int c; (c = std::fgetc(stream)) != EOF;) {
                if (c != '\0') {
                    field.push_back(static_cast<char>(c));
                    continue;
                }
                std::printf("field=%s\n", field.c_str());
                field.clear();
            }
            std::fclose(stream);
            int waitStatus = 0;
            bool reaped = waitpid(child, &waitStatus, 0) == child;
            std::printf("exit=%d\n",
                        reaped && WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : -1);
        }
        authorization.invalidateCredentials();
    }
    return 0;
}

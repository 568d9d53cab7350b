// The command lines through which a process that is not root reaches polkit.
//
// Every right maps to one polkit action, actionId, declared in
// lumetra.skellar.policy. pkexec finds that action from the program it runs: the
// action names our launcher's installed path, so tools always run through the
// launcher ("pkexec --keep-cwd <launcher> <tool> <arguments...>"). The action keeps
// an authorization for a few minutes for the asking process, so the tools run
// after a granted right do not ask again.
//
// Pure functions of their arguments and the environment; any thread may call them.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace lmt {

class PolkitCommands {
public:
    static constexpr const char* actionId = "lumetra.skellar.run-as-administrator";
    static constexpr const char* pkexecPath = "/usr/bin/pkexec";
    static constexpr const char* pkcheckPath = "/usr/bin/pkcheck";

    // $LMT_PRIVILEGED_LAUNCHER when set (build trees and tests), otherwise the
    // launcher's installed path.
    static std::string launcherPath();

    // How to start a tool as root from a process whose effective user is euid:
    // the tool itself when that is root, otherwise the tool through pkexec and the
    // launcher. Each argument stays one element, whatever characters it holds.
    static std::vector<std::string> runAsRoot(const std::string& tool,
                                              const std::vector<std::string>& arguments, uid_t euid,
                                              const std::string& launcher);

    // Asks for the action with the user's help: pkexec runs the launcher with no
    // tool, which only succeeds. pkexec exits 0 when granted, 126 when the user
    // dismissed the question and 127 when refused.
    static std::vector<std::string> interactiveCheck(const std::string& launcher);

    // Asks for the action without involving the user, for the given process
    // ("pid,start-time,uid"): pkcheck exits 0 when granted, 2 when the answer
    // needs the user, 1 when refused.
    static std::vector<std::string> silentCheck(pid_t pid, unsigned long long startTime, uid_t uid);

    // Drops the authorizations polkit keeps for the caller's session.
    static std::vector<std::string> revokeKept();

    // This process's start time as polkit identifies processes (clock ticks since
    // boot, from /proc/self/stat); 0 when unreadable.
    static unsigned long long processStartTime();
};

} // namespace lmt

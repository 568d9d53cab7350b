#include "platform/security/PolkitCommands.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

namespace lmt {

std::string PolkitCommands::launcherPath() {
    const char* override = std::getenv("LMT_PRIVILEGED_LAUNCHER");
    if (override != nullptr && *override != '\0')
        return override;
    return LMT_PRIVILEGED_LAUNCHER_PATH;
}

std::vector<std::string> PolkitCommands::runAsRoot(const std::string& tool,
                                                   const std::vector<std::string>& arguments,
                                                   uid_t euid, const std::string& launcher) {
    std::vector<std::string> argv;
    if (euid != 0) {
        // pkexec takes its own options only before the program; everything after
        // the launcher reaches the launcher untouched.
        argv = {pkexecPath, "--keep-cwd", launcher};
    }
    argv.push_back(tool);
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return argv;
}

std::vector<std::string> PolkitCommands::interactiveCheck(const std::string& launcher) {
    return {pkexecPath, launcher};
}

std::vector<std::string> PolkitCommands::silentCheck(pid_t pid, unsigned long long startTime,
                                                     uid_t uid) {
    return {pkcheckPath, "--action-id", actionId, "--process",
            std::to_string(pid) + "," + std::to_string(startTime) + "," + std::to_string(uid)};
}

std::vector<std::string> PolkitCommands::revokeKept() {
    return {pkcheckPath, "--revoke-temp"};
}

unsigned long long PolkitCommands::processStartTime() {
    std::ifstream file("/proc/self/stat");
    std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // The command name may hold spaces and parentheses: fields count from the last ')'.
    size_t end = stat.rfind(')');
    if (end == std::string::npos)
        return 0;
    std::istringstream fields(stat.substr(end + 2));
    std::string field;
    // After the name come state (field 3) ... starttime (field 22).
    for (int index = 3; index <= 22; ++index) {
        if (!(fields >> field))
            return 0;
    }
    return std::strtoull(field.c_str(), nullptr, 10);
}

} // namespace lmt

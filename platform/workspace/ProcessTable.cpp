/*
 * Lists processes by walking the numeric entries of /proc. Each one's stat file gives the name,
 * state and parent, and its exe link gives the executable. readProcFile reads with plain read
 * calls so that a process ending mid-read yields empty text rather than an exception. Zombie and
 * dead processes, and processes that vanish during the walk, are left out.
 */
#include "platform/workspace/ProcessTable.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sstream>
#include <unistd.h>

namespace lmt {
namespace fs = std::filesystem;
namespace {

// The whole of a small /proc file; empty when the process has ended meanwhile.
// (An ifstream throws when a read fails with ESRCH halfway.)
std::string readProcFile(const std::string& path) {
    std::string text;
    // An unopenable file, for a process already gone or not ours to read, gives empty text.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return text;
    char buffer[1024];
    for (;;) {
        ssize_t count = read(fd, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0) {
            // Partial text is discarded, so callers see either the whole file or nothing.
            text.clear();
            break;
        }
        if (count == 0)
            break;
        text.append(buffer, static_cast<size_t>(count));
    }
    close(fd);
    return text;
}

} // namespace

std::string ProcProcessTable::readProcessFile(pid_t pid, const char* name) {
    return readProcFile("/proc/" + std::to_string(pid) + "/" + name);
}

std::vector<ProcessInfo> ProcProcessTable::snapshot() const {
    std::vector<ProcessInfo> processes;
    DIR* proc = opendir("/proc");
    if (!proc)
        return processes;
    while (dirent* entry = readdir(proc)) {
        char* end = nullptr;
        // Entries such as "self" or "sys" fail the full-number check and are skipped.
        long pid = strtol(entry->d_name, &end, 10);
        if (!end || *end != '\0' || pid <= 0)
            continue;
        std::string folder = std::string("/proc/") + entry->d_name;
        std::string stat = readProcFile(folder + "/stat");
        size_t open = stat.find('(');
        // The name may hold spaces or ')', so the last ')' closes it. For "42 (a) b) S 1 ...", the
        // name is "a) b", the state "S" and the parent 1.
        size_t close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close < open)
            continue; // ended meanwhile
        ProcessInfo info;
        info.pid = static_cast<pid_t>(pid);
        info.name = stat.substr(open + 1, close - open - 1);
        std::istringstream fields(stat.substr(close + 1));
        std::string state;
        fields >> state >> info.parentPid;
        // Zombies (Z) and dead processes (X) have no live program to report.
        if (state == "Z" || state == "X")
            continue;
        std::error_code error;
        fs::path executable = fs::read_symlink(folder + "/exe", error);
        if (!error) {
            std::string text = executable.string();
            // The kernel appends " (deleted)" to the link once the binary has been removed or
            // replaced. Stripping it keeps the path comparable with other processes of the same
            // program.
            const std::string deleted = " (deleted)";
            if (text.size() > deleted.size() &&
                text.compare(text.size() - deleted.size(), deleted.size(), deleted) == 0)
                text.erase(text.size() - deleted.size());
            info.executable = text;
        }
        processes.push_back(std::move(info));
    }
    closedir(proc);
    return processes;
}

} // namespace lmt

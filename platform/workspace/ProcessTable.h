// The processes of the machine, as the workspace needs them: a small interface
// so tests can list processes of their own making.
//
// Implementations are called from the main thread (the workspace polls there)
// and must not block for long.
#pragma once

#include <filesystem>
#include <string>
#include <sys/types.h>
#include <vector>

namespace lmt {

struct ProcessInfo {
    pid_t pid = 0;
    pid_t parentPid = 0;
    std::string name;                 // the kernel's short command name
    std::filesystem::path executable; // empty when it cannot be read
};

class ProcessTable {
public:
    virtual ~ProcessTable() = default;
    virtual std::vector<ProcessInfo> snapshot() const = 0;
};

// Reads /proc. Processes whose executable link cannot be read (other users')
// are listed with an empty executable.
class ProcProcessTable : public ProcessTable {
public:
    std::vector<ProcessInfo> snapshot() const override;

    // The whole of /proc/<pid>/<name>; empty when it cannot be read (the
    // process has ended, or the file is not ours to read).
    static std::string readProcessFile(pid_t pid, const char* name);
};

} // namespace lmt

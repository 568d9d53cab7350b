// Starts programs detached from the caller, for the workspace's "open"
// operations; an interface so tests can see what would have been started
// without starting it. Any thread may call it.
#pragma once

#include <filesystem>
#include <string>
#include <sys/types.h>
#include <system_error>
#include <vector>

namespace lmt {

class ProgramStarter {
public:
    virtual ~ProgramStarter() = default;
    // The process id of the started program, or -1 with `error` set.
    virtual pid_t start(const std::filesystem::path& executable,
                        const std::vector<std::string>& arguments, std::error_code& error) = 0;
};

// Starts the program for real, in a session of its own (ProcessLauncher).
class DetachedProgramStarter : public ProgramStarter {
public:
    pid_t start(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
                std::error_code& error) override;
};

} // namespace lmt

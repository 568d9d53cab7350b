// The running program of an activated extension, known by its process id and
// its start time, so that a recycled process id is never mistaken for it.
//
// Plain value; any thread may use it. The program is started detached (see
// ProcessLauncher), so it is no child of ours: its end is seen in /proc.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <sys/types.h>
#include <system_error>

namespace lmt {

struct ExtensionProcess {
    pid_t pid = 0;
    uint64_t startTime = 0; // clock ticks after boot, as /proc/<pid>/stat reports it

    // Starts the program detached, with no arguments.
    static std::optional<ExtensionProcess> start(const std::filesystem::path& executable,
                                                 std::error_code& error);
    // The start time of a live process; none when there is none with that id.
    static std::optional<uint64_t> startTimeOf(pid_t pid);

    // True while this very process runs (a zombie counts as ended).
    bool isRunning() const;
    // Asks the program to end (SIGTERM) and waits up to `grace` for it; after
    // that it is killed (SIGKILL) and waited for a little longer. True when it
    // ended within the grace period, or was not running.
    bool stop(std::chrono::milliseconds grace) const;
};

} // namespace lmt

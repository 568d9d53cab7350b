/*
 * Tracks a detached extension program by process id and start time, both read from
 * /proc/<pid>/stat, so a process that reuses the id is not taken for it. start launches the
 * program and records its start time. isRunning rereads the stat file on each call. stop signals
 * the program, then polls isRunning until the process is gone or a time limit passes.
 */
#include "platform/sysext/ExtensionProcess.h"

#include "platform/foundation/ProcessLauncher.h"

#include <csignal>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace lmt {
namespace {

struct ProcessStat {
    char state = '?';
    uint64_t startTime = 0;
};

std::optional<ProcessStat> readStat(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    if (!in)
        return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The command name may hold spaces and parentheses: the fields start after
    // the last ')'. Then come state (field 3) ... starttime (field 22).
    size_t close = text.rfind(')');
    if (close == std::string::npos)
        return std::nullopt;
    // After the last ')' the first value is field 3 (state), so field 22 (starttime) is
    // values[19], and at least 20 values are needed.
    std::istringstream fields(text.substr(close + 1));
    std::vector<std::string> values{std::istream_iterator<std::string>(fields), {}};
    if (values.size() < 20 || values[0].empty())
        return std::nullopt;
    ProcessStat stat;
    stat.state = values[0][0];
    // A start time that is not a number gives none rather than an exception.
    try {
        stat.startTime = std::stoull(values[19]);
    } catch (...) {
        return std::nullopt;
    }
    return stat;
}

bool waitForEnd(const ExtensionProcess& process, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (process.isRunning()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        // The program is no child of ours and cannot be waited for, so /proc is polled every 10
        // ms.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

} // namespace

std::optional<ExtensionProcess> ExtensionProcess::start(const std::filesystem::path& executable,
                                                        std::error_code& error) {
    pid_t pid = ProcessLauncher::launchDetached(executable, {}, error);
    if (pid <= 0)
        return std::nullopt;
    auto startTime = startTimeOf(pid);
    // A program that ended at once still counts as started; it is simply not running.
    return ExtensionProcess{pid, startTime.value_or(0)};
}

std::optional<uint64_t> ExtensionProcess::startTimeOf(pid_t pid) {
    auto stat = readStat(pid);
    if (!stat)
        return std::nullopt;
    return stat->startTime;
}

bool ExtensionProcess::isRunning() const {
    if (pid <= 0)
        return false;
    auto stat = readStat(pid);
    // A zombie ('Z'), a dead process ('X'), or one whose start time differs is not this running
    // program.
    return stat && stat->state != 'Z' && stat->state != 'X' && stat->startTime == startTime;
}

bool ExtensionProcess::stop(std::chrono::milliseconds grace) const {
    if (!isRunning())
        return true;
    kill(pid, SIGTERM);
    if (waitForEnd(*this, grace))
        return true;
    // Checked again, so that a process that ended during the grace period is not sent SIGKILL.
    if (isRunning())
        kill(pid, SIGKILL);
    // The outcome of this last wait is ignored: stop returns false whether or not the process
    // ended.
    waitForEnd(*this, std::chrono::seconds(2));
    return false;
}

} // namespace lmt

// A program started by a test: its own environment additions, standard output
// and error captured to files, waited for with a time limit, killed (the whole
// process group) when the test is done with it.
#pragma once

#include "tests/support/TemporaryFolder.h"

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace lmt::test {

class ChildProcess {
public:
    // Starts program with arguments; environment entries are added to (or
    // replace those of) the test's own environment. An empty value unsets.
    ChildProcess(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                 const std::map<std::string, std::string>& environment = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    // The exit status, or 128 + signal; none when still running after the time.
    std::optional<int> wait(std::chrono::milliseconds timeout);
    // Sends the signal and waits for the end.
    std::optional<int> stop(int signal, std::chrono::milliseconds timeout);
    std::string standardOutput() const;
    std::string standardError() const;
    // Waits until standard output or error holds the text.
    bool waitForOutput(const std::string& text, std::chrono::milliseconds timeout) const;

private:
    pid_t pid_ = -1;
    std::optional<int> status_;
    TemporaryFolder folder_{"lmt-child"};
};

} // namespace lmt::test

/*
 * Runs a program as a child process for tests, in its own process group. Standard input comes from
 * /dev/null, and standard output and error go to files in folder_, where they can be read while
 * the child runs. wait polls waitpid and caches the exit code in status_, so later waits, stop and
 * the destructor know the child is already reaped. The destructor kills the whole group of a child
 * not yet reaped and then reaps it.
 */
#include "tests/support/ChildProcess.h"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace lmt::test {
namespace fs = std::filesystem;

namespace {

std::string readAll(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

} // namespace

ChildProcess::ChildProcess(const fs::path& program, const std::vector<std::string>& arguments,
                           const std::map<std::string, std::string>& environment) {
    std::string out = (folder_ / "stdout").string();
    std::string err = (folder_ / "stderr").string();

    std::vector<std::string> argv{program.string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    pid_ = fork();
    if (pid_ == 0) {
        // Its own process group lets the destructor kill the child and anything it started with
        // one signal.
        setpgid(0, 0);
        for (const auto& [name, value] : environment) {
            // An empty value unsets the variable instead of setting it to an empty string.
            if (value.empty())
                unsetenv(name.c_str());
            else
                setenv(name.c_str(), value.c_str(), 1);
        }
        int outFd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int errFd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int nullFd = open("/dev/null", O_RDONLY);
        dup2(nullFd, 0);
        dup2(outFd, 1);
        dup2(errFd, 2);
        std::vector<char*> args;
        for (auto& argument : argv)
            args.push_back(argument.data());
        args.push_back(nullptr);
        execv(args[0], args.data());
        // Reached only if execv fails, giving status 127; _exit skips the atexit handlers and
        // stdio buffers copied from the parent.
        _exit(127);
    }
}

ChildProcess::~ChildProcess() {
    // Only an unreaped child is killed, and waitpid then reaps it.
    if (pid_ > 0 && !status_) {
        kill(-pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!status_) {
        int raw = 0;
        pid_t done = waitpid(pid_, &raw, WNOHANG);
        if (done == pid_) {
            // A death by signal maps to 128 plus the signal number, so SIGKILL gives 137; the
            // value is cached so repeat calls return at once.
            status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return status_;
}

std::optional<int> ChildProcess::stop(int signal, std::chrono::milliseconds timeout) {
    // No signal is sent to a child already reaped, whose pid may by then belong to another
    // process.
    if (!status_)
        kill(pid_, signal);
    return wait(timeout);
}

std::string ChildProcess::standardOutput() const {
    return readAll(folder_ / "stdout");
}

std::string ChildProcess::standardError() const {
    return readAll(folder_ / "stderr");
}

bool ChildProcess::waitForOutput(const std::string& text, std::chrono::milliseconds timeout) const {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        // Both files are reread in full every 10 ms, so the text may turn up in either stream.
        if (standardOutput().find(text) != std::string::npos ||
            standardError().find(text) != std::string::npos)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

} // namespace lmt::test

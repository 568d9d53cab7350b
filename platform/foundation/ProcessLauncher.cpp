/*
 * Starts a program detached through a double fork: the middle child makes a new session, forks the
 * program and reports its process id over one pipe, while exec's errno comes back over a second.
 * Both pipes are close-on-exec, so a successful exec closes the write end and the parent's read
 * sees end of file. The parent reaps the middle child, so the program is not left as the caller's
 * child.
 */
#include "platform/foundation/ProcessLauncher.h"

#include "platform/foundation/CommandLineTools.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace lmt {
namespace {

// Reads exactly size bytes, retrying on EINTR; end of file or an error before that many bytes
// gives false.
bool readAll(int fd, void* buffer, size_t size) {
    auto* bytes = static_cast<char*>(buffer);
    size_t done = 0;
    while (done < size) {
        ssize_t count = read(fd, bytes + done, size - done);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return false;
        done += static_cast<size_t>(count);
    }
    return true;
}

// Runs in the grandchild, between fork and exec: async-signal-safe calls only.
[[noreturn]] void execDetached(const char* path, char* const* argv, int errorPipe) {
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction defaults = {};
    defaults.sa_handler = SIG_DFL;
    // Resets every handler inherited from the caller so the program starts with default signal
    // handling.
    for (int signal = 1; signal < NSIG; ++signal)
        sigaction(signal, &defaults, nullptr);
    int null = open("/dev/null", O_RDONLY);
    if (null >= 0) {
        dup2(null, STDIN_FILENO);
        if (null != STDIN_FILENO)
            close(null);
    }
    if (chdir("/") != 0) {
        // Not fatal: the program keeps the inherited working folder.
    }
    execv(path, argv);
    int error = errno;
    ssize_t ignored = write(errorPipe, &error, sizeof error);
    (void)ignored;
    _exit(127);
}

} // namespace

pid_t ProcessLauncher::launchDetached(const std::filesystem::path& executable,
                                      const std::vector<std::string>& arguments,
                                      std::error_code& error) {
    error.clear();
    std::string path = CommandLineTools::executableForTool(executable).string();
    // argv points into these copies and into path, all made before fork, so the children only pass
    // existing pointers to exec.
    std::vector<std::string> copies = arguments;
    std::vector<char*> argv;
    argv.push_back(path.data());
    for (auto& argument : copies)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    // pidPipe carries the grandchild's id from the middle process; errorPipe
    // carries exec's errno, or nothing when exec closes it on success.
    int pidPipe[2], errorPipe[2];
    if (pipe2(pidPipe, O_CLOEXEC) != 0) {
        error = {errno, std::generic_category()};
        return -1;
    }
    if (pipe2(errorPipe, O_CLOEXEC) != 0) {
        error = {errno, std::generic_category()};
        close(pidPipe[0]);
        close(pidPipe[1]);
        return -1;
    }
    pid_t middle = fork();
    if (middle == 0) {
        close(pidPipe[0]);
        close(errorPipe[0]);
        setsid();
        pid_t grandchild = fork();
        if (grandchild == 0) {
            close(pidPipe[1]);
            execDetached(path.c_str(), argv.data(), errorPipe[1]);
        }
        // When the second fork failed, grandchild is -1, which the parent treats as failure.
        ssize_t ignored = write(pidPipe[1], &grandchild, sizeof grandchild);
        (void)ignored;
        _exit(grandchild < 0 ? 1 : 0);
    }
    close(pidPipe[1]);
    close(errorPipe[1]);
    if (middle < 0) {
        error = {errno, std::generic_category()};
        close(pidPipe[0]);
        close(errorPipe[0]);
        return -1;
    }
    pid_t grandchild = -1;
    bool gotPid = readAll(pidPipe[0], &grandchild, sizeof grandchild);
    close(pidPipe[0]);
    int status = 0;
    // Waiting reaps the middle process, which exits right after writing the id, so no zombie is
    // left.
    while (waitpid(middle, &status, 0) < 0 && errno == EINTR) {
    }
    if (!gotPid || grandchild < 0) {
        error = std::make_error_code(std::errc::resource_unavailable_try_again);
        close(errorPipe[0]);
        return -1;
    }
    int execError = 0;
    // The parent and middle process have both given up their write ends by now, so the grandchild
    // holds the only one and this read blocks until its exec succeeds or fails.
    bool execFailed = readAll(errorPipe[0], &execError, sizeof execError);
    close(errorPipe[0]);
    if (execFailed) {
        error = {execError, std::generic_category()};
        return -1;
    }
    return grandchild;
}

} // namespace lmt

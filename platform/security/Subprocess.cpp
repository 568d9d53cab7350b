/*
 * Starts programs by path through posix_spawn and reaps them with waitpid. spawn hands back the
 * child's id, which the caller then passes to waitForExit to block until the child ends, and
 * exitCode turns the raw wait status into one number.
 */
#include "platform/security/Subprocess.h"

#include <cerrno>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace lmt {

int Subprocess::spawn(const std::vector<std::string>& argv, int outputFd, pid_t* pid) {
    if (argv.empty())
        return EINVAL;
    // The pointers borrow each string's buffer, so argv must outlive the posix_spawn call; the
    // trailing nullptr ends the list.
    std::vector<char*> pointers;
    pointers.reserve(argv.size() + 1);
    for (const std::string& argument : argv)
        pointers.push_back(const_cast<char*>(argument.c_str()));
    pointers.push_back(nullptr);

    // posix_spawn does no PATH search, so pointers[0] must name the program's path.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (outputFd != -1)
        posix_spawn_file_actions_adddup2(&actions, outputFd, STDOUT_FILENO);
    // glibc reports a failed exec as the result, so a missing program is an error
    // here rather than a child that exits at once.
    int error = posix_spawn(pid, pointers[0], &actions, nullptr, pointers.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return error;
}

int Subprocess::waitForExit(pid_t pid) {
    int status = 0;
    pid_t result;
    do {
        // waitpid is retried when a signal interrupts it; any other failure, such as a pid that is
        // not our child, gives -1.
        result = waitpid(pid, &status, 0);
    } while (result == -1 && errno == EINTR);
    if (result != pid)
        return -1;
    return exitCode(status);
}

int Subprocess::exitCode(int waitStatus) {
    // A child ended by SIGKILL (9) gives 128 + 9 = 137, as a shell reports it.
    if (WIFSIGNALED(waitStatus))
        return 128 + WTERMSIG(waitStatus);
    return WEXITSTATUS(waitStatus);
}

} // namespace lmt

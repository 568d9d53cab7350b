// Starting a program with an argument list, never through a shell, and waiting
// for it. Any thread may call these.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace lmt {

class Subprocess {
public:
    // Starts argv[0] with argv as its arguments, in the current directory and
    // environment. Standard input reads /dev/null; standard output goes to
    // outputFd when it is not -1, else it is inherited. Returns 0 and the child's
    // id, or the errno that kept the program from starting.
    static int spawn(const std::vector<std::string>& argv, int outputFd, pid_t* pid);

    // Blocks until the child ends: its exit code, 128 + the signal that ended it,
    // or -1 when it cannot be waited for.
    static int waitForExit(pid_t pid);

    // The exit code a wait status stands for, as waitForExit reports it.
    static int exitCode(int waitStatus);
};

} // namespace lmt

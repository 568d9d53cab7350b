// The privileged launcher: the one program pkexec runs for us.
//
//   lmt-privileged-launcher                      succeeds at once (an authorization check)
//   lmt-privileged-launcher <tool> [arguments]   replaces itself with the tool
//
// Our polkit action names this program's installed path, so polkit asks for that
// action (whose authorization it keeps for a few minutes) rather than for running
// an arbitrary program. pkexec has already authorized the caller and kept its
// working directory (--keep-cwd); the tool gets its path as argv[0] and every
// argument untouched, and keeps this process's id.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc < 2)
        return 0;
    execv(argv[1], argv + 1);
    std::fprintf(stderr, "lmt-privileged-launcher: cannot run %s: %s\n", argv[1],
                 std::strerror(errno));
    return 127;
}

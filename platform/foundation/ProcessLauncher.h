// Starts programs that outlive the caller: the program runs in a session of
// its own (double fork and setsid), so it is neither the caller's child nor in
// its process group, and ending the caller does not end it.
//
// Stateless; any thread may call it. The program inherits the environment and
// the standard output and error descriptors; its standard input is /dev/null
// and its working folder is /.
#pragma once

#include <filesystem>
#include <string>
#include <sys/types.h>
#include <system_error>
#include <vector>

namespace lmt {

class ProcessLauncher {
public:
    // Starts the executable (no shell, the path as argument zero; /usr/bin/xattr
    // starts the platform's own xattr, see CommandLineTools) and returns its
    // process id once exec has succeeded, or the error that stopped it.
    static pid_t launchDetached(const std::filesystem::path& executable,
                                const std::vector<std::string>& arguments, std::error_code& error);
};

} // namespace lmt

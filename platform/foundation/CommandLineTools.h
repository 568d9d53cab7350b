// Where the command-line tools that programs name by their macOS paths are on
// this system.
//
// GNU rm and cp stand where the programs look for them (/bin/rm, /bin/cp). Linux
// has no /usr/bin/xattr that deletes recursively (Debian's, where present, lacks
// -r), so the platform ships its own xattr program and every way of starting a
// tool (Task, ProcessLauncher, the privileged launch) runs that one when asked
// for /usr/bin/xattr. Callers keep naming the macOS path; only the started
// executable changes.
//
// Our xattr is looked for, in this order: $LMT_XATTR when set (build trees and
// tests); beside the running program's executable (a bundle whose program runs
// the tool carries it in Contents/MacOS); the installed copy.
//
// Reads the environment at every call; any thread may call it.
#pragma once

#include <filesystem>

namespace lmt {

class CommandLineTools {
public:
    static constexpr const char* xattrPath = "/usr/bin/xattr";

    // The executable to start for a tool named by its path: our xattr for
    // xattrPath, any other path unchanged.
    static std::filesystem::path executableForTool(const std::filesystem::path& launchPath);

    // Where our xattr is, as described above.
    static std::filesystem::path xattrExecutable();
};

} // namespace lmt

/*
 * Maps a tool named by its macOS path to the executable that is actually started, swapping only
 * the xattr path for the platform's own program.
 */
#include "platform/foundation/CommandLineTools.h"

#include <cstdlib>
#include <unistd.h>

namespace lmt {
namespace fs = std::filesystem;

fs::path CommandLineTools::executableForTool(const fs::path& launchPath) {
    if (launchPath == xattrPath)
        return xattrExecutable();
    return launchPath;
}

fs::path CommandLineTools::xattrExecutable() {
    const char* override = std::getenv("LMT_XATTR");
    if (override != nullptr && *override != '\0')
        return override;
    std::error_code error;
    fs::path executable = fs::read_symlink("/proc/self/exe", error);
    if (!error) {
        fs::path beside = executable.parent_path() / "xattr";
        // access with X_OK checks execute permission for the real user, so a file beside the
        // program that cannot be executed is passed over.
        if (access(beside.c_str(), X_OK) == 0)
            return beside;
    }
    return LMT_INSTALLED_XATTR_PATH;
}

} // namespace lmt

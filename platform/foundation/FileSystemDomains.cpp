/*
 * Builds domain folders from two roots, the user's home folder and the system root. The paths are
 * only built, never checked or created, and each call reads the environment again.
 */
#include "platform/foundation/FileSystemDomains.h"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

namespace lmt {
namespace fs = std::filesystem;

fs::path FileSystemDomains::systemRoot() {
    const char* root = getenv("LMT_SYSTEM_ROOT");
    return (root && *root) ? fs::path(root) : fs::path(LMT_DEFAULT_SYSTEM_ROOT);
}

fs::path FileSystemDomains::homeDirectory() {
    // HOME wins when set and non-empty; next comes the password entry for the real user id; "/"
    // when neither gives a folder.
    if (const char* home = getenv("HOME"); home && *home)
        return home;
    if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir)
        return entry->pw_dir;
    return "/";
}

fs::path FileSystemDomains::applicationsFolder(Domain domain) {
    return (domain == Domain::user ? homeDirectory() : systemRoot()) / "Applications";
}

fs::path FileSystemDomains::libraryFolder(Domain domain) {
    return (domain == Domain::user ? homeDirectory() : systemRoot()) / "Library";
}

fs::path FileSystemDomains::downloadsFolder() {
    return homeDirectory() / "Downloads";
}

fs::path FileSystemDomains::desktopFolder() {
    return homeDirectory() / "Desktop";
}

// Example: identifier "x.y.z" gives <home>/Library/Containers/x.y.z/Data.
fs::path FileSystemDomains::containerFolder(const std::string& bundleIdentifier) {
    return libraryFolder(Domain::user) / "Containers" / bundleIdentifier / "Data";
}

} // namespace lmt

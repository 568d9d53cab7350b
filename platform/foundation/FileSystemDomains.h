// The macOS folder layout, laid below two roots:
//   the local domain (/Applications, /Library) below LMT_SYSTEM_ROOT, or below
//     the root built in (LMT_DEFAULT_SYSTEM_ROOT, /opt/lumetra-skellar) when
//     that is not set;
//   the user domain (~/Library, ~/Applications, ~/Downloads, ~/Desktop) below $HOME.
// Both variables are read at every call, so tests can point them at sandboxes.
#pragma once

#include <filesystem>

namespace lmt {

enum class Domain { user, local };

class FileSystemDomains {
public:
    static std::filesystem::path systemRoot();
    static std::filesystem::path homeDirectory();

    static std::filesystem::path applicationsFolder(Domain domain);
    static std::filesystem::path libraryFolder(Domain domain);
    static std::filesystem::path downloadsFolder();
    static std::filesystem::path desktopFolder();
    // Where a sandboxed program's data lives:
    //   ~/Library/Containers/<identifier>/Data
    static std::filesystem::path containerFolder(const std::string& bundleIdentifier);
};

} // namespace lmt

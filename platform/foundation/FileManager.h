// The file operations of the default file manager, on real paths.
//
// Stateless: every member may be called from any thread. Paths name files and
// folders below the roots of FileSystemDomains.
#pragma once

#include "platform/foundation/FileSystemDomains.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <system_error>
#include <vector>

namespace lmt {

class FileManager {
public:
    // The Library folder of a domain, without creating it; none when the domain's
    // root (the home folder or the system root) is not an existing folder.
    static std::optional<std::filesystem::path> libraryFolder(Domain domain);
    // The Applications folder of a domain, without creating it; none as above.
    static std::optional<std::filesystem::path> applicationsFolder(Domain domain);

    // True when something exists at the path. A symbolic link counts as itself,
    // whether or not its target exists. When the answer is false, `error` (if
    // given) says why, for instance no_such_file_or_directory.
    static bool isReachable(const std::filesystem::path& path, std::error_code* error = nullptr);

    // Removes a file, a symbolic link or a folder with everything inside it.
    // Symbolic links met on the way are removed themselves; the walk never
    // follows one, so nothing outside the named item is touched even if a link
    // inside it is swapped in while the removal runs. Stops at the first entry
    // that cannot be removed and returns that error; what was removed before
    // stays removed.
    static std::error_code removeItem(const std::filesystem::path& path);

    // The bytes of a file; none when it is missing, not a regular file, or
    // cannot be read whole.
    static std::optional<std::vector<uint8_t>> contents(const std::filesystem::path& path);
};

} // namespace lmt

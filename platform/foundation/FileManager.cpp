/*
 * Implements the domain folder lookups and a recursive removal that works through directory
 * descriptors. removeItem opens the item's parent and hands the name to removeEntry, which
 * recurses through removeContents. Each folder is opened relative to its parent with openat, and
 * each entry is checked with fstatat without following links, so a path swapped for a link during
 * the walk cannot redirect it. Errors come back as std::error_code values built from errno, and
 * the first failure stops the walk.
 */
#include "platform/foundation/FileManager.h"

#include <fstream>
#include <iterator>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace lmt {
namespace fs = std::filesystem;
namespace {

// Must run right after the failing call, before anything else can overwrite errno.
std::error_code lastError() {
    return {errno, std::generic_category()};
}

// A descriptor closed when it goes out of scope.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0)
            close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// Only the root is checked; the returned folder itself may not exist.
std::optional<fs::path> existingFolder(const fs::path& root, const char* name) {
    std::error_code error;
    if (!fs::is_directory(root, error))
        return std::nullopt;
    return root / name;
}

// Declared ahead because removeContents and removeEntry call each other.
std::error_code removeEntry(int parent, const std::string& name);

// Empties the folder open at `folder`; every entry is handled relative to it.
std::error_code removeContents(int folder) {
    // fdopendir takes over the descriptor it is given and closedir closes it, so it is handed a
    // dup. That leaves `folder` open for the unlinkat and openat calls made later through it.
    int listing = dup(folder);
    if (listing < 0)
        return lastError();
    DIR* directory = fdopendir(listing);
    if (!directory) {
        std::error_code error = lastError();
        // When fdopendir fails, the dup still belongs to this code and is closed here.
        close(listing);
        return error;
    }
    // All names are collected and the listing closed before anything is removed, so no entry is
    // deleted while the directory stream is still reading.
    std::vector<std::string> names;
    // readdir returns null both at the end and on an error; errno is cleared first so a nonzero
    // value afterwards marks an error.
    errno = 0;
    while (dirent* entry = readdir(directory)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(std::move(name));
    }
    std::error_code readError = errno ? lastError() : std::error_code();
    closedir(directory);
    if (readError)
        return readError;
    for (const auto& name : names) {
        if (std::error_code error = removeEntry(folder, name))
            return error;
    }
    return {};
}

std::error_code removeEntry(int parent, const std::string& name) {
    struct stat info;
    // AT_SYMLINK_NOFOLLOW stats a link as itself, so the link is unlinked rather than walked into.
    if (fstatat(parent, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return lastError();
    if (!S_ISDIR(info.st_mode)) {
        if (unlinkat(parent, name.c_str(), 0) != 0)
            return lastError();
        return {};
    }
    // O_NOFOLLOW: if the folder was swapped for a link since fstatat, this fails
    // instead of walking into the link's target.
    Descriptor folder(
        openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (folder.get() < 0)
        return lastError();
    // The folder must be empty before AT_REMOVEDIR can take it away.
    if (std::error_code error = removeContents(folder.get()))
        return error;
    if (unlinkat(parent, name.c_str(), AT_REMOVEDIR) != 0)
        return lastError();
    return {};
}

} // namespace

std::optional<fs::path> FileManager::libraryFolder(Domain domain) {
    return existingFolder(domain == Domain::user ? FileSystemDomains::homeDirectory()
                                                 : FileSystemDomains::systemRoot(),
                          "Library");
}

std::optional<fs::path> FileManager::applicationsFolder(Domain domain) {
    return existingFolder(domain == Domain::user ? FileSystemDomains::homeDirectory()
                                                 : FileSystemDomains::systemRoot(),
                          "Applications");
}

bool FileManager::isReachable(const fs::path& path, std::error_code* error) {
    struct stat info;
    // lstat rather than stat, so a link whose target is missing still counts as reachable.
    if (lstat(path.c_str(), &info) == 0) {
        if (error)
            error->clear();
        return true;
    }
    if (error)
        *error = lastError();
    return false;
}

std::error_code FileManager::removeItem(const fs::path& path) {
    // Only trailing slashes are dropped: "a/b/" names b. The path is never
    // normalised, so "a/.." is refused rather than read as a's parent.
    std::string text = path.string();
    // Example: "a/b//" becomes "a/b". The size check keeps a lone "/", which then fails the root
    // check below and is refused.
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    fs::path item(text);
    std::string name = item.filename().string();
    if (name.empty() || name == "." || name == ".." || item == item.root_path())
        return std::make_error_code(std::errc::invalid_argument);
    // A bare name such as "file" has no parent path, so it is taken relative to the working
    // folder.
    fs::path parentPath = item.has_parent_path() ? item.parent_path() : fs::path(".");
    Descriptor parent(open(parentPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (parent.get() < 0)
        return lastError();
    return removeEntry(parent.get(), name);
}

std::optional<std::vector<uint8_t>> FileManager::contents(const std::filesystem::path& path) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error))
        return std::nullopt;
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return std::nullopt;
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)),
                               std::istreambuf_iterator<char>());
    // bad() marks a read error. The flags set on reaching the end of the file are the normal
    // finish of the iterator copy.
    if (file.bad())
        return std::nullopt;
    return bytes;
}

} // namespace lmt

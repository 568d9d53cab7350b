/*
 * Keeps one identifier's defaults in a property-list file and reads or rewrites that file on every
 * call. Reads go through load, which yields the dictionary or an empty one and marks files that
 * could not be read. Writes go through update, which takes the folder's flock, drops leftover
 * temporaries, loads, applies one change and writes the file atomically. mutex_ serialises an
 * instance's calls, and the reported flags limit each kind of problem to one log line per
 * instance.
 */
#include "platform/foundation/UserDefaults.h"

#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileSystemDomains.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/SystemLog.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lmt {
namespace fs = std::filesystem;

namespace {

// The running executable's file name, or a fixed name when /proc/self/exe cannot be read.
std::string programName() {
    std::error_code error;
    fs::path executable = fs::read_symlink("/proc/self/exe", error);
    return error ? std::string("lumetra") : executable.filename().string();
}

bool isPlainFileName(const std::string& name) {
    // The search set is built with length 2 so that it holds a NUL as well as '/'; a plain literal
    // would stop at the NUL. So "a/b" and ".." fail and "com.example" passes.
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string("/\0", 2)) == std::string::npos;
}

enum class ReadOutcome { read, missing, notARegularFile, failed };

// Reads a whole regular file; on failed, errno says why.
ReadOutcome readWholeFile(const fs::path& path, std::vector<uint8_t>& bytes) {
    // Opening without waiting: a named pipe in the file's place would otherwise
    // block until someone writes into it.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    // ENOENT or ENOTDIR means the file or a folder above it is absent, which reads as an empty
    // dictionary rather than an error.
    if (fd < 0)
        return errno == ENOENT || errno == ENOTDIR ? ReadOutcome::missing : ReadOutcome::failed;
    struct stat status {};
    // A directory, device or pipe opened above is refused here, before any read.
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        close(fd);
        return ReadOutcome::notARegularFile;
    }
    uint8_t buffer[65536];
    for (;;) {
        ssize_t count = read(fd, buffer, sizeof(buffer));
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0) {
            // close may change errno, so the read's error is kept and put back for the caller's
            // strerror.
            int readError = errno;
            close(fd);
            errno = readError;
            return count == 0 ? ReadOutcome::read : ReadOutcome::failed;
        }
        bytes.insert(bytes.end(), buffer, buffer + count);
    }
}

} // namespace

// What load found: the dictionary, or an empty one for a missing, corrupt or unreadable file.
struct UserDefaults::Contents {
    PropertyList dictionary;
    // False when the file exists but could not be read: it must not be replaced.
    bool readable = true;
};

UserDefaults& UserDefaults::standard() {
    // Built once, on the first call; C++ makes the initialisation of a function-local static
    // thread-safe.
    static UserDefaults defaults = [] {
        const Bundle& bundle = Bundle::main();
        return UserDefaults(bundle.bundleIdentifier().value_or(programName()), isSandboxed(bundle));
    }();
    return defaults;
}

UserDefaults::UserDefaults(std::string identifier, bool sandboxed)
    : identifier_(std::move(identifier)), path_(filePath(identifier_, sandboxed)) {
    if (!isPlainFileName(identifier_))
        fatalError("User defaults identifier is not a plain file name: " + identifier_);
}

bool UserDefaults::isSandboxed(const Bundle& bundle) {
    auto info = bundle.infoDictionary();
    return info && info->boolean(sandboxedInfoKey).value_or(false);
}

fs::path UserDefaults::filePath(const std::string& identifier, bool sandboxed) {
    fs::path library = sandboxed ? FileSystemDomains::containerFolder(identifier) / "Library"
                                 : FileSystemDomains::libraryFolder(Domain::user);
    return library / "Preferences" / (identifier + ".plist");
}

std::optional<std::vector<uint8_t>> UserDefaults::data(const std::string& key) const {
    std::lock_guard lock(mutex_);
    return load().dictionary.data(key);
}

std::optional<std::string> UserDefaults::string(const std::string& key) const {
    std::lock_guard lock(mutex_);
    return load().dictionary.string(key);
}

bool UserDefaults::boolean(const std::string& key) const {
    std::lock_guard lock(mutex_);
    // One copy serves both lookups. A stored integer 2 gives true, 0 gives false, and a key
    // holding neither kind gives false.
    PropertyList dictionary = load().dictionary;
    if (auto flag = dictionary.boolean(key))
        return *flag;
    return dictionary.integer(key).value_or(0) != 0;
}

bool UserDefaults::setData(const std::string& key, const std::vector<uint8_t>& value) {
    return update([&](PropertyList& dictionary) { dictionary.setData(key, value); });
}

bool UserDefaults::setString(const std::string& key, const std::string& value) {
    return update([&](PropertyList& dictionary) { dictionary.setString(key, value); });
}

bool UserDefaults::setBoolean(const std::string& key, bool value) {
    return update([&](PropertyList& dictionary) { dictionary.setBoolean(key, value); });
}

bool UserDefaults::removeObject(const std::string& key) {
    return update([&](PropertyList& dictionary) { dictionary.remove(key); });
}

// Called with mutex_ held.
UserDefaults::Contents UserDefaults::load() const {
    std::vector<uint8_t> bytes;
    switch (readWholeFile(path_, bytes)) {
    case ReadOutcome::read:
        break;
    case ReadOutcome::missing:
        // A missing file is an empty, readable dictionary, so a write may create the file.
        return {};
    case ReadOutcome::notARegularFile:
        // Like a corrupt file: nothing in it can be read, and a write replaces it.
        reportOnce(reportedCorrupt_, "User defaults " + path_.string() +
                                         " is not a regular file; reading them as empty");
        return {};
    case ReadOutcome::failed:
        reportOnce(reportedUnreadable_, "User defaults " + path_.string() + " cannot be read (" +
                                            strerror(errno) + "); reading them as empty");
        // readable false makes update refuse to write, so contents that could not be read are not
        // replaced by one key.
        return {PropertyList(), false};
    }
    auto dictionary = PropertyList::parse(bytes);
    // Parsed data that is not a dictionary at the top, such as an array, counts as corrupt, like
    // bytes that do not parse.
    if (!dictionary || !dictionary->isDictionary()) {
        reportOnce(reportedCorrupt_, "User defaults " + path_.string() +
                                         " are not a property-list dictionary; reading them "
                                         "as empty");
        return {};
    }
    return {std::move(*dictionary), true};
}

// Read, change and write back under an exclusive lock of the folder, which
// every instance in every process takes to write, so that two writers never
// both start from the same old contents.
template <typename Change> bool UserDefaults::update(Change change) {
    std::lock_guard lock(mutex_);
    fs::path folder = path_.parent_path();
    std::error_code error;
    // Errors are left to the open below: if the folder still does not exist, open fails and its
    // errno becomes the reason.
    fs::create_directories(folder, error);
    int folderFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    bool written = false;
    std::string reason;
    if (folderFd < 0) {
        reason = strerror(errno);
    } else {
        while (flock(folderFd, LOCK_EX) != 0 && errno == EINTR) {
        }
        // Leftovers are removed only under the lock, when no live writer can own one.
        removeStaleTemporaries();
        // Loading after the lock is taken means the change is applied to the newest contents,
        // including keys that other processes wrote.
        Contents contents = load();
        if (!contents.readable) {
            reason = "it cannot be read";
        } else {
            change(contents.dictionary);
            written = contents.dictionary.writeFileAtomically(path_);
            if (!written)
                reason = "the file could not be replaced";
        }
        close(folderFd); // also releases the lock
    }
    // Every failure, from opening the folder to replacing the file, shares one once-per-instance
    // log line.
    if (!written)
        reportOnce(reportedUnwritable_,
                   "User defaults " + path_.string() + " cannot be saved (" + reason + ")");
    return written;
}

// Called with the folder's lock held: every writer takes it, so a temporary of
// our file that exists now belongs to a writer that was killed.
void UserDefaults::removeStaleTemporaries() const {
    std::error_code error;
    for (fs::directory_iterator entry(path_.parent_path(), error), end; !error && entry != end;
         entry.increment(error)) {
        // Only regular files named as temporaries of this path are removed; symlink_status keeps a
        // link from being followed, and any error ends the scan.
        if (PropertyList::isTemporaryOf(entry->path(), path_) &&
            entry->symlink_status(error).type() == fs::file_type::regular)
            fs::remove(entry->path(), error);
    }
}

void UserDefaults::reportOnce(bool& reported, const std::string& line) const {
    if (reported)
        return;
    // The flag is set before writing, so each flag yields at most one line in the instance's life.
    reported = true;
    SystemLog::write(line);
}

} // namespace lmt

/*
 * Keeps the on-disk table of activated system extensions and performs activation and deactivation
 * against it. Each reading or changing operation takes a flock on a .lock file in the registry
 * folder. It then reads the Extensions dictionary of db.plist, changes it in memory and writes the
 * whole state back atomically. Activation checks the identifier and parent location and finds
 * exactly one matching bundle. It copies that bundle under <folder>/<identifier> and starts its
 * program, either as a user unit or detached, then records pid and start time. A failure after the
 * copy removes the copy again. Deactivation first writes the entry as uninstalling, then stops the
 * program, removes the copy and drops the entry.
 */
#include "platform/sysext/SystemExtensionRegistry.h"

#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/FileSystemDomains.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/SystemLog.h"
#include "platform/sysext/SystemExtensionError.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace lmt {
namespace fs = std::filesystem;
namespace {

constexpr const char* stateFileName = "db.plist";
constexpr const char* lockFileName = ".lock";
constexpr const char* extensionsKey = "Extensions";
constexpr const char* bundleNameKey = "BundleName";
constexpr const char* bundleVersionKey = "BundleVersion";
constexpr const char* bundleShortVersionKey = "BundleShortVersion";
constexpr const char* enabledKey = "Enabled";
constexpr const char* awaitingApprovalKey = "AwaitingUserApproval";
constexpr const char* uninstallingKey = "Uninstalling";
constexpr const char* pidKey = "ProcessIdentifier";
constexpr const char* startTimeKey = "ProcessStartTime";
constexpr const char* unitFolderKey = "UserUnitFolder";
constexpr const char* bundleSuffix = ".systemextension";

// Identifiers name folders of the registry: only reverse-DNS characters.
bool isValidIdentifier(const std::string& identifier) {
    // A leading dot is rejected, so ".", ".." and ".lock" can never name an entry folder. Length
    // is capped at 255. For example, "com.example.filter" passes, while "a/b" fails on the slash
    // and ".x" fails on the leading dot.
    if (identifier.empty() || identifier.size() > 255 || identifier.front() == '.')
        return false;
    for (char c : identifier) {
        bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '.' || c == '-' || c == '_';
        if (!allowed)
            return false;
    }
    return true;
}

Error unknownError(std::string description) {
    return makeSystemExtensionError(SystemExtensionError::unknown, std::move(description));
}

// An exclusive lock on the registry folder, held for the scope's length.
class FolderLock {
public:
    // The file is opened read-only for reads, so a reader never creates the lock file. LOCK_EX is
    // taken even for reads, so readers also exclude one another until the destructor closes the
    // descriptor.
    FolderLock(const fs::path& folder, bool forWriting) {
        fs::path file = folder / lockFileName;
        fd_ = open(file.c_str(), (forWriting ? O_RDWR | O_CREAT : O_RDONLY) | O_CLOEXEC, 0644);
        // A missing lock file means nothing was ever written here. The reader then proceeds
        // holding no lock.
        if (fd_ < 0 && forWriting == false)
            return; // nothing was ever written: no one to wait for
        // If flock fails, the descriptor is closed and held() reports false.
        if (fd_ >= 0 && flock(fd_, LOCK_EX) != 0) {
            close(fd_);
            fd_ = -1;
        }
    }
    ~FolderLock() {
        if (fd_ >= 0)
            close(fd_);
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    bool held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// The table of entries, keyed by identifier; empty when there is no state yet.
std::optional<PropertyList> readEntries(const fs::path& folder, std::optional<Error>& error) {
    fs::path file = folder / stateFileName;
    // A missing state file is not an error. It yields an empty table, so a fresh registry reads as
    // having no entries.
    if (!FileManager::isReachable(file))
        return PropertyList();
    auto state = PropertyList::readFile(file);
    // A file that exists but cannot be parsed, or whose root is not a dictionary, is an error
    // rather than an empty table. activate and deactivate therefore stop instead of writing over
    // it.
    if (!state || !state->isDictionary()) {
        error = unknownError("The system extension database " + file.string() + " cannot be read.");
        return std::nullopt;
    }
    // A state with no Extensions key reads as an empty table.
    return state->dictionary(extensionsKey).value_or(PropertyList());
}

std::optional<Error> writeEntries(const fs::path& folder, const PropertyList& entries) {
    PropertyList state;
    // The state is rebuilt from the Extensions table alone. Any other top-level keys in the old
    // file are not carried over.
    state.setDictionary(extensionsKey, entries);
    if (!state.writeFileAtomically(folder / stateFileName))
        return unknownError("The system extension database in " + folder.string() +
                            " cannot be written.");
    return std::nullopt;
}

SystemExtensionRegistry::Entry entryFrom(const fs::path& folder, const std::string& identifier,
                                         const PropertyList& record) {
    SystemExtensionRegistry::Entry entry;
    auto& properties = entry.properties;
    properties.bundleIdentifier = identifier;
    properties.bundleVersion = record.string(bundleVersionKey).value_or("");
    properties.bundleShortVersion = record.string(bundleShortVersionKey).value_or("");
    // Only the bundle's file name is stored, and the URL is rebuilt under the entry folder. For
    // example, identifier "com.a.f" with BundleName "F.systemextension" gives
    // <folder>/com.a.f/F.systemextension.
    properties.url = folder / identifier / record.string(bundleNameKey).value_or("");
    properties.isEnabled = record.boolean(enabledKey).value_or(false);
    properties.isAwaitingUserApproval = record.boolean(awaitingApprovalKey).value_or(false);
    properties.isUninstalling = record.boolean(uninstallingKey).value_or(false);
    // Missing process keys read as 0. A pid of 0 marks a program that never started.
    entry.process.pid = static_cast<pid_t>(record.integer(pidKey).value_or(0));
    entry.process.startTime = static_cast<uint64_t>(record.integer(startTimeKey).value_or(0));
    entry.unitFolder = record.string(unitFolderKey).value_or("");
    return entry;
}

PropertyList recordFrom(const SystemExtensionRegistry::Entry& entry) {
    PropertyList record;
    const auto& properties = entry.properties;
    // Stores only the file name of url, the counterpart of the rebuild in entryFrom.
    // bundleIdentifier is not stored because it is the table key.
    record.setString(bundleNameKey, properties.url.filename().string());
    record.setString(bundleVersionKey, properties.bundleVersion);
    record.setString(bundleShortVersionKey, properties.bundleShortVersion);
    record.setBoolean(enabledKey, properties.isEnabled);
    record.setBoolean(awaitingApprovalKey, properties.isAwaitingUserApproval);
    record.setBoolean(uninstallingKey, properties.isUninstalling);
    record.setInteger(pidKey, entry.process.pid);
    record.setInteger(startTimeKey, static_cast<int64_t>(entry.process.startTime));
    // UnitFolder is written only when set. A detached entry therefore reads back with an empty
    // unitFolder, which sends stopProgram down its direct path.
    if (!entry.unitFolder.empty())
        record.setString(unitFolderKey, entry.unitFolder.string());
    return record;
}

// Both paths go through weakly_canonical, so symlinks and ".." in their existing parts are
// resolved before comparing. The item must start with all of the folder's components and have at
// least one more. So /Applications/Host.app is below /Applications, but /Applications itself and
// /ApplicationsX/Host.app are not. A missing folder or a resolution error counts as not below.
bool isBelow(const fs::path& item, const std::optional<fs::path>& folder) {
    if (!folder)
        return false;
    std::error_code error;
    fs::path base = fs::weakly_canonical(*folder, error);
    if (error)
        return false;
    fs::path resolved = fs::weakly_canonical(item, error);
    if (error)
        return false;
    auto [baseEnd, itemAt] =
        std::mismatch(base.begin(), base.end(), resolved.begin(), resolved.end());
    return baseEnd == base.end() && itemAt != resolved.end();
}

// A matching bundle as it sits inside the parent, before copying. properties.url is set only in
// activate, once the copy location is known.
struct Candidate {
    fs::path bundle;
    fs::path executableInBundle; // relative to the bundle
    std::string displayName;
    SystemExtensionProperties properties;
};

// The extension bundle that a parent bundle carries for an identifier.
std::optional<Candidate> findCandidate(const fs::path& parent, const std::string& identifier,
                                       std::optional<Error>& error) {
    using enum SystemExtensionError;
    // The identifier is checked first because activate later uses it as a folder name under the
    // registry.
    if (!isValidIdentifier(identifier)) {
        error = makeSystemExtensionError(validationFailed,
                                         "\"" + identifier + "\" is not a valid identifier.");
        return std::nullopt;
    }
    // The parent must resolve inside the local or the user Applications folder. Anywhere else
    // fails with unsupportedParentBundleLocation.
    if (!isBelow(parent, FileManager::applicationsFolder(Domain::local)) &&
        !isBelow(parent, FileManager::applicationsFolder(Domain::user))) {
        error = makeSystemExtensionError(unsupportedParentBundleLocation,
                                         parent.string() + " is not in an Applications folder.");
        return std::nullopt;
    }
    fs::path folder = parent / "Contents" / "Library" / "SystemExtensions";
    std::vector<Candidate> matches;
    bool namedButUnidentified = false;
    std::error_code listError;
    // If the folder is missing or unreadable, the loop ends with no matches and the result is
    // extensionNotFound. An error during listing likewise just ends the loop.
    for (fs::directory_iterator it(folder, listError), end; !listError && it != end;
         it.increment(listError)) {
        const fs::path& bundlePath = it->path();
        // Only directories ending in .systemextension count. Matching is by CFBundleIdentifier,
        // not by file name.
        if (bundlePath.extension() != bundleSuffix || !it->is_directory())
            continue;
        auto bundle = Bundle::atPath(bundlePath);
        auto info = bundle ? bundle->infoDictionary() : std::nullopt;
        auto bundleIdentifier = info ? info->string("CFBundleIdentifier") : std::nullopt;
        // A bundle with no identifier still matters if its file name is
        // <identifier>.systemextension. If no real match is found, the error is then
        // extensionMissingIdentifier instead of extensionNotFound.
        if (!bundleIdentifier) {
            namedButUnidentified |= bundlePath.filename() == identifier + bundleSuffix;
            continue;
        }
        if (*bundleIdentifier != identifier)
            continue;
        Candidate candidate;
        candidate.bundle = bundlePath;
        candidate.properties.bundleIdentifier = identifier;
        candidate.properties.bundleVersion = info->string("CFBundleVersion").value_or("");
        candidate.properties.bundleShortVersion =
            info->string("CFBundleShortVersionString").value_or("");
        // Falls back to the identifier. The value is passed to the supervisor when the program
        // starts as a unit.
        candidate.displayName = info->string("CFBundleDisplayName").value_or(identifier);
        // Kept relative to the bundle so that activate can re-root it under the copy.
        if (auto executable = bundle->executablePath())
            candidate.executableInBundle = executable->lexically_relative(bundlePath);
        matches.push_back(std::move(candidate));
    }
    // Two bundles carrying the same identifier fail even when their file names differ, so listing
    // order never picks one.
    if (matches.size() > 1) {
        error = makeSystemExtensionError(duplicateExtensionIdentifer, parent.string() +
                                                                          " carries " + identifier +
                                                                          " more than once.");
        return std::nullopt;
    }
    if (matches.empty()) {
        error =
            namedButUnidentified
                ? makeSystemExtensionError(extensionMissingIdentifier,
                                           identifier + bundleSuffix + " has no bundle identifier.")
                : makeSystemExtensionError(extensionNotFound,
                                           identifier + " is not in " + folder.string() + ".");
        return std::nullopt;
    }
    Candidate& found = matches.front();
    fs::path executable = found.bundle / found.executableInBundle;
    // The declared executable must exist and be executable by this process. This is checked in the
    // parent's bundle before anything is copied.
    if (found.executableInBundle.empty() || access(executable.c_str(), X_OK) != 0) {
        error = makeSystemExtensionError(validationFailed,
                                         found.bundle.string() + " has no executable program.");
        return std::nullopt;
    }
    return std::move(found);
}

// A copy that is not there counts as success. This lets one call both clear a stale copy and clean
// up after a failure.
std::optional<Error> removeCopy(const fs::path& copyFolder) {
    if (!FileManager::isReachable(copyFolder))
        return std::nullopt;
    if (std::error_code error = FileManager::removeItem(copyFolder))
        return unknownError("Cannot remove " + copyFolder.string() + ": " + error.message());
    return std::nullopt;
}

} // namespace

// The folder is fixed at construction, so later changes to systemRoot do not move an existing
// registry.
SystemExtensionRegistry::SystemExtensionRegistry()
    : SystemExtensionRegistry(FileSystemDomains::systemRoot() / "Library" / "SystemExtensions") {}

SystemExtensionRegistry::SystemExtensionRegistry(fs::path folder)
    : folder_(std::move(folder)), supervisor_(UserUnitSupervisor::forCurrentUser()) {}

std::vector<SystemExtensionProperties>
SystemExtensionRegistry::properties(const std::string& identifier,
                                    std::optional<Error>& error) const {
    // entry sets error on a read failure. An unknown or invalid identifier yields an empty vector
    // and no error.
    std::vector<SystemExtensionProperties> records;
    if (auto found = entry(identifier, error))
        records.push_back(found->properties);
    return records;
}

std::optional<SystemExtensionRegistry::Entry>
SystemExtensionRegistry::entry(const std::string& identifier, std::optional<Error>& error) const {
    // Reset first, so a caller's earlier value never survives a successful read.
    error.reset();
    FolderLock lock(folder_, false);
    auto entries = readEntries(folder_, error);
    // An invalid identifier reads as not found rather than as an error.
    if (!entries || !isValidIdentifier(identifier))
        return std::nullopt;
    auto record = entries->dictionary(identifier);
    if (!record)
        return std::nullopt;
    return entryFrom(folder_, identifier, *record);
}

std::optional<Error> SystemExtensionRegistry::activate(const fs::path& parentBundle,
                                                       const std::string& identifier,
                                                       const ReplacementDecision& replace) {
    // The folder must exist before locking because the lock file lives in it. A creation error is
    // not checked here; it shows up as a lock failure, since open with O_CREAT then fails.
    std::error_code folderError;
    fs::create_directories(folder_, folderError);
    FolderLock lock(folder_, true);
    if (!lock.held())
        return unknownError("The system extension registry " + folder_.string() +
                            " cannot be locked.");
    std::optional<Error> error;
    // Everything below runs under this one lock, so the read, change and write of the table cannot
    // interleave with another process.
    auto entries = readEntries(folder_, error);
    if (!entries)
        return error;
    auto candidate = findCandidate(parentBundle, identifier, error);
    if (!candidate)
        return error;

    // The copy goes to <folder>/<identifier>/<bundle file name>, and that path becomes the
    // reported url before the replacement question is asked.
    fs::path copyFolder = folder_ / identifier;
    fs::path copy = copyFolder / candidate->bundle.filename();
    candidate->properties.url = copy;
    // The decision is requested only when an entry already exists. A refusal returns
    // requestCanceled before anything is stopped or removed.
    if (auto record = entries->dictionary(identifier)) {
        Entry existing = entryFrom(folder_, identifier, *record);
        if (!replace(existing.properties, candidate->properties))
            return makeSystemExtensionError(SystemExtensionError::requestCanceled,
                                            "The activation of " + identifier + " was cancelled.");
        stopProgram(identifier, existing);
        entries->remove(identifier);
    }
    // Clears any leftover copy, from the replaced entry or an earlier failed run, so that the copy
    // lands in an empty folder.
    if (auto removeError = removeCopy(copyFolder))
        return removeError;

    std::error_code copyError;
    fs::create_directories(copyFolder, copyError);
    // copy_symlinks keeps links inside the bundle as links instead of copying their targets.
    if (!copyError)
        fs::copy(candidate->bundle, copy,
                 fs::copy_options::recursive | fs::copy_options::copy_symlinks, copyError);
    // The partial copy is removed so that no half-copied bundle remains.
    if (copyError) {
        removeCopy(copyFolder);
        return unknownError("Cannot copy " + candidate->bundle.string() + ": " +
                            copyError.message());
    }
    // process and unitFolder start empty and are filled by whichever start path runs below.
    Entry entry{candidate->properties, {}, {}};
    fs::path executable = copy / candidate->executableInBundle;
    // The unit path requires both a supervisor and canRun accepting the executable. Otherwise the
    // program starts detached and unitFolder stays empty, which later makes stopProgram stop the
    // process directly.
    if (supervisor_ && UserUnitSupervisor::canRun(executable)) {
        pid_t mainProcess = 0;
        if (auto startError =
                supervisor_->start(identifier, candidate->displayName, executable, mainProcess)) {
            removeCopy(copyFolder);
            return startError;
        }
        // If the start time cannot be read, 0 is recorded next to the pid.
        entry.process = {mainProcess, ExtensionProcess::startTimeOf(mainProcess).value_or(0)};
        entry.unitFolder = supervisor_->unitFolder();
    } else {
        std::error_code startError;
        auto process = ExtensionProcess::start(executable, startError);
        if (!process) {
            removeCopy(copyFolder);
            return unknownError("Cannot start " + identifier + ": " + startError.message());
        }
        entry.process = *process;
    }
    // Marked enabled only after its program has started.
    entry.properties.isEnabled = true;
    entries->setDictionary(identifier, recordFrom(entry));
    // If the state cannot be written, the started program and its copy are undone, so no program
    // is left running without an entry.
    if (auto writeError = writeEntries(folder_, *entries)) {
        stopProgram(identifier, entry);
        removeCopy(copyFolder);
        return writeError;
    }
    return std::nullopt;
}

std::optional<Error> SystemExtensionRegistry::deactivate(const std::string& identifier) {
    // Checked before locking. With no state file there is nothing to deactivate, and a write lock
    // would create the lock file.
    if (!FileManager::isReachable(folder_ / stateFileName))
        return makeSystemExtensionError(SystemExtensionError::extensionNotFound,
                                        identifier + " is not active.");
    FolderLock lock(folder_, true);
    if (!lock.held())
        return unknownError("The system extension registry " + folder_.string() +
                            " cannot be locked.");
    std::optional<Error> error;
    auto entries = readEntries(folder_, error);
    if (!entries)
        return error;
    // An invalid identifier is reported as extensionNotFound, the same as an unknown one.
    auto record = isValidIdentifier(identifier) ? entries->dictionary(identifier) : std::nullopt;
    if (!record)
        return makeSystemExtensionError(SystemExtensionError::extensionNotFound,
                                        identifier + " is not active.");
    // Marked first, so that a properties request from elsewhere sees it going.
    Entry entry = entryFrom(folder_, identifier, *record);
    entry.properties.isEnabled = false;
    entry.properties.isUninstalling = true;
    entries->setDictionary(identifier, recordFrom(entry));
    // If marking fails, nothing has been stopped yet and the entry on disk is unchanged.
    if (auto writeError = writeEntries(folder_, *entries))
        return writeError;

    // false only means the program did not end within grace_. Deactivation still continues and
    // just logs it.
    if (!stopProgram(identifier, entry))
        SystemLog::write("System extension " + identifier + " did not end when asked; killed.");
    // If removal fails, the entry stays on disk marked uninstalling, with its program already
    // stopped.
    if (auto removeError = removeCopy(folder_ / identifier))
        return removeError;
    // The entry leaves the table only after its copy is gone. The final write's error becomes the
    // result.
    entries->remove(identifier);
    return writeEntries(folder_, *entries);
}

bool SystemExtensionRegistry::stopProgram(const std::string& identifier, const Entry& entry) const {
    // An empty unitFolder means the program was started detached, so it is stopped directly
    // through its process record, waiting up to grace_.
    if (entry.unitFolder.empty())
        return entry.process.stop(grace_);
    // Started by a user manager: stopped and disabled by it when it runs here,
    // else ended directly, its unit files removed so no session starts it again.
    if (supervisor_ && supervisor_->unitFolder() == entry.unitFolder) {
        // A supervisor error is only logged. The process is then stopped directly if it still
        // runs, and the result reflects that direct stop.
        if (auto error = supervisor_->stop(identifier))
            SystemLog::write("System extension " + identifier + ": " + error->localizedDescription);
        return !entry.process.isRunning() || entry.process.stop(grace_);
    }
    UserUnitSupervisor::removeUnitFiles(entry.unitFolder, identifier);
    return entry.process.stop(grace_);
}

} // namespace lmt

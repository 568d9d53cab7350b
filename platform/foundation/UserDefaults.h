// A program's standard user defaults: a property-list dictionary kept in one file
// per identifier.
//
// Where the file is:
//   sandboxed programs  ~/Library/Containers/<id>/Data/Library/Preferences/<id>.plist
//   other programs      ~/Library/Preferences/<id>.plist
// A program says it is sandboxed with the Boolean "LMTAppSandboxed" = true in its
// Info.plist (the camera extension and the host application do); without that
// key, or with any other value, it is not.
//
// Every write reads the file afresh, changes one key and puts the whole file back
// at once (a temporary file renamed over the old one), so a process killed at any
// moment leaves the old contents or the new ones, and writers in several
// processes do not undo each other's keys (they take turns on a lock of the
// folder). Every read reads the file afresh, so it sees other processes' writes.
// A missing file is an empty dictionary. A corrupt or unreadable file, or
// anything but a regular file in its place (a named pipe is never waited on),
// reads as empty and is logged once per instance; a write over a corrupt or
// non-regular file replaces it, a write over an unreadable one fails (and is
// logged once) rather than destroy what could not be read. A write first
// removes the temporaries that writers killed in the middle of a write left.
//
// Any thread may call every member; an instance serialises its calls. The
// standard instance lives for the whole process.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace lmt {

class Bundle;
class PropertyList;

class UserDefaults {
public:
    static constexpr const char* sandboxedInfoKey = "LMTAppSandboxed";

    // The main bundle's defaults, made on first use: identified by its
    // CFBundleIdentifier (the executable's file name when it has none), in the
    // container when the bundle is sandboxed. $HOME is read then.
    static UserDefaults& standard();
    // Defaults under an identifier. The identifier must be a plain file name
    // (not empty, no "/", not "." or ".."): anything else is a fatal error.
    UserDefaults(std::string identifier, bool sandboxed);
    UserDefaults(const UserDefaults&) = delete;
    UserDefaults& operator=(const UserDefaults&) = delete;

    // True when the bundle's Info.plist holds "LMTAppSandboxed" = true.
    static bool isSandboxed(const Bundle& bundle);
    // The defaults file of an identifier, below the current $HOME.
    static std::filesystem::path filePath(const std::string& identifier, bool sandboxed);

    const std::string& identifier() const { return identifier_; }
    const std::filesystem::path& path() const { return path_; }

    // The bytes stored under key exactly as they were given (possibly none at
    // all); none when the key is missing or holds another kind of value.
    std::optional<std::vector<uint8_t>> data(const std::string& key) const;
    std::optional<std::string> string(const std::string& key) const;
    // A stored Boolean, or an integer that is not zero; false otherwise,
    // including when the key is missing.
    bool boolean(const std::string& key) const;

    // Each setter persists at once and answers whether the file was written.
    bool setData(const std::string& key, const std::vector<uint8_t>& value);
    bool setString(const std::string& key, const std::string& value);
    bool setBoolean(const std::string& key, bool value);
    bool removeObject(const std::string& key);

private:
    struct Contents;
    Contents load() const;
    template <typename Change> bool update(Change change);
    void removeStaleTemporaries() const;
    void reportOnce(bool& reported, const std::string& line) const;

    const std::string identifier_;
    const std::filesystem::path path_;
    mutable std::mutex mutex_;
    mutable bool reportedCorrupt_ = false;
    mutable bool reportedUnreadable_ = false;
    bool reportedUnwritable_ = false;
};

} // namespace lmt

// A bundle folder laid out as on macOS:
//   X.app/Contents/{Info.plist, MacOS/, Resources/, SharedSupport/, Library/}
//
// The main bundle is found from the running executable (/proc/self/exe): an
// executable in <bundle>/Contents/MacOS belongs to <bundle>; any other executable's
// bundle is its own folder. Bundles are immutable values; any thread may use them.
#pragma once

#include "platform/foundation/PropertyList.h"

#include <filesystem>
#include <optional>
#include <string>

namespace lmt {

class Bundle {
public:
    // A bundle at a folder; none when the folder does not exist.
    static std::optional<Bundle> atPath(const std::filesystem::path& path);
    // The bundle of the running executable (read once).
    static const Bundle& main();
    // The bundle that holds an executable file.
    static Bundle containing(const std::filesystem::path& executable);

    const std::filesystem::path& bundlePath() const { return path_; }
    std::filesystem::path contentsPath() const;
    std::filesystem::path resourcesPath() const;
    std::filesystem::path sharedSupportPath() const;
    std::filesystem::path builtInPlugInsPath() const;
    std::filesystem::path infoPlistPath() const;
    // Contents/MacOS/<CFBundleExecutable>, when the Info.plist names one.
    std::optional<std::filesystem::path> executablePath() const;

    // The Info.plist's dictionary; none when it is missing or unreadable.
    std::optional<PropertyList> infoDictionary() const;
    std::optional<std::string> infoString(const std::string& key) const;
    std::optional<std::string> bundleIdentifier() const;

    // Resources/<name> when that file exists (exact name, no extension guessing).
    std::optional<std::filesystem::path> resourceNamed(const std::string& name) const;

    // The text for a key in Resources/<language>.lproj/<table>.strings, trying the
    // user's language, then "en", then "Base". Falls back to the given default.
    std::string localizedString(const std::string& key, const std::string& table,
                                const std::string& defaultValue = {}) const;

private:
    explicit Bundle(std::filesystem::path path) : path_(std::move(path)) {}
    std::filesystem::path path_;
};

} // namespace lmt

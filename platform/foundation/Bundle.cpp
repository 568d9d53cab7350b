/*
 * Resolves the folders of a bundle and reads its Info.plist and its strings tables from disk at
 * each query. Nothing is cached except the main bundle, which is worked out once from the
 * /proc/self/exe link. The info lookups chain executablePath and bundleIdentifier to infoString,
 * then infoDictionary, then PropertyList::readFile, so a missing plist, or one that is not a
 * dictionary, makes every info query return none.
 */
#include "platform/foundation/Bundle.h"

#include "platform/foundation/StringsFile.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <unistd.h>

namespace lmt {
namespace fs = std::filesystem;

std::optional<Bundle> Bundle::atPath(const fs::path& path) {
    std::error_code error;
    // The error_code overload turns a missing or unreadable path into false instead of an
    // exception.
    if (!fs::is_directory(path, error))
        return std::nullopt;
    return Bundle(path);
}

Bundle Bundle::containing(const fs::path& executable) {
    fs::path folder = executable.parent_path();
    // Example: /opt/X.app/Contents/MacOS/x has the folder .../Contents/MacOS, whose name is
    // "MacOS" and whose parent is "Contents", so the bundle is /opt/X.app. For /usr/bin/tool the
    // bundle is /usr/bin.
    if (folder.filename() == "MacOS" && folder.parent_path().filename() == "Contents")
        return Bundle(folder.parent_path().parent_path());
    return Bundle(folder);
}

const Bundle& Bundle::main() {
    // A function-local static is initialised once, even with concurrent first calls. If
    // read_symlink fails it returns an empty path, and the parent of an empty path is empty too.
    static const Bundle bundle = [] {
        std::error_code error;
        fs::path executable = fs::read_symlink("/proc/self/exe", error);
        return containing(executable);
    }();
    return bundle;
}

fs::path Bundle::contentsPath() const {
    return path_ / "Contents";
}
fs::path Bundle::resourcesPath() const {
    return contentsPath() / "Resources";
}
fs::path Bundle::sharedSupportPath() const {
    return contentsPath() / "SharedSupport";
}
fs::path Bundle::builtInPlugInsPath() const {
    return contentsPath() / "PlugIns";
}
fs::path Bundle::infoPlistPath() const {
    return contentsPath() / "Info.plist";
}

std::optional<fs::path> Bundle::executablePath() const {
    // Each call reads and parses Info.plist again.
    auto name = infoString("CFBundleExecutable");
    if (!name)
        return std::nullopt;
    return contentsPath() / "MacOS" / *name;
}

std::optional<PropertyList> Bundle::infoDictionary() const {
    auto list = PropertyList::readFile(infoPlistPath());
    if (!list || !list->isDictionary())
        return std::nullopt;
    return list;
}

std::optional<std::string> Bundle::infoString(const std::string& key) const {
    auto info = infoDictionary();
    if (!info)
        return std::nullopt;
    return info->string(key);
}

std::optional<std::string> Bundle::bundleIdentifier() const {
    return infoString("CFBundleIdentifier");
}

std::optional<fs::path> Bundle::resourceNamed(const std::string& name) const {
    // Refusing '/' keeps the lookup to files directly inside Resources. An empty name would name
    // the Resources folder itself.
    if (name.empty() || name.find('/') != std::string::npos)
        return std::nullopt;
    fs::path candidate = resourcesPath() / name;
    std::error_code error;
    if (!fs::is_regular_file(candidate, error))
        return std::nullopt;
    return candidate;
}

std::string Bundle::localizedString(const std::string& key, const std::string& table,
                                    const std::string& defaultValue) const {
    std::vector<std::string> languages;
    if (const char* lang = getenv("LANG"); lang && *lang) {
        std::string code(lang);
        // Example: LANG "de_DE.UTF-8" is cut at the first '_', '.' or '@' and gives "de". "C" and
        // "POSIX" name no language and are skipped.
        code = code.substr(0, code.find_first_of("_.@"));
        if (!code.empty() && code != "C" && code != "POSIX")
            languages.push_back(code);
    }
    // "en" and "Base" are always tried after the user's language. With LANG "en_US", "en" is
    // simply looked up twice.
    languages.push_back("en");
    languages.push_back("Base");
    for (const auto& language : languages) {
        fs::path file = resourcesPath() / (language + ".lproj") / (table + ".strings");
        std::ifstream in(file, std::ios::binary);
        // A missing table moves on to the next language instead of failing the lookup.
        if (!in)
            continue;
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        auto entries = StringsFile::parse(text);
        // A table that StringsFile cannot parse is skipped the same way.
        if (!entries)
            continue;
        // The first table that holds the key wins, so a key missing from the user's table falls
        // through to "en".
        if (auto found = entries->find(key); found != entries->end())
            return found->second;
    }
    return defaultValue;
}

} // namespace lmt

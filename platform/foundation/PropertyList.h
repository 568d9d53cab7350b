// A property list (XML or binary) held in memory, read and written with libplist.
//
// A PropertyList owns its root node. Dictionary accessors answer none when the
// key is missing or holds another type. Not thread-safe: one owner at a time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace lmt {

class PropertyList {
public:
    // An empty dictionary.
    PropertyList();
    ~PropertyList();
    PropertyList(const PropertyList& other);
    PropertyList& operator=(const PropertyList& other);
    PropertyList(PropertyList&& other) noexcept;
    PropertyList& operator=(PropertyList&& other) noexcept;

    // Parses XML or binary bytes; none when they are not a property list.
    static std::optional<PropertyList> parse(const std::vector<uint8_t>& bytes);
    // Reads a file; none when it is missing, unreadable or not a property list.
    static std::optional<PropertyList> readFile(const std::filesystem::path& path);

    bool isDictionary() const;

    std::optional<std::string> string(const std::string& key) const;
    std::optional<std::vector<uint8_t>> data(const std::string& key) const;
    std::optional<bool> boolean(const std::string& key) const;
    std::optional<int64_t> integer(const std::string& key) const;
    // A copy of a nested dictionary.
    std::optional<PropertyList> dictionary(const std::string& key) const;
    bool contains(const std::string& key) const;
    std::vector<std::string> keys() const;

    void setString(const std::string& key, const std::string& value);
    void setData(const std::string& key, const std::vector<uint8_t>& value);
    void setBoolean(const std::string& key, bool value);
    void setInteger(const std::string& key, int64_t value);
    // Stores a copy of a dictionary under the key.
    void setDictionary(const std::string& key, const PropertyList& value);
    void remove(const std::string& key);

    std::vector<uint8_t> toXml() const;
    std::vector<uint8_t> toBinary() const;

    // Writes XML to an unnamed file in the target's folder, names it
    // "<target>.XXXXXX" once it is complete and renames it over the target, so a
    // crash leaves either the old file or the new one, and a temporary only if
    // it comes in the instant between naming and renaming (where unnamed files
    // are not supported, the temporary has its name from the start). Creates the
    // parent folders. False when any step fails.
    bool writeFileAtomically(const std::filesystem::path& path) const;
    // Whether candidate is named like a temporary of writeFileAtomically(path).
    static bool isTemporaryOf(const std::filesystem::path& candidate,
                              const std::filesystem::path& path);

private:
    explicit PropertyList(void* node);
    void* node_;
};

} // namespace lmt

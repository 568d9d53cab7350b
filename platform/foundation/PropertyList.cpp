/*
 * Wraps a libplist node tree owned through node_, freed in the destructor and deep-copied on copy.
 * Getters go through item, which answers null unless the root is a dictionary and the key holds
 * the wanted type; setters go through setItem, which replaces the key's value. Files are read
 * whole and parsed as binary or XML; writes serialize to XML and publish through a temporary name
 * and a rename over the target, and isTemporaryOf recognizes those temporaries by their suffix
 * length.
 */
#include "platform/foundation/PropertyList.h"

#include "platform/foundation/FileManager.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <plist/plist.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace lmt {
namespace {

plist_t asNode(void* node) {
    return static_cast<plist_t>(node);
}

plist_t item(void* node, const std::string& key, plist_type type) {
    if (plist_get_node_type(asNode(node)) != PLIST_DICT)
        return nullptr;
    plist_t value = plist_dict_get_item(asNode(node), key.c_str());
    if (!value || plist_get_node_type(value) != type)
        return nullptr;
    return value;
}

// When the root is not a dictionary the new node is freed here, since nothing else takes it.
void setItem(void* node, const std::string& key, plist_t value) {
    if (plist_get_node_type(asNode(node)) != PLIST_DICT) {
        plist_free(value);
        return;
    }
    plist_dict_set_item(asNode(node), key.c_str(), value);
}

constexpr size_t temporarySuffixLength = 6;

// Six letters or digits, as mkstemp makes them.
std::string randomSuffix() {
    static constexpr char letters[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    thread_local std::mt19937 generator{std::random_device{}()};
    // The upper bound leaves out the string's terminating NUL, so picks range over the 62 letters
    // and digits.
    std::uniform_int_distribution<size_t> pick(0, sizeof(letters) - 2);
    std::string suffix;
    for (size_t i = 0; i < temporarySuffixLength; ++i)
        suffix += letters[pick(generator)];
    return suffix;
}

} // namespace

PropertyList::PropertyList() : node_(plist_new_dict()) {}

// Takes ownership of a node libplist allocated; parse and dictionary hand over fresh nodes.
PropertyList::PropertyList(void* node) : node_(node) {}

PropertyList::~PropertyList() {
    if (node_)
        plist_free(asNode(node_));
}

PropertyList::PropertyList(const PropertyList& other) : node_(plist_copy(asNode(other.node_))) {}

PropertyList& PropertyList::operator=(const PropertyList& other) {
    if (this != &other) {
        // The local copy takes the old node after the swap and frees it when it goes out of scope.
        PropertyList copy(other);
        std::swap(node_, copy.node_);
    }
    return *this;
}

PropertyList::PropertyList(PropertyList&& other) noexcept : node_(other.node_) {
    // The source is given a new empty dictionary so it stays a valid object and every accessor
    // keeps a node to work on.
    other.node_ = plist_new_dict();
}

PropertyList& PropertyList::operator=(PropertyList&& other) noexcept {
    // After the swap the source holds this object's old node and frees it when destroyed.
    std::swap(node_, other.node_);
    return *this;
}

std::optional<PropertyList> PropertyList::parse(const std::vector<uint8_t>& bytes) {
    // libplist takes a 32-bit length, so larger inputs are refused rather than truncated.
    if (bytes.empty() || bytes.size() > UINT32_MAX)
        return std::nullopt;
    plist_t root = nullptr;
    const char* text = reinterpret_cast<const char*>(bytes.data());
    auto length = static_cast<uint32_t>(bytes.size());
    if (plist_is_binary(text, length))
        plist_from_bin(text, length, &root);
    else
        plist_from_xml(text, length, &root);
    if (!root)
        return std::nullopt;
    return PropertyList(root);
}

std::optional<PropertyList> PropertyList::readFile(const std::filesystem::path& path) {
    auto bytes = FileManager::contents(path);
    if (!bytes)
        return std::nullopt;
    return parse(*bytes);
}

bool PropertyList::isDictionary() const {
    return plist_get_node_type(asNode(node_)) == PLIST_DICT;
}

std::optional<std::string> PropertyList::string(const std::string& key) const {
    plist_t value = item(node_, key, PLIST_STRING);
    if (!value)
        return std::nullopt;
    char* text = nullptr;
    plist_get_string_val(value, &text);
    // A string node with no text answers an empty string, not none.
    if (!text)
        return std::string();
    std::string result(text);
    free(text);
    return result;
}

std::optional<std::vector<uint8_t>> PropertyList::data(const std::string& key) const {
    plist_t value = item(node_, key, PLIST_DATA);
    if (!value)
        return std::nullopt;
    char* bytes = nullptr;
    uint64_t length = 0;
    plist_get_data_val(value, &bytes, &length);
    std::vector<uint8_t> result;
    if (bytes) {
        result.assign(reinterpret_cast<uint8_t*>(bytes),
                      reinterpret_cast<uint8_t*>(bytes) + length);
        free(bytes);
    }
    return result;
}

std::optional<bool> PropertyList::boolean(const std::string& key) const {
    plist_t value = item(node_, key, PLIST_BOOLEAN);
    if (!value)
        return std::nullopt;
    uint8_t flag = 0;
    plist_get_bool_val(value, &flag);
    return flag != 0;
}

std::optional<int64_t> PropertyList::integer(const std::string& key) const {
    plist_t value = item(node_, key, PLIST_UINT);
    if (!value)
        return std::nullopt;
    uint64_t number = 0;
    plist_get_uint_val(value, &number);
    // Integers are stored unsigned and this cast undoes setInteger's: setInteger(-1) stores
    // 18446744073709551615, which reads back as -1.
    return static_cast<int64_t>(number);
}

std::optional<PropertyList> PropertyList::dictionary(const std::string& key) const {
    plist_t value = item(node_, key, PLIST_DICT);
    if (!value)
        return std::nullopt;
    // Copied so the returned list owns its own node and the nested dictionary stays owned by this
    // one.
    return PropertyList(plist_copy(value));
}

bool PropertyList::contains(const std::string& key) const {
    return isDictionary() && plist_dict_get_item(asNode(node_), key.c_str()) != nullptr;
}

std::vector<std::string> PropertyList::keys() const {
    std::vector<std::string> result;
    if (!isDictionary())
        return result;
    plist_dict_iter iter = nullptr;
    plist_dict_new_iter(asNode(node_), &iter);
    for (;;) {
        char* key = nullptr;
        plist_t value = nullptr;
        plist_dict_next_item(asNode(node_), iter, &key, &value);
        // libplist signals the end of the iteration with a null key.
        if (!key)
            break;
        result.emplace_back(key);
        free(key);
    }
    free(iter);
    return result;
}

void PropertyList::setString(const std::string& key, const std::string& value) {
    setItem(node_, key, plist_new_string(value.c_str()));
}

void PropertyList::setData(const std::string& key, const std::vector<uint8_t>& value) {
    setItem(node_, key, plist_new_data(reinterpret_cast<const char*>(value.data()), value.size()));
}

void PropertyList::setBoolean(const std::string& key, bool value) {
    setItem(node_, key, plist_new_bool(value ? 1 : 0));
}

void PropertyList::setInteger(const std::string& key, int64_t value) {
    setItem(node_, key, plist_new_uint(static_cast<uint64_t>(value)));
}

void PropertyList::setDictionary(const std::string& key, const PropertyList& value) {
    setItem(node_, key, plist_copy(asNode(value.node_)));
}

void PropertyList::remove(const std::string& key) {
    // Removes only when the key exists, which also checks that the root is a dictionary.
    if (contains(key))
        plist_dict_remove_item(asNode(node_), key.c_str());
}

std::vector<uint8_t> PropertyList::toXml() const {
    char* text = nullptr;
    uint32_t length = 0;
    plist_to_xml(asNode(node_), &text, &length);
    std::vector<uint8_t> result(text, text + length);
    plist_to_xml_free(text);
    return result;
}

std::vector<uint8_t> PropertyList::toBinary() const {
    char* bytes = nullptr;
    uint32_t length = 0;
    plist_to_bin(asNode(node_), &bytes, &length);
    std::vector<uint8_t> result(bytes, bytes + length);
    plist_to_bin_free(bytes);
    return result;
}

bool PropertyList::writeFileAtomically(const std::filesystem::path& path) const {
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    // The bytes go into a file without a name first, so a process killed while
    // writing leaves nothing behind; only the finished file gets a temporary
    // name, for the moment it takes to rename it over the target.
    bool named = false;
    std::string temporary;
    // Opening the unnamed file in the target's own folder keeps it on the target's file system, so
    // the later link and rename stay within one.
    int fd = open(path.parent_path().c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
    if (fd < 0) { // a file system without unnamed files
        temporary = path.string() + ".XXXXXX";
        // mkstemp replaces the six X's in place and creates the file with owner-only permissions,
        // hence the fchmod below.
        fd = mkstemp(temporary.data());
        named = true;
    }
    if (fd < 0)
        return false;
    std::vector<uint8_t> bytes = toXml();
    size_t written = 0;
    while (written < bytes.size()) {
        ssize_t count = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (count <= 0)
            break;
        written += static_cast<size_t>(count);
    }
    bool ok = written == bytes.size() && fchmod(fd, 0644) == 0 && fsync(fd) == 0;
    if (ok && !named) {
        // linkat with AT_SYMLINK_FOLLOW through the descriptor's /proc link gives the unnamed file
        // a name; a suffix already taken (EEXIST) is retried up to 100 times, and any other error
        // stops.
        std::string self = "/proc/self/fd/" + std::to_string(fd);
        for (int attempt = 0; attempt < 100 && !named; ++attempt) {
            temporary = path.string() + "." + randomSuffix();
            named =
                linkat(AT_FDCWD, self.c_str(), AT_FDCWD, temporary.c_str(), AT_SYMLINK_FOLLOW) == 0;
            if (!named && errno != EEXIST)
                break;
        }
        ok = named;
    }
    // The descriptor is closed on every path, and a failed close also fails the write.
    ok = (close(fd) == 0) && ok;
    // rename replaces the target in one step; on any failure the named temporary is removed so
    // only the old file remains.
    if (!ok || rename(temporary.c_str(), path.c_str()) != 0) {
        if (named)
            unlink(temporary.c_str());
        return false;
    }
    return true;
}

bool PropertyList::isTemporaryOf(const std::filesystem::path& candidate,
                                 const std::filesystem::path& path) {
    std::string name = candidate.filename().string();
    std::string prefix = path.filename().string() + ".";
    // For path "/p/Info.plist", "/p/Info.plist.a1B2c3" matches while "/p/Info.plist.bak" does not,
    // as its suffix has three characters, not six.
    return candidate.parent_path() == path.parent_path() && name.starts_with(prefix) &&
           name.size() == prefix.size() + temporarySuffixLength;
}

} // namespace lmt

// The text form of a file URL, as the platform writes it: "file://" and the
// absolute path, percent-encoded, with a trailing "/" for a folder
// ("/Users/u/My App.app" as a folder is "file:///Users/u/My%20App.app/").
//
// Pure function; any thread may call it.
#pragma once

#include <filesystem>
#include <string>

namespace lmt {

class FileURL {
public:
    // `path` is made absolute first. Bytes other than letters, digits, "/" and
    // -._~!$&'()*+,;=:@ are written as %XX (upper-case hex).
    static std::string string(const std::filesystem::path& path, bool isDirectory);
};

} // namespace lmt

// A fresh folder under the system's temporary folder (mkdtemp), removed with
// everything in it when the object goes away. Links inside are removed, never
// followed. Owned by the test that creates it; not shared between threads.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

namespace lmt::test {

class TemporaryFolder {
public:
    // prefix names the folder (<tmp>/<prefix>-XXXXXX) so a leftover shows who made it.
    explicit TemporaryFolder(const std::string& prefix = "lmt-test") {
        std::string pattern =
            (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
        if (mkdtemp(pattern.data()))
            path_ = pattern;
    }
    ~TemporaryFolder() {
        std::error_code error;
        if (!path_.empty())
            std::filesystem::remove_all(path_, error);
    }
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    // Empty when the folder could not be made.
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& name) const {
        return path_ / name;
    }

private:
    std::filesystem::path path_;
};

} // namespace lmt::test

/*
 * Opens the Security library for each call, looks up the two translocation functions by name, and
 * answers the original path only when the URL is translocated; any missing piece gives none.
 */
#include "installer/Translocation.h"

#include <cstdlib>
#include <dlfcn.h>
#include <memory>

namespace lmt {
namespace {

struct LibraryCloser {
    void operator()(void* handle) const { dlclose(handle); }
};
struct MemoryFreer {
    void operator()(char* memory) const { std::free(memory); }
};

} // namespace

std::optional<std::filesystem::path>
Translocation::untranslocatedURLForURL(const std::filesystem::path& url, const char* libraryPath) {
    // From here on the handle is closed however the call ends.
    std::unique_ptr<void, LibraryCloser> library(dlopen(libraryPath, RTLD_LAZY));
    if (!library)
        return std::nullopt;
    auto isTranslocated =
        reinterpret_cast<IsTranslocatedURLFunction>(dlsym(library.get(), isTranslocatedSymbol));
    auto createOriginalPath = reinterpret_cast<CreateOriginalPathForURLFunction>(
        dlsym(library.get(), createOriginalPathSymbol));
    if (isTranslocated == nullptr || createOriginalPath == nullptr)
        return std::nullopt;

    bool translocated = false;
    // A failed query and an untranslocated URL both give none, so callers keep the path they had.
    if (!isTranslocated(url.c_str(), &translocated, nullptr) || !translocated)
        return std::nullopt;
    // The returned buffer is released with free once copied into the path, on every way out.
    std::unique_ptr<char, MemoryFreer> original(createOriginalPath(url.c_str(), nullptr));
    if (!original)
        return std::nullopt;
    return std::filesystem::path(original.get());
}

} // namespace lmt

// The real location of an application the platform runs from a translocated
// (temporary, read-only) mirror.
//
// The two functions that answer this belong to the platform's Security library
// and are not linked: each call opens the library, looks them up by name, asks,
// and closes the library again on every way out, an exception included. Where the
// library or either function is missing (on Linux the library's path does not
// exist) the answer is none, so callers keep the location they had.
//
// No state; any thread may call it.
#pragma once

#include <filesystem>
#include <optional>

extern "C" {
// The platform functions' shapes, with a URL given as a NUL-terminated file-system
// path and the error out-parameter an opaque type callers never receive.
struct TranslocationError;
// Whether the URL is translocated, in *isTranslocated; false when it could not tell.
using IsTranslocatedURLFunction = bool (*)(const char* url, bool* isTranslocated,
                                           TranslocationError** error);
// The original path of a translocated URL, malloc'd for the caller to free; or null.
using CreateOriginalPathForURLFunction = char* (*)(const char* url, TranslocationError** error);
}

namespace lmt {

class Translocation {
public:
    static constexpr const char* securityLibraryPath =
        "/System/Library/Frameworks/Security.framework/Security";
    static constexpr const char* isTranslocatedSymbol = "SecTranslocateIsTranslocatedURL";
    static constexpr const char* createOriginalPathSymbol =
        "SecTranslocateCreateOriginalPathForURL";

    // The real location when the URL is translocated; none otherwise, and on every
    // failure. libraryPath is where the two functions are looked for (tests give
    // their own library).
    static std::optional<std::filesystem::path>
    untranslocatedURLForURL(const std::filesystem::path& url,
                            const char* libraryPath = securityLibraryPath);
};

} // namespace lmt

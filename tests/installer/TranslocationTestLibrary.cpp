// A stand-in for the platform's translocation functions, loaded by the tests with
// dlopen:
//   - a path containing "/AppTranslocation/" is translocated; its original is
//     $TRANSLOCATION_TEST_ORIGINAL_FOLDER/<last component> (none when unset);
//   - a path containing "/unanswerable/" cannot be answered (false, with the
//     answer set to true so that only the result says so);
//   - a path containing "/throw/" throws through the caller.
// Built once more without the original-path function (WITHOUT_ORIGINAL_PATH).
// Each load and unload is reported to translocationTestLibraryLoaded(+1/-1)
// when the loading program exports it.
#include "installer/Translocation.h"

#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <stdexcept>

namespace {

void report(int change) {
    auto hook =
        reinterpret_cast<void (*)(int)>(dlsym(RTLD_DEFAULT, "translocationTestLibraryLoaded"));
    if (hook != nullptr)
        hook(change);
}

__attribute__((constructor)) void loaded() {
    report(+1);
}
__attribute__((destructor)) void unloaded() {
    report(-1);
}

} // namespace

extern "C" __attribute__((visibility("default"))) bool
SecTranslocateIsTranslocatedURL(const char* url, bool* isTranslocated, TranslocationError**) {
    if (std::strstr(url, "/throw/") != nullptr)
        throw std::runtime_error("translocation query failed");
    if (std::strstr(url, "/unanswerable/") != nullptr) {
        *isTranslocated = true;
        return false;
    }
    *isTranslocated = std::strstr(url, "/AppTranslocation/") != nullptr;
    return true;
}

#ifndef WITHOUT_ORIGINAL_PATH
extern "C" __attribute__((visibility("default"))) char*
SecTranslocateCreateOriginalPathForURL(const char* url, TranslocationError**) {
    const char* folder = std::getenv("TRANSLOCATION_TEST_ORIGINAL_FOLDER");
    if (folder == nullptr)
        return nullptr;
    const char* name = std::strrchr(url, '/');
    name = name != nullptr ? name + 1 : url;
    char* original = static_cast<char*>(std::malloc(std::strlen(folder) + std::strlen(name) + 2));
    std::strcpy(original, folder);
    std::strcat(original, "/");
    std::strcat(original, name);
    return original;
}
#endif

/*
 * Checks that Translocation::untranslocatedURLForURL loads a translocation library from a given
 * path, asks it whether a URL is translocated and for its original path, and unloads it again
 * whatever the outcome. The test library's constructor and destructor call the exported hook
 * below, so the counters record how many copies are loaded and how many loads happened. SetUp
 * resets both counters and sets the folder the library uses to build original paths.
 */
#include "installer/Translocation.h"

#include <cstdlib>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdexcept>

namespace {
// Net number of loaded copies: +1 per load, -1 per unload, so it is 0 once every load is undone.
int loadedCopies = 0;
// Counts loads only and is never decremented.
int loads = 0;
} // namespace

// Called by the test library as it is loaded (+1) and unloaded (-1).
extern "C" void translocationTestLibraryLoaded(int change) {
    // C linkage keeps the name unmangled, so the test library can find this hook with dlsym.
    loadedCopies += change;
    if (change > 0)
        ++loads;
}

namespace lmt {
namespace {

constexpr const char* translocated =
    "/private/var/folders/xy/T/AppTranslocation/5E1F0B4C/d/Host.app";

class TranslocationTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("TRANSLOCATION_TEST_ORIGINAL_FOLDER", "/Users/u/Downloads", 1);
        loadedCopies = 0;
        loads = 0;
    }
    void TearDown() override { unsetenv("TRANSLOCATION_TEST_ORIGINAL_FOLDER"); }

    // After every call the library must be unloaded again: nothing holds it.
    static void expectClosed(const char* library) {
        EXPECT_EQ(loadedCopies, 0);
        // RTLD_NOLOAD only returns a handle when the library is already resident and never loads
        // it, so a non-null result means something still holds it.
        void* handle = dlopen(library, RTLD_LAZY | RTLD_NOLOAD);
        EXPECT_EQ(handle, nullptr) << library << " is still loaded";
        // Closing drops the reference that this check itself just added.
        if (handle != nullptr)
            dlclose(handle);
    }
};

TEST_F(TranslocationTest, TranslocatedURLGivesTheRealLocationOfTheSameBundle) {
    auto original = Translocation::untranslocatedURLForURL(translocated, TRANSLOCATION_LIBRARY);
    ASSERT_TRUE(original.has_value());
    // The library joins the folder, a slash and the last component: "/Users/u/Downloads" + "/" +
    // "Host.app".
    EXPECT_EQ(*original, "/Users/u/Downloads/Host.app");
    EXPECT_EQ(original->filename(), std::filesystem::path(translocated).filename());
    EXPECT_EQ(loads, 1);
    expectClosed(TRANSLOCATION_LIBRARY);
}

TEST_F(TranslocationTest, EveryOtherAnswerIsNoneAndTheLibraryIsClosed) {
    struct Case {
        const char* name;
        const char* url;
        const char* library;
    };
    // The "/unanswerable/" query returns false while setting the flag to true, so only its return
    // value can reject it; the third library has no original-path symbol at all.
    const Case cases[] = {
        {"not translocated", "/Users/u/Downloads/Host.app", TRANSLOCATION_LIBRARY},
        {"query fails", "/unanswerable/AppTranslocation/A/d/Host.app", TRANSLOCATION_LIBRARY},
        {"original function missing", translocated, TRANSLOCATION_LIBRARY_WITHOUT_ORIGINAL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        loads = 0;
        EXPECT_EQ(Translocation::untranslocatedURLForURL(c.url, c.library), std::nullopt);
        EXPECT_EQ(loads, 1);
        expectClosed(c.library);
    }
    SCOPED_TRACE("no original path");
    // With the variable unset, the original-path function returns null, which must also give none.
    unsetenv("TRANSLOCATION_TEST_ORIGINAL_FOLDER");
    EXPECT_EQ(Translocation::untranslocatedURLForURL(translocated, TRANSLOCATION_LIBRARY),
              std::nullopt);
    expectClosed(TRANSLOCATION_LIBRARY);
}

TEST_F(TranslocationTest, ExceptionFromTheLibraryPassesThroughAndTheLibraryIsClosed) {
    // The "/throw/" query throws, and the exception must unwind through the caller while the
    // library is still unloaded.
    EXPECT_THROW(Translocation::untranslocatedURLForURL("/throw/AppTranslocation/A/d/Host.app",
                                                        TRANSLOCATION_LIBRARY),
                 std::runtime_error);
    EXPECT_EQ(loads, 1);
    expectClosed(TRANSLOCATION_LIBRARY);
}

TEST_F(TranslocationTest, WithoutTheSecurityLibraryEveryURLGivesNone) {
    EXPECT_EQ(Translocation::untranslocatedURLForURL(translocated), std::nullopt);
    EXPECT_EQ(Translocation::untranslocatedURLForURL("/nonexistent/Security", "/nonexistent"),
              std::nullopt);
    // Neither the default library nor a nonexistent path ever loaded the test library.
    EXPECT_EQ(loads, 0);
}

} // namespace
} // namespace lmt

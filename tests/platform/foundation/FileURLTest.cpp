/*
 * Checks FileURL::string: characters a file URL cannot carry literally are percent-encoded in
 * uppercase hex, with UTF-8 encoded byte by byte, while many punctuation marks pass through
 * unchanged. A directory gets exactly one trailing slash, and a relative path is made absolute.
 */
#include "platform/foundation/FileURL.h"

#include <gtest/gtest.h>

namespace lmt {
namespace {

TEST(FileURLTest, PathsAreEncodedAsTheirURLTextForm) {
    const struct {
        const char* path;
        bool isDirectory;
        const char* url;
    } cases[] = {
        {"/Users/u/Downloads/Host.app", true, "file:///Users/u/Downloads/Host.app/"},
        {"/Users/u/Downloads/Host.app/", true, "file:///Users/u/Downloads/Host.app/"},
        {"/tmp/Lumetra Skellar Uninstaller.app", true,
         "file:///tmp/Lumetra%20Skellar%20Uninstaller.app/"},
        {"/a/b&c=d;e,f(1)@x:y~z", false, "file:///a/b&c=d;e,f(1)@x:y~z"},
        {"/a/50%#?\"<>", false, "file:///a/50%25%23%3F%22%3C%3E"},
        {"/Caf\xc3\xa9", false, "file:///Caf%C3%A9"},
        {"/", true, "file:///"},
    };
    for (const auto& testCase : cases)
        EXPECT_EQ(FileURL::string(testCase.path, testCase.isDirectory), testCase.url);
}

// The absolute folder depends on the working directory, so only the prefix and the last 9
// characters, "/relative", are checked.
TEST(FileURLTest, RelativePathsAreMadeAbsolute) {
    std::string url = FileURL::string("relative", false);
    EXPECT_EQ(url.rfind("file:///", 0), 0u);
    EXPECT_EQ(url.substr(url.size() - 9), "/relative");
}

} // namespace
} // namespace lmt

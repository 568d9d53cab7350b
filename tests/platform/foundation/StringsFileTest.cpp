/*
 * Tests StringsFile::parse. It turns text made of "key" = "value"; entries, with block and line
 * comments and backslash escapes, into a table. Malformed text gives an empty result.
 */
#include "platform/foundation/StringsFile.h"

#include <gtest/gtest.h>

namespace lmt {
namespace {

TEST(StringsFileTest, ParsesEntriesCommentsAndEscapes) {
    auto table = StringsFile::parse(R"(/* Title of the window */
"title" = "Uninstall \"Lumetra\"";
// A line comment
"multi" = "one\ntwo";
"unicode" = "caf\U00E9";
)");
    ASSERT_TRUE(table);
    EXPECT_EQ(table->at("title"), "Uninstall \"Lumetra\"");
    EXPECT_EQ(table->at("multi"), "one\ntwo");
    // The \U escape is read as a code point and stored as UTF-8, so U+00E9 becomes the two bytes
    // C3 A9.
    EXPECT_EQ(table->at("unicode"), "caf\xc3\xa9");
}

TEST(StringsFileTest, RejectsMalformedText) {
    // These are, in order, a missing semicolon, an unclosed string, a missing equals sign and an
    // unclosed comment.
    for (const char* text : {R"("a" = "b")", R"("a" = "b;)", R"("a" "b";)", "/* open"}) {
        EXPECT_FALSE(StringsFile::parse(text)) << text;
    }
}

} // namespace
} // namespace lmt

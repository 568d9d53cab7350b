/*
 * Tests PropertyList, a string-keyed dictionary of typed values (strings, data, booleans, integers
 * and nested dictionaries). It can be encoded as XML or binary, parsed back, and read from or
 * written to a file. The typed getters return an empty optional for a missing key or for a value
 * of another type. writeFileAtomically creates the target's folder as needed and replaces the
 * target.
 */
#include "platform/foundation/PropertyList.h"
#include "tests/support/TemporaryFolder.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <thread>

namespace lmt {
namespace {
namespace fs = std::filesystem;

using test::TemporaryFolder;

TEST(PropertyListTest, ValuesSurviveXmlAndBinaryRoundTrips) {
    PropertyList list;
    // Includes zero and 255 bytes to show that data is carried byte for byte in both encodings.
    std::vector<uint8_t> bytes{0, 1, 2, 255, 0, 7};
    list.setString("name", "Lumetra Skellar");
    list.setData("blob", bytes);
    list.setBoolean("flag", true);
    list.setInteger("version", 398);
    // Both encodings are read back through the same parse call, which detects the format itself.
    for (const auto& encoded : {list.toXml(), list.toBinary()}) {
        auto parsed = PropertyList::parse(encoded);
        ASSERT_TRUE(parsed);
        EXPECT_EQ(parsed->string("name"), "Lumetra Skellar");
        EXPECT_EQ(parsed->data("blob"), bytes);
        EXPECT_EQ(parsed->boolean("flag"), true);
        EXPECT_EQ(parsed->integer("version"), 398);
    }
}

TEST(PropertyListTest, WrongTypeOrMissingKeyIsNone) {
    PropertyList list;
    list.setInteger("number", 1);
    EXPECT_FALSE(list.string("number"));
    EXPECT_FALSE(list.data("missing"));
    list.remove("number");
    EXPECT_FALSE(list.contains("number"));
}

TEST(PropertyListTest, NestedDictionariesAreCopiedInAndOut) {
    PropertyList inner;
    inner.setInteger("pid", 42);
    PropertyList outer;
    outer.setDictionary("lumetra.example", inner);
    inner.setInteger("pid", 7); // the stored copy does not follow
    auto parsed = PropertyList::parse(outer.toBinary());
    ASSERT_TRUE(parsed);
    // The returned dictionary is the copy taken when it was stored, so it holds 42, not the later
    // 7.
    auto read = parsed->dictionary("lumetra.example");
    ASSERT_TRUE(read);
    EXPECT_EQ(read->integer("pid"), 42);
    EXPECT_FALSE(parsed->string("lumetra.example"));
    EXPECT_FALSE(read->dictionary("pid"));
}

TEST(PropertyListTest, GarbageIsNotAPropertyList) {
    // Empty input, four bytes of plain text and a missing file all give an empty result rather
    // than a list.
    EXPECT_FALSE(PropertyList::parse({}));
    EXPECT_FALSE(PropertyList::parse({'n', 'o', 'p', 'e'}));
    EXPECT_FALSE(PropertyList::readFile("/nonexistent/file.plist"));
}

TEST(PropertyListTest, AtomicWriteReplacesTheFileAndLeavesNoTemporaries) {
    TemporaryFolder folder;
    fs::path target = folder.path() / "Preferences" / "lumetra.test.plist";
    PropertyList first;
    first.setString("key", "old");
    ASSERT_TRUE(first.writeFileAtomically(target));
    PropertyList second;
    second.setString("key", "new");
    ASSERT_TRUE(second.writeFileAtomically(target));

    auto read = PropertyList::readFile(target);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->string("key"), "new");
    // Only the target is left in the folder, so neither write left a temporary file behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(target.parent_path()), {}), 1);
}

TEST(PropertyListTest, AtomicWriteFailsWhereTheFolderCannotBeMade) {
    TemporaryFolder folder;
    // A plain file named "file" sits where a folder would be needed, so the parent folder cannot
    // be created and the write returns false.
    std::ofstream(folder.path() / "file") << "x";
    PropertyList list;
    EXPECT_FALSE(list.writeFileAtomically(folder.path() / "file" / "inside.plist"));
}

} // namespace
} // namespace lmt

/*
 * Tests Uuid, a 16-byte value parsed from and printed as hyphenated hex text. It also covers
 * compile-time literals, ordering, equality and hashing by bytes, and random generation with
 * version 4 bits.
 */
#include "platform/foundation/Uuid.h"

#include <gtest/gtest.h>
#include <set>
#include <unordered_set>

namespace lmt {
namespace {

// literal is constexpr here, so the text is parsed at compile time.
constexpr Uuid device = Uuid::literal("799A8D30-4163-4835-BFA0-FF4E44C9F235");

TEST(UuidTest, TextRoundTripsInUpperCase) {
    // Lower-case input is accepted and printed back in upper case. Bytes follow text order, so the
    // first is E8 and the last F9.
    auto uuid = Uuid::fromString("e81c427e-1572-4a6d-9263-d1dbc7a991f9");
    ASSERT_TRUE(uuid);
    EXPECT_EQ(uuid->uuidString(), "E81C427E-1572-4A6D-9263-D1DBC7A991F9");
    EXPECT_EQ(uuid->bytes()[0], 0xE8);
    EXPECT_EQ(uuid->bytes()[15], 0xF9);
    EXPECT_EQ(Uuid::fromString(uuid->uuidString()), uuid);
    EXPECT_EQ(device.uuidString(), "799A8D30-4163-4835-BFA0-FF4E44C9F235");
}

TEST(UuidTest, MalformedTextIsRefused) {
    for (const char* text :
         {"", "799A8D30-4163-4835-BFA0-FF4E44C9F23", "799A8D30-4163-4835-BFA0-FF4E44C9F2355",
          "799A8D3004163-4835-BFA0-FF4E44C9F235", "799A8D30-4163-4835-BFA0-FF4E44C9F23G",
          "{799A8D30-4163-4835-BFA0-FF4E44C9F2}", "799A8D30-4163-4835-BFA0FFF4E44C9F235-"})
        EXPECT_FALSE(Uuid::fromString(text)) << text;
}

TEST(UuidTest, OrderEqualityAndHashFollowTheBytes) {
    Uuid low = Uuid::literal("00000000-0000-0000-0000-000000000001");
    Uuid high = Uuid::literal("10000000-0000-0000-0000-000000000000");
    // Comparison runs from the first byte, so a 1 in the first byte outranks a 1 in the last.
    EXPECT_LT(low, high);
    EXPECT_NE(low, high);
    // A default-constructed Uuid is all zero bytes.
    EXPECT_EQ(Uuid(), Uuid::literal("00000000-0000-0000-0000-000000000000"));
    // The duplicate of high collapses into one entry, so hashing and equality agree.
    std::unordered_set<Uuid> set{low, high, Uuid::literal("10000000-0000-0000-0000-000000000000")};
    EXPECT_EQ(set.size(), 2u);
}

TEST(UuidTest, RandomUuidsAreVersionFourAndDistinct) {
    std::set<Uuid> seen;
    for (int i = 0; i < 100; ++i) {
        Uuid uuid = Uuid::random();
        // The top four bits of byte 6 hold the version, 4, and the top two bits of byte 8 must be
        // 10.
        EXPECT_EQ(uuid.bytes()[6] >> 4, 4);
        EXPECT_EQ(uuid.bytes()[8] & 0xC0, 0x80);
        seen.insert(uuid);
    }
    EXPECT_EQ(seen.size(), 100u);
}

} // namespace
} // namespace lmt

/*
 * Checks PixelBuffer, BGRA pixel memory with padded rows. make allocates memory behind a file
 * descriptor that other mappings and processes can share. makeWrapping points at caller memory and
 * holds a shared owner so that memory stays alive.
 */
#include "platform/media/PixelBuffer.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace lmt {
namespace {

// In these cases rows round up to a multiple of 64 bytes: 17 pixels take 68 bytes, stored as 128,
// and 1281 take 5124, stored as 5184. The descriptor's file size equals dataSize.
TEST(PixelBufferTest, RowsArePaddedToTheAlignment) {
    struct Case {
        VideoDimensions size;
        size_t bytesPerRow;
    } cases[] = {
        {{1, 1}, 64},        {{16, 3}, 64},     {{17, 2}, 128},
        {{1280, 720}, 5120}, {{1281, 4}, 5184}, {{1920, 1080}, 7680},
    };
    for (const auto& c : cases) {
        auto buffer = PixelBuffer::make(c.size);
        ASSERT_TRUE(buffer) << c.size.width << "x" << c.size.height;
        EXPECT_EQ(buffer->dimensions(), c.size);
        EXPECT_EQ(buffer->pixelFormat(), pixelFormatBGRA);
        EXPECT_EQ(buffer->bytesPerRow(), c.bytesPerRow);
        EXPECT_EQ(buffer->dataSize(), c.bytesPerRow * size_t(c.size.height));
        EXPECT_EQ(reinterpret_cast<uintptr_t>(buffer->base()) % PixelBuffer::rowAlignment, 0u);
        struct stat info {};
        ASSERT_EQ(fstat(buffer->descriptor(), &info), 0);
        EXPECT_EQ(size_t(info.st_size), buffer->dataSize());
    }
}

TEST(PixelBufferTest, RefusesSizesAndFormatsItCannotHold) {
    struct Case {
        VideoDimensions size;
        FourCharCode format;
    } cases[] = {
        {{0, 10}, pixelFormatBGRA},  {{10, 0}, pixelFormatBGRA},
        {{-4, 10}, pixelFormatBGRA}, {{10, 10}, fourCharCode("2vuy")},
        {{10, 10}, codecJPEG},       {{INT32_MAX, INT32_MAX}, pixelFormatBGRA},
    };
    // Zero or negative sides, the two non-BGRA codes and an INT32_MAX square size are all refused.
    for (const auto& c : cases)
        EXPECT_FALSE(PixelBuffer::make(c.size, c.format))
            << c.size.width << "x" << c.size.height << " " << fourCharCodeText(c.format);
}

TEST(PixelBufferTest, SecondMappingOfTheDescriptorSharesThePixels) {
    auto buffer = PixelBuffer::make({33, 7});
    ASSERT_TRUE(buffer);
    for (size_t i = 0; i < buffer->dataSize(); ++i)
        buffer->base()[i] = uint8_t(i * 7);

    // A second MAP_SHARED mapping of the descriptor sees the pattern, and its write in row 6 shows
    // through base.
    void* mapped = mmap(nullptr, buffer->dataSize(), PROT_READ | PROT_WRITE, MAP_SHARED,
                        buffer->descriptor(), 0);
    ASSERT_NE(mapped, MAP_FAILED);
    auto* other = static_cast<uint8_t*>(mapped);
    EXPECT_EQ(std::memcmp(other, buffer->base(), buffer->dataSize()), 0);
    other[buffer->bytesPerRow() * 6 + 5] = 0xAB;
    EXPECT_EQ(buffer->base()[buffer->bytesPerRow() * 6 + 5], 0xAB);
    munmap(mapped, buffer->dataSize());
}

TEST(PixelBufferTest, AnotherProcessSeesThePixelsThroughTheDescriptor) {
    auto buffer = PixelBuffer::make({64, 64});
    ASSERT_TRUE(buffer);
    std::memset(buffer->base(), 0x5A, buffer->dataSize());

    // The child reaches the memory the way a receiver of the descriptor would: by
    // opening it anew and mapping it, not through the parent's mapping.
    std::string path =
        "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(buffer->descriptor());
    // The child drops its inherited mapping and reopens the descriptor through /proc, so only a
    // fresh mapping can show the bytes. It exits 2 if it cannot map, 1 if 0x5A is missing, and 0
    // otherwise. _exit skips the framework's exit handlers.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        munmap(buffer->base(), buffer->dataSize());
        int fd = open(path.c_str(), O_RDWR);
        void* mapped =
            fd < 0 ? MAP_FAILED
                   : mmap(nullptr, buffer->dataSize(), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (mapped == MAP_FAILED)
            _exit(2);
        auto* pixels = static_cast<uint8_t*>(mapped);
        bool seen = pixels[0] == 0x5A && pixels[buffer->dataSize() - 1] == 0x5A;
        pixels[100] = 0xC3;
        _exit(seen ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(buffer->base()[100], 0xC3);
}

TEST(PixelBufferTest, MemoryCannotBeResizedUnderAMapping) {
    auto buffer = PixelBuffer::make({8, 8});
    ASSERT_TRUE(buffer);
    // Both shrinking to 0 and growing to twice dataSize fail, so the size a mapping relies on
    // holds.
    EXPECT_NE(ftruncate(buffer->descriptor(), 0), 0);
    EXPECT_NE(ftruncate(buffer->descriptor(), off_t(buffer->dataSize() * 2)), 0);
}

TEST(PixelBufferTest, AWrappingBufferReadsTheMemoryInPlaceAndKeepsItsOwnerAlive) {
    // The pixels start 8 bytes into a 152-byte vector, and three rows of 36 give dataSize 108. The
    // buffer alone keeps the vector alive until reset. There is no descriptor, hence -1, and
    // base[40] is row 1, byte 4.
    auto memory = std::make_shared<std::vector<uint8_t>>(4 * 36 + 8, uint8_t(0));
    std::weak_ptr<std::vector<uint8_t>> watch = memory;
    uint8_t* base = memory->data() + 8;
    auto buffer = PixelBuffer::makeWrapping({4, 3}, 36, base, memory);
    memory.reset();
    ASSERT_TRUE(buffer);
    EXPECT_FALSE(watch.expired()) << "the buffer must keep its owner";
    EXPECT_EQ(buffer->base(), base);
    EXPECT_EQ(buffer->bytesPerRow(), 36u);
    EXPECT_EQ(buffer->dataSize(), 108u);
    EXPECT_EQ(buffer->pixelFormat(), pixelFormatBGRA);
    EXPECT_EQ(buffer->descriptor(), -1);
    base[40] = 0x7E; // written by the memory's owner, seen through the buffer
    EXPECT_EQ(buffer->base()[40], 0x7E);
    buffer.reset();
    EXPECT_TRUE(watch.expired());
}

TEST(PixelBufferTest, WrappingRefusesShortRowsEmptySizesAndNoMemory) {
    uint8_t bytes[64] = {};
    // A stride of 15 is shorter than 4 pixels of 4 bytes. A null owner is accepted, as the last
    // case shows, but a null base is not.
    EXPECT_FALSE(PixelBuffer::makeWrapping({4, 2}, 15, bytes, nullptr));
    EXPECT_FALSE(PixelBuffer::makeWrapping({0, 2}, 16, bytes, nullptr));
    EXPECT_FALSE(PixelBuffer::makeWrapping({4, -1}, 16, bytes, nullptr));
    EXPECT_FALSE(PixelBuffer::makeWrapping({4, 2}, 16, nullptr, nullptr));
    EXPECT_TRUE(PixelBuffer::makeWrapping({4, 2}, 16, bytes, nullptr));
}

} // namespace
} // namespace lmt

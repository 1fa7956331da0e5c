// Tests: the byte buffers tapes and images live in, and where their large blocks come from.

#include "common/memory.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <sstream>
#include <vector>

namespace reel {
namespace {

// Sizes on both sides of the point where buffers move to their own huge-page mappings, and on
// both sides of a huge page: a buffer must keep its bytes while it grows and shrinks across
// them, and must be given back the way it was taken.
TEST(ByteBuffer, KeepsItsBytesAcrossEverySize) {
    const std::vector<std::size_t> sizes = {
        1,        65536,          (1u << 18) - 1, 1u << 18, (1u << 18) + 1, (1u << 21) - 1,
        1u << 21, (1u << 21) + 1, 3u << 21,       100};
    ByteBuffer buffer;
    for (const std::size_t size : sizes) {
        const std::size_t kept = std::min(buffer.size(), size);
        buffer.resize(size, 0xA5);
        buffer.shrink_to_fit();
        ASSERT_EQ(buffer.size(), size);
        for (std::size_t i = 0; i < kept; i += 4093) {
            ASSERT_EQ(buffer[i], static_cast<std::uint8_t>(i * 7)) << size << " at " << i;
        }
        for (std::size_t i = 0; i < size; ++i) {
            buffer[i] = static_cast<std::uint8_t>(i * 7);
        }
        ASSERT_EQ(buffer.back(), static_cast<std::uint8_t>((size - 1) * 7));
    }
}

TEST(ByteBuffer, ConvertsToAndFromPlainVectors) {
    const std::vector<std::uint8_t> plain = {1, 2, 3};
    const ByteBuffer buffer = plain;
    EXPECT_EQ(buffer, plain);
    EXPECT_EQ(static_cast<std::vector<std::uint8_t>>(buffer), plain);
    EXPECT_FALSE(buffer == std::vector<std::uint8_t>({1, 2}));
}

// Inserting and erasing in the middle, from contiguous and from single-pass sources, and
// growing past the capacity on the way.
TEST(ByteBuffer, InsertsAndErasesLikeAVector) {
    const std::vector<std::uint8_t> more(1000, 9);
    std::vector<std::uint8_t> model;
    model.reserve(2 * more.size()); // also spares GCC a false out-of-bounds warning
    model.assign({1, 2, 3});
    ByteBuffer buffer = model;
    buffer.insert(buffer.begin() + 1, more.begin(), more.end());
    model.insert(model.begin() + 1, more.begin(), more.end());
    std::istringstream text("xyz");
    buffer.insert(buffer.begin() + 2, std::istreambuf_iterator<char>(text),
                  std::istreambuf_iterator<char>());
    model.insert(model.begin() + 2, {'x', 'y', 'z'});
    buffer.insert(buffer.end(), 3, 7);
    model.insert(model.end(), 3, 7);
    EXPECT_EQ(buffer, model);
    buffer.erase(buffer.begin() + 1, buffer.begin() + 500);
    model.erase(model.begin() + 1, model.begin() + 500);
    buffer.push_back(4);
    model.push_back(4);
    EXPECT_EQ(buffer, model);
    ByteBuffer copy = buffer;
    const ByteBuffer& same = copy;
    copy = same; // a self-assignment keeps the bytes
    EXPECT_EQ(copy, model);
    ByteBuffer moved = std::move(copy);
    EXPECT_EQ(moved, model);
    EXPECT_TRUE(copy.empty());
}

// Blocks go back to the source that gave them, so a source comes before the first buffer or is
// refused, leaving the blocks where they came from.
TEST(LargeBlockSource, ComesBeforeTheFirstBufferOrNotAtAll) {
    const ByteBuffer first(1u << 20, 1);
    static int taken = 0;
    static constexpr LargeBlockSource counting{
        0,
        [](std::size_t bytes) {
            ++taken;
            return ::operator new(bytes);
        },
        [](void* block, std::size_t) noexcept { ::operator delete(block); }};
    EXPECT_FALSE(use_large_block_source(counting));
    const ByteBuffer second(1u << 20, 2);
    EXPECT_EQ(taken, 0);
    EXPECT_EQ(second[(1u << 20) - 1], 2);
}

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
// A sanitizer build's tests keep released blocks for reuse and get blocks larger than asked for:
// the sanitizer must still report a write past the end or after the release.
TEST(ByteBufferDeathTest, SanitizerSeesPastTheEndAndAfterRelease) {
    const std::size_t size = 300000; // in a block of 512 KiB
    EXPECT_DEATH(
        {
            ByteBuffer buffer(size);
            volatile std::uint8_t* bytes = buffer.data();
            bytes[size] = 1;
        },
        "use-after-poison");
    EXPECT_DEATH(
        {
            volatile std::uint8_t* bytes = nullptr;
            {
                ByteBuffer buffer(size);
                bytes = buffer.data();
            }
            bytes[0] = 1;
        },
        "use-after-poison");
}
#endif
#endif

} // namespace
} // namespace reel

// Tests: how the converters store files into an MB-02 image.

#include "common/names.hpp"
#include "mb02/store.hpp"
#include "tape/tape.hpp"
#include "testing/convert_blocks.hpp"

#include <gtest/gtest.h>

#include <random>
#include <sstream>

namespace reel::mb02 {
namespace {

// The first 32 values of rand() after srand(seed), as the C library of the systems the disk
// images came from draws them: fixed here, since the host's own rand() may be another generator.
TEST(Store, DiskIdIsWhatTheCLibraryGeneratorGives) {
    const struct {
        std::uint32_t seed;
        const char* hex;
    } cases[] = {
        {0, "67c6697351ff4aec29cdbaabf2fbe3467cc254f81be8e78d765a2e63339fc99a"},
        {1, "67c6697351ff4aec29cdbaabf2fbe3467cc254f81be8e78d765a2e63339fc99a"},
        {42, "466431296486ed9cd71fc207254820a2c4a85aeb0b2041494f8bf1f8cd30f113"},
        {1700000000, "270a8e14fc3f030c2e49f60c024aa289de4fccf012b91472e3b10e8776d1bf9e"},
        {0x7FFFFFFF, "deece7e2ee5dbcf4bfff6e137e2a58f363b6e8f921a1c3f17de40a5a1d0734fb"},
    };
    for (const auto& c : cases) {
        std::array<std::uint8_t, kDiskIdSize> expected{};
        for (std::size_t i = 0; i < expected.size(); ++i) {
            expected[i] =
                static_cast<std::uint8_t>(std::stoul(std::string(c.hex + 2 * i, 2), nullptr, 16));
        }
        EXPECT_EQ(disk_id_from_seed(c.seed), expected) << "seed " << c.seed;
    }
}

// Damaged images and tapes of every kind: whatever the bytes say, the run stays inside the
// image, ends, and never writes over the boot sector, sector 1 or the layout's FAT words.
TEST(Store, RandomDamageStaysInsideTheImage) {
    std::mt19937 random(2024);
    Store pristine;
    new_image(pristine, kReelkitGeometry, 5);
    ASSERT_TRUE(create_directory(pristine, 3, take_base_name<kNameSize>("base")));
    std::ostringstream sink;
    // Files of 0 to 11 sectors, each a headerless block.
    std::vector<std::uint8_t> files;
    for (int i = 0; i < 40; ++i) {
        const std::size_t length = static_cast<std::size_t>(i) * 300;
        files.push_back(static_cast<std::uint8_t>(length + 2));
        files.push_back(static_cast<std::uint8_t>((length + 2) >> 8));
        files.push_back(0xFF);
        files.insert(files.end(), length + 1, static_cast<std::uint8_t>(i));
    }
    ASSERT_TRUE(convert_blocks(pristine, 3, files, sink));
    const auto random_byte = [&] { return static_cast<std::uint8_t>(random()); };
    int usable = 0;
    Store store;
    load_image(store, kReelkitGeometry, pristine.image.bytes);
    std::vector<std::uint8_t> before;
    for (int round = 0; round < 250; ++round) {
        auto& bytes = store.image.bytes;
        bytes = pristine.image.bytes;
        const int hits = 1 + static_cast<int>(random() % 6);
        for (int hit = 0; hit < hits; ++hit) {
            switch (random() % 4) {
            case 0: // the layout words
                bytes[12 + random() % 10] = random_byte();
                break;
            case 1: // FAT words, in the first copy only or both
                bytes[2 * 1024 + random() % 4096] = random_byte();
                break;
            case 2: // root slots
                bytes[10 * 1024 + random() % 1024] = random_byte();
                break;
            default: // directory sectors
                bytes[11 * 1024 + random() % 3072] = random_byte();
                break;
            }
        }
        const std::uint8_t directory = static_cast<std::uint8_t>(random() % 4);
        if (check_image(store, directory) != formats::Opening::usable) {
            continue;
        }
        before = bytes;
        std::vector<std::uint8_t> tape(random() % 20000);
        for (auto& b : tape) {
            b = random() % 8 == 0 ? 0 : random_byte();
        }
        if (ensure_directory(store, directory, take_base_name<kNameSize>("x"))) {
            convert_blocks(store, directory, tape, sink);
        }
        sink.str("");
        ASSERT_EQ(bytes.size(), before.size());
        EXPECT_TRUE(std::equal(bytes.begin(), bytes.begin() + 2048, before.begin()));
        const auto old_fat = std::span(before).subspan(store.layout.first_fat * kSectorSize,
                                                       store.layout.fat_bytes());
        for (std::uint32_t n = 1; n < store.limit; ++n) {
            if (is_reserved(store.layout, n)) {
                EXPECT_EQ(fat_get(store, n), fat_word(old_fat, n))
                    << "round " << round << ", sector " << n;
            }
        }
        ++usable;
    }
    // Most damage leaves an image that can still be extended: the runs above did real work.
    EXPECT_GT(usable, 100) << usable;
}

} // namespace
} // namespace reel::mb02

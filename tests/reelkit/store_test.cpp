#include "common/names.hpp"
#include "convert/mb02_disk.hpp"
#include "mb02/store.hpp"
#include "tape/tape.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <sstream>

namespace reel::mb02 {
namespace {

TEST(Store, DiskIdIsWhatTheCLibraryGeneratorGives) {
    for (const std::uint32_t seed : {0u, 1u, 42u, 1700000000u, 0x7FFFFFFFu}) {
        std::srand(seed);
        std::array<std::uint8_t, kDiskIdSize> expected{};
        for (auto& byte : expected) {
            byte = static_cast<std::uint8_t>(std::rand());
        }
        EXPECT_EQ(disk_id_from_seed(seed), expected) << "seed " << seed;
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
    ASSERT_TRUE(convert::convert_blocks(pristine, 3, files, sink));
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
        if (check_image(store, directory) != Verdict::usable) {
            continue;
        }
        before = bytes;
        std::vector<std::uint8_t> tape(random() % 20000);
        for (auto& b : tape) {
            b = random() % 8 == 0 ? 0 : random_byte();
        }
        if (ensure_directory(store, directory, take_base_name<kNameSize>("x"))) {
            convert::convert_blocks(store, directory, tape, sink);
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

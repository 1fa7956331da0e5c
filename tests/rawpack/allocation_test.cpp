// rawpack always takes the lowest free sector, but remembers where the last search ended so that
// filling a 16384-sector disk stays linear. On a nearly full disk with scattered free sectors
// the directory's growth and the file's data must still take the free sectors in ascending
// order, exactly as a search from sector 1 every time would.

#include "mb02/layout.hpp"
#include "programs/rawpack/image.hpp"
#include "testing/rawpack_store.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <random>
#include <vector>

namespace reel {

using namespace mb02;
namespace {

std::span<std::uint8_t> first_fat_of(RawpackDisk& disk) {
    return fat_copy(disk.image, disk.layout.first_fat, disk.layout);
}

// The search from sector 1 on, every time; 0 when nothing is free.
std::uint32_t plain_first_free(RawpackDisk& disk) {
    const auto fat = first_fat_of(disk);
    for (std::uint32_t n = 1; n < disk.layout.fat_words() && n < disk.image.sector_count(); ++n) {
        if (fat_is_free(fat_word(fat, n)) && !is_reserved(disk.layout, n)) {
            return n;
        }
    }
    return 0;
}

RawpackDisk fresh_disk() {
    return new_rawpack_image(80, 11, 2, 1760);
}

// Directory growth and file data on a nearly full disk with scattered free sectors.
void fill_with_files() {
    RawpackDisk disk = fresh_disk();
    // Directory 0 in sector 11 with 31 empty files in sectors 12 to 42: full.
    for (int i = 0; i < 31; ++i) {
        ASSERT_EQ(store_file(disk, 0, {stored_file_name("e"), 0}, {}), StoreStatus::ok);
    }
    const std::vector<std::uint32_t> free{50, 51, 300, 700, 701, 702, 1759};
    auto fat = first_fat_of(disk);
    for (std::uint32_t n = 43; n < 1760; ++n) {
        if (std::find(free.begin(), free.end(), n) == free.end()) {
            set_fat_word(fat, n, kFatFullLast);
        }
    }

    std::vector<std::uint8_t> data(5000);
    std::mt19937 random(3);
    for (auto& byte : data) {
        byte = static_cast<std::uint8_t>(random());
    }
    ASSERT_EQ(store_file(disk, 0, {stored_file_name("five"), 0x6000}, data), StoreStatus::ok);
    // The directory grows into the lowest free sector, the data takes the next five in order.
    EXPECT_EQ(fat_word(fat, 11), kFatContinues | 50);
    EXPECT_EQ(fat_word(fat, 50), kFatFullLast);
    const Mb02DirEntry entry = decode_entry(entry_bytes(disk.image.sector(50), 0));
    EXPECT_EQ(entry.first_sector, 51);
    const std::vector<std::uint32_t> chain{51, 300, 700, 701, 702};
    for (std::size_t i = 0; i < chain.size(); ++i) {
        const std::uint16_t expected =
            i + 1 < chain.size() ? kFatContinues | chain[i + 1] : kFatUsed | (5000 - 4 * 1024);
        EXPECT_EQ(fat_word(fat, chain[i]), expected) << "sector " << chain[i];
        const std::size_t count = std::min<std::size_t>(1024, 5000 - i * 1024);
        EXPECT_TRUE(std::equal(data.begin() + static_cast<std::ptrdiff_t>(i * 1024),
                               data.begin() + static_cast<std::ptrdiff_t>(i * 1024 + count),
                               disk.image.sector(chain[i]).begin()))
            << "data in sector " << chain[i];
    }

    ASSERT_EQ(store_file(disk, 0, {stored_file_name("one"), 0}, std::vector<std::uint8_t>{7}),
              StoreStatus::ok);
    EXPECT_EQ(decode_entry(entry_bytes(disk.image.sector(50), 1)).first_sector, 1759);
    EXPECT_EQ(fat_word(fat, 1759), kFatUsed | 1);
    EXPECT_EQ(find_free_sector(disk, 0, true), 0u);
    EXPECT_EQ(store_file(disk, 0, {stored_file_name("more"), 0}, {}), StoreStatus::no_data_room);
}

// Single searches while sectors are taken one by one in a random order.
void fill_shuffled_sectors() {
    RawpackDisk disk = fresh_disk();
    std::vector<std::uint32_t> order;
    for (std::uint32_t n = 11; n < 1760; ++n) {
        order.push_back(n);
    }
    std::mt19937 random(11);
    std::shuffle(order.begin(), order.end(), random);
    for (std::size_t i = 0; i <= order.size(); ++i) {
        ASSERT_EQ(find_data_sector(disk, 0), plain_first_free(disk)) << "after " << i;
        if (i < order.size()) {
            set_fat_word(first_fat_of(disk), order[i], kFatFullLast);
        }
    }
}

TEST(RawpackAllocation, RawpackPolicyTakesTheLowestFreeSector) {
    const struct {
        const char* what;
        void (*fill)();
    } rows[] = {
        {"files on a nearly full disk", fill_with_files},
        {"sectors in a shuffled order", fill_shuffled_sectors},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        row.fill();
    }
}

} // namespace
} // namespace reel

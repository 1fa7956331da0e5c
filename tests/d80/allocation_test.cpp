// The D80 free-sector search remembers the lowest sector that can still be free so that filling
// a disk stays linear. On a nearly full disk with scattered free sectors, and through any mix of
// sectors taken and freed again, it must answer exactly what a search from the first data
// sector every time answers.

#include "d80/tape_files.hpp"
#include "d80/volume.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <set>
#include <vector>

namespace reel::d80 {
namespace {

std::uint32_t plain_find(const D80Image& image, std::uint32_t pass_over) {
    for (std::uint32_t n = kFirstDataSector; n < kSectorCount; ++n) {
        if (n != pass_over && d80_fat_get(image, n) == kFatFree) {
            return n;
        }
    }
    return 0;
}

// Files on a nearly full disk with scattered free sectors, then a sector freed again.
void fill_with_files() {
    D80Image image = create_d80_image("full.d80", 5);
    const std::set<std::uint32_t> free{20, 21, 400, 401, 900, 1439};
    for (std::uint32_t n = kFirstDataSector; n < kSectorCount; ++n) {
        if (!free.contains(n)) {
            d80_fat_set(image, n, kFatLast);
        }
    }
    std::vector<std::uint8_t> data(2460);
    std::mt19937 random(1);
    for (auto& byte : data) {
        byte = static_cast<std::uint8_t>(random());
    }
    D80DirEntry entry = entry_for_headerless(0xFF, 'A', 2460);
    entry.first_sector = static_cast<std::uint16_t>(d80_find_free_sector(image, 0));
    ASSERT_EQ(entry.first_sector, 20);
    ASSERT_TRUE(d80_store_file(image, entry, data));
    const std::vector<std::uint32_t> chain{20, 21, 400, 401, 900};
    for (std::size_t i = 0; i < chain.size(); ++i) {
        const std::uint16_t expected = i + 1 < chain.size()
                                           ? static_cast<std::uint16_t>(chain[i + 1])
                                           : static_cast<std::uint16_t>(kFatLast + 2460 % 512);
        EXPECT_EQ(d80_fat_get(image, chain[i]), expected) << "sector " << chain[i];
        const std::size_t count = std::min<std::size_t>(512, 2460 - i * 512);
        EXPECT_TRUE(std::equal(data.begin() + static_cast<std::ptrdiff_t>(i * 512),
                               data.begin() + static_cast<std::ptrdiff_t>(i * 512 + count),
                               image.bytes.begin() + static_cast<std::ptrdiff_t>(chain[i] * 512)))
            << "data in sector " << chain[i];
    }

    D80DirEntry last = entry_for_headerless(0xFF, 'B', 1);
    last.first_sector = static_cast<std::uint16_t>(d80_find_free_sector(image, 0));
    EXPECT_EQ(last.first_sector, 1439);
    ASSERT_TRUE(d80_store_file(image, last, std::vector<std::uint8_t>{9}));
    EXPECT_EQ(d80_find_free_sector(image, 0), 0u) << "the disk is full";

    // A sector freed again below the remembered position is found again.
    d80_fat_set(image, 401, kFatFree);
    EXPECT_EQ(d80_find_free_sector(image, 0), 401u);
    EXPECT_EQ(d80_find_free_sector(image, 401), 0u);
}

// Random sectors taken and freed, each followed by searches passing over the lowest free
// sector, a random one and none.
void fill_random_sectors() {
    D80Image image = create_d80_image("r.d80", 9);
    std::mt19937 random(21);
    for (int step = 0; step < 6000; ++step) {
        const auto sector = static_cast<std::uint32_t>(
            kFirstDataSector + random() % (kSectorCount - kFirstDataSector));
        // Mostly taken, so that the disk fills up and empties only now and then.
        d80_fat_set(image, sector, random() % 8 == 0 ? kFatFree : kFatLast);
        const std::uint32_t lowest = plain_find(image, 0);
        ASSERT_EQ(d80_find_free_sector(image, 0), lowest) << step;
        ASSERT_EQ(d80_find_free_sector(image, lowest), plain_find(image, lowest)) << step;
        const auto other = static_cast<std::uint32_t>(random() % 1500);
        ASSERT_EQ(d80_find_free_sector(image, other), plain_find(image, other)) << step;
    }
}

TEST(D80Allocation, SearchTakesTheLowestFreeDataSector) {
    const struct {
        const char* what;
        void (*fill)();
    } rows[] = {
        {"files on a nearly full disk", fill_with_files},
        {"sectors taken and freed at random", fill_random_sectors},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        row.fill();
    }
}

} // namespace
} // namespace reel::d80

// The converters' store keeps cursors so that filling a disk stays linear. This table holds its
// choices against the plain search that starts again at the bottom of the FAT every time, on
// disks whose free space is scattered, so that the allocation order (and with it every image
// byte) is the one the plain search gives.

#include "mb02/store.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace reel::mb02 {
namespace {

// The plain search, written from the FAT bytes alone: the first sector from the start on whose
// word has bit 15 clear, other than the one passed over, never a sector of the layout.
std::uint32_t plain_find(const Store& store, std::uint32_t pass_over, bool low_start) {
    const Layout& layout = store.layout;
    const std::uint32_t end = std::min<std::uint32_t>(
        static_cast<std::uint32_t>(store.image.sector_count()), layout.fat_words());
    for (std::uint32_t n = low_start ? 1 : kFileSearchStart; n < end; ++n) {
        const std::uint8_t* fat = store.image.bytes.data() + layout.first_fat * kSectorSize;
        const std::uint16_t word = static_cast<std::uint16_t>(fat[2 * n] | (fat[2 * n + 1] << 8));
        const bool reserved =
            n < 2 || (n >= layout.first_fat && n < layout.first_fat + layout.fat_sectors) ||
            (n >= layout.second_fat && n < layout.second_fat + layout.fat_sectors) ||
            n == layout.root_sector;
        if (n != pass_over && (word & 0x8000) == 0 && !reserved) {
            return n;
        }
    }
    return 0;
}

void plain_set(Store& store, std::uint32_t sector, std::uint16_t word) {
    for (const std::uint32_t copy : {store.layout.first_fat, store.layout.second_fat}) {
        std::uint8_t* fat = store.image.bytes.data() + copy * kSectorSize;
        fat[2 * sector] = static_cast<std::uint8_t>(word);
        fat[2 * sector + 1] = static_cast<std::uint8_t>(word >> 8);
    }
}

// One file stored the way the converter stores it, with the plain search throughout: first
// sector from 128 (then from 1), the entry in the first free slot walking the directory from
// its head (growing it from 1, passing over the file's first sector), then the data.
bool plain_store(Store& store, std::uint8_t directory, Mb02DirEntry entry,
                 const std::vector<std::uint8_t>& data) {
    std::uint32_t first = plain_find(store, 0, false);
    if (first == 0) {
        first = plain_find(store, 0, true);
    }
    if (first == 0) {
        return false;
    }
    entry.first_sector = static_cast<std::uint16_t>(first);
    const auto encoded = encode_entry(entry);
    const std::uint8_t* root = store.image.bytes.data() + store.layout.root_sector * kSectorSize;
    std::uint32_t sector = (root[4 * directory + 2] | (root[4 * directory + 3] << 8)) & 0x3FFF;
    for (bool placed = false; !placed;) {
        std::uint8_t* bytes = store.image.bytes.data() + sector * kSectorSize;
        for (std::size_t i = 0; i < 32 && !placed; ++i) {
            const std::uint8_t kind = bytes[32 * i];
            if (kind != 0x80 && kind != 0x90 && kind != 0xA0 && kind != 0xB0) {
                std::copy(encoded.begin(), encoded.end(), bytes + 32 * i);
                placed = true;
            }
        }
        if (placed) {
            break;
        }
        const std::uint16_t word = fat_get(store, sector);
        if ((word & 0xC000) == 0xC000) {
            sector = word & 0x3FFF;
            continue;
        }
        const std::uint32_t grown = plain_find(store, first, true);
        if (grown == 0) {
            return false;
        }
        plain_set(store, sector, static_cast<std::uint16_t>(0xC000 | grown));
        plain_set(store, grown, 0x8400);
        std::fill_n(store.image.bytes.data() + grown * kSectorSize, kSectorSize, 0);
        sector = grown;
    }

    std::size_t remaining = data.size();
    std::size_t read = 0;
    std::uint32_t current = first;
    const auto copy = [&](std::size_t count) {
        const std::size_t n = std::min(count, data.size() - std::min(read, data.size()));
        std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(read), n,
                    store.image.bytes.begin() + static_cast<std::ptrdiff_t>(current * kSectorSize));
        read += count;
    };
    if (remaining == 0) {
        return true;
    }
    while (remaining > kSectorSize) {
        copy(kSectorSize);
        std::uint32_t next = plain_find(store, current, false);
        if (next == 0) {
            next = plain_find(store, current, true);
        }
        if (next == 0) {
            return false;
        }
        plain_set(store, current, static_cast<std::uint16_t>(0xC000 | next));
        remaining -= kSectorSize;
        current = next;
    }
    copy(remaining < kSectorSize ? remaining + 1 : remaining);
    plain_set(store, current, static_cast<std::uint16_t>(0x8000 | remaining));
    return true;
}

// The same through the store's own operations.
bool store_one(Store& store, std::uint8_t directory, Mb02DirEntry entry,
               const std::vector<std::uint8_t>& data) {
    std::uint32_t first = find_free_sector(store, 0, false);
    if (first == 0) {
        first = find_free_sector(store, 0, true);
    }
    if (first == 0) {
        return false;
    }
    entry.first_sector = static_cast<std::uint16_t>(first);
    return add_entry(store, directory, entry) && store_file_data(store, entry, data);
}

Mb02DirEntry file_entry(std::size_t length, std::uint8_t tag) {
    Mb02DirEntry entry;
    entry.kind = kEntryTapeFile;
    entry.type = 3;
    entry.name.fill(tag);
    entry.data_length = static_cast<std::uint16_t>(length);
    entry.file_length = static_cast<std::uint32_t>(length);
    entry.flag = 0xFF;
    return entry;
}

// A disk with a directory of 30 taken slots (one of them free again in the middle) and only
// the given sectors free, low and high, scattered.
Store nearly_full(const ConverterGeometry& geometry, const std::set<std::uint32_t>& free) {
    Store store;
    new_image(store, geometry, 1234);
    const Name name{'f', 'u', 'l', 'l'};
    EXPECT_TRUE(create_directory(store, 3, name));
    for (std::uint32_t n = 12; n < geometry.image_sectors; ++n) {
        if (!free.contains(n)) {
            fat_set(store, n, kFatFullLast);
        }
    }
    const auto directory = store.image.sector(11);
    for (std::size_t i = 1; i < 30; ++i) {
        directory[32 * i] = i == 5 ? 0x00 : kEntryTapeFile;
    }
    return store;
}

// Files of a few sizes stored on a nearly full disk, each one through the store and through the
// plain store, until no sector is left.
void fill_with_files(const ConverterGeometry& geometry) {
    std::set<std::uint32_t> free{13, 14, 40, 41, 42, 127, 128, 300, 301, 302, 303, 1000};
    free.insert(geometry.image_sectors - 2);
    free.insert(geometry.image_sectors - 1);
    const std::vector<std::size_t> sizes{3000, 1, 2048, 5000, 0, 1025};
    Store store = nearly_full(geometry, free);
    Store plain = store;
    std::mt19937 random(7);
    for (std::size_t f = 0; f < sizes.size(); ++f) {
        std::vector<std::uint8_t> data(sizes[f]);
        for (auto& byte : data) {
            byte = static_cast<std::uint8_t>(random());
        }
        const Mb02DirEntry entry = file_entry(sizes[f], static_cast<std::uint8_t>('a' + f));
        ASSERT_TRUE(plain_store(plain, 3, entry, data)) << "file " << f;
        ASSERT_TRUE(store_one(store, 3, entry, data)) << "file " << f;
        ASSERT_EQ(store.image.bytes, plain.image.bytes) << "after file " << f;
    }
    // Every sector is taken now: the next file finds none, as the plain search does.
    EXPECT_EQ(plain_find(plain, 0, true), 0u);
    EXPECT_FALSE(store_one(store, 3, file_entry(10, 'z'), std::vector<std::uint8_t>(10)));
}

// Every sector taken in a shuffled order, each search and each sector passed over checked before
// the next one is taken.
void fill_shuffled_sectors(const ConverterGeometry& geometry) {
    Store store;
    new_image(store, geometry, 99);
    std::vector<std::uint32_t> order;
    for (std::uint32_t n = 11; n < geometry.image_sectors; ++n) {
        order.push_back(n);
    }
    std::mt19937 random(geometry.image_sectors);
    std::shuffle(order.begin(), order.end(), random);
    for (std::size_t i = 0; i <= order.size(); ++i) {
        for (const bool low : {false, true}) {
            const std::uint32_t lowest = plain_find(store, 0, low);
            ASSERT_EQ(find_free_sector(store, 0, low), lowest) << i;
            ASSERT_EQ(find_free_sector(store, lowest, low), plain_find(store, lowest, low)) << i;
            const std::uint32_t other = static_cast<std::uint32_t>(random() % 2100);
            ASSERT_EQ(find_free_sector(store, other, low), plain_find(store, other, low)) << i;
        }
        if (i < order.size()) {
            fat_set(store, order[i], kFatFullLast);
        }
    }
}

// Sectors taken as random searches find them, with and without a sector passed over, on a disk
// that already holds files; now and then one is given back, which the converters never do
// themselves.
void fill_found_sectors(const ConverterGeometry& geometry) {
    Store store;
    new_image(store, geometry, 1);
    std::mt19937 random(7);
    for (int i = 0; i < 400; ++i) {
        fat_set(store, 11 + random() % (geometry.image_sectors - 11), kFatFullLast);
    }
    for (;;) {
        const bool low = random() % 3 == 0;
        const std::uint32_t pass_over = random() % 2 ? plain_find(store, 0, low) : 0;
        const std::uint32_t expected = plain_find(store, pass_over, low);
        ASSERT_EQ(find_free_sector(store, pass_over, low), expected);
        if (expected == 0) {
            if (low && pass_over == 0) {
                break;
            }
            continue;
        }
        fat_set(store, expected, kFatFullLast);
        if (random() % 10 == 0) {
            fat_set(store, 11 + random() % (geometry.image_sectors - 11), 0);
        }
    }
    EXPECT_EQ(find_free_sector(store, 0, false), 0u);
}

// The store's sectors, however the disk fills, are the ones the plain search gives.
TEST(Mb02Allocation, ConverterPolicyTakesThePlainSearchOrder) {
    const struct {
        const char* what;
        void (*fill)(const ConverterGeometry&);
    } rows[] = {
        {"files on a nearly full disk", fill_with_files},
        {"sectors in a shuffled order", fill_shuffled_sectors},
        {"sectors as searches find them", fill_found_sectors},
    };
    for (const auto& row : rows) {
        for (const ConverterGeometry& geometry : {kReelkitGeometry, kReelvaultGeometry}) {
            SCOPED_TRACE(std::string(row.what) + ", " + std::to_string(geometry.image_sectors) +
                         " sectors");
            row.fill(geometry);
        }
    }
}

} // namespace
} // namespace reel::mb02

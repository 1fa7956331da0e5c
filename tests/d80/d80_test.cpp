// The D80 image in memory: formatting, loading, the table, allocation, storing and reading back.

#include "d80/tape_files.hpp"
#include "d80/volume.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <numeric>
#include <optional>
#include <string>

namespace reel::d80 {
namespace {

using Bytes = std::vector<std::uint8_t>;

D80Image fresh(const std::string& path = "disk.d80", std::uint32_t seed = 1) {
    return create_d80_image(path, seed);
}

std::size_t sector_offset(std::uint32_t sector) {
    return sector * kSectorSize;
}

Bytes sector_bytes(const D80Image& image, std::uint32_t sector) {
    const auto start = image.bytes.begin() + static_cast<std::ptrdiff_t>(sector_offset(sector));
    return Bytes(start, start + kSectorSize);
}

Bytes counting_bytes(std::size_t count) {
    Bytes bytes(count);
    for (std::size_t i = 0; i < count; ++i) {
        bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
    }
    return bytes;
}

// Stores a file the way reelcopy does: first sector allocated by the caller, entry added.
D80DirEntry store(D80Image& image, const Bytes& data, std::size_t length) {
    D80DirEntry entry = entry_for_headerless(0xFF, 'A', static_cast<std::uint16_t>(length));
    entry.first_sector = static_cast<std::uint16_t>(d80_find_free_sector(image, 0));
    EXPECT_NE(entry.first_sector, 0);
    EXPECT_TRUE(d80_add_entry(image, entry));
    EXPECT_TRUE(d80_store_file(image, entry, data));
    return entry;
}

struct Exported {
    ExportStatus status;
    Bytes bytes;
};

Exported export_file(const D80Image& image, const D80DirEntry& entry) {
    Exported result{ExportStatus::ok, {}};
    result.status = d80_export_file(image, entry, [&](std::span<const std::uint8_t> run) {
        result.bytes.insert(result.bytes.end(), run.begin(), run.end());
        return true;
    });
    return result;
}

TEST(D80Create, FreshImageHasExactTableDirectoryAndInfo) {
    const D80Image image = fresh("games/demo.d80", 7);
    ASSERT_EQ(image.bytes.size(), 737280u);

    Bytes table1(512, 0x00);
    std::fill_n(table1.begin(), 21, 0xDD);
    table1[511] = 0x0D;
    Bytes middle(512, 0x00);
    middle[511] = 0x0D;
    Bytes table5(512, 0x00);
    std::fill(table5.begin() + 114, table5.end(), 0xDD);
    EXPECT_EQ(sector_bytes(image, 1), table1);
    EXPECT_EQ(sector_bytes(image, 2), middle);
    EXPECT_EQ(sector_bytes(image, 3), middle);
    EXPECT_EQ(sector_bytes(image, 4), middle);
    EXPECT_EQ(sector_bytes(image, 5), table5);

    for (std::size_t i = 6 * 512; i < image.bytes.size(); ++i) {
        ASSERT_EQ(image.bytes[i], 0xE5) << "byte " << i;
    }

    Bytes system(512, 0x00);
    const Bytes info{0x81, 0x18, 0x50, 0x09, 0x00, 0x18, 0x50, 0x09, 0x00, 0x00,
                     0x00, 0x00, 0x01, 0x14, 0x50, 0x28, 0x00, 0x14, 0x28, 0x09};
    std::copy(info.begin(), info.end(), system.begin() + 128);
    const Bytes format{0x81, 0x18, 0x50, 0x09, 0x00, 0x18, 0x50, 0x09};
    std::copy(format.begin(), format.end(), system.begin() + 176);
    const std::string name = "games/demo";
    std::copy(name.begin(), name.end(), system.begin() + 192);
    const auto id = disk_id_from_seed(7);
    system[202] = id[0];
    system[203] = id[1];
    const std::string sdos = "SDOS";
    std::copy(sdos.begin(), sdos.end(), system.begin() + 204);
    EXPECT_EQ(sector_bytes(image, 0), system);

    EXPECT_EQ(check_d80_for_writing(image), formats::Opening::usable);
    EXPECT_EQ(check_d80_for_reading(image), formats::Opening::usable);
}

TEST(D80Create, TableMarksReservedAndMissingSectors) {
    D80Image image = fresh();
    for (std::uint32_t n = 0; n < kTableValues; ++n) {
        const bool usable = n >= 14 && n < 1440;
        ASSERT_EQ(d80_fat_get(image, n), usable ? 0x000 : 0xDDD) << "sector " << n;
    }
    EXPECT_EQ(d80_find_free_sector(image, 0), 14u);
    EXPECT_EQ(d80_find_free_sector(image, 14), 15u);
}

TEST(D80Create, DiskNameIsThePathUpToItsFirstDot) {
    const struct {
        std::string path;
        std::string name;
    } cases[] = {
        {"images/demo.d80", "images/dem"},
        {"ab.c.d80", "ab"},
        {"disk", "disk"},
        {".hidden.d80", ""},
        {"averyveryverylongname", "averyveryv"},
        {"", ""},
    };
    for (const auto& c : cases) {
        const D80Image image = fresh(c.path);
        std::array<std::uint8_t, 10> expected{};
        std::copy(c.name.begin(), c.name.end(), expected.begin());
        EXPECT_EQ(image.info.disk_name, expected) << c.path;
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), image.bytes.begin() + 192));
    }
}

// The low bytes of the first two rand() values after srand(seed) as the C library of the
// systems the images came from draws them: fixed, since the host's rand() may differ.
TEST(D80Create, DiskIdFollowsTheCLibraryGenerator) {
    const struct {
        std::uint32_t seed;
        std::array<std::uint8_t, 2> id;
    } cases[] = {
        {0, {0x67, 0xC6}},          {1, {0x67, 0xC6}},          {2, {0xFA, 0x7F}},
        {12345, {0x47, 0x95}},      {1765800000, {0xD6, 0xBA}}, {0x80000000, {0x5D, 0xE0}},
        {0xFFFFFFFF, {0x3B, 0xCC}},
    };
    for (const auto& c : cases) {
        const auto id = disk_id_from_seed(c.seed);
        EXPECT_EQ(id[0], c.id[0]) << c.seed;
        EXPECT_EQ(id[1], c.id[1]) << c.seed;
    }
}

TEST(D80Load, ShortFilesReadAsZerosAndLongOnesAreCut) {
    const Bytes short_file(300, 0x11);
    const D80Image small = load_d80_image(std::span<const std::uint8_t>(short_file), kImageSize);
    ASSERT_EQ(small.bytes.size(), kImageSize);
    EXPECT_EQ(small.bytes[299], 0x11);
    EXPECT_EQ(small.bytes[300], 0x00);
    EXPECT_EQ(check_d80_for_reading(small), formats::Opening::not_image);

    Bytes long_file = fresh().bytes;
    long_file.resize(kReadCapacity + 1000, 0x77);
    const D80Image big = load_d80_image(std::span<const std::uint8_t>(long_file), kReadCapacity);
    EXPECT_EQ(big.bytes.size(), kReadCapacity);
    EXPECT_EQ(big.bytes.back(), 0x77);
    EXPECT_EQ(big.info.disk_name, fresh().info.disk_name);
}

TEST(D80Check, WritingNeedsTheExactGeometryReadingABound) {
    const struct {
        const char* signature;
        std::uint8_t flags, tracks, sectors;
        formats::Opening writing, reading;
    } cases[] = {
        {"SDOS", 0x18, 80, 9, formats::Opening::usable, formats::Opening::usable},
        {"SDOS", 0x10, 80, 9, formats::Opening::usable, formats::Opening::usable},
        {"SDOS", 0x08, 80, 9, formats::Opening::unsupported, formats::Opening::usable},
        {"SDOS", 0x18, 40, 9, formats::Opening::unsupported, formats::Opening::usable},
        {"SDOS", 0x18, 80, 10, formats::Opening::unsupported, formats::Opening::usable},
        {"SDOS", 0x18, 94, 10, formats::Opening::unsupported, formats::Opening::usable},
        {"SDOS", 0x18, 95, 9, formats::Opening::unsupported, formats::Opening::unsupported},
        {"SDOS", 0x18, 80, 11, formats::Opening::unsupported, formats::Opening::unsupported},
        {"sdos", 0x18, 80, 9, formats::Opening::not_image, formats::Opening::not_image},
        {"SDOs", 0x18, 95, 11, formats::Opening::not_image, formats::Opening::not_image},
    };
    for (const auto& c : cases) {
        D80Image image = fresh();
        std::copy(c.signature, c.signature + 4, image.bytes.begin() + 204);
        image.bytes[177] = c.flags;
        image.bytes[178] = c.tracks;
        image.bytes[179] = c.sectors;
        const D80Image loaded = load_d80_image(image.bytes, kReadCapacity);
        const std::string label = std::string(c.signature) + " " + std::to_string(c.flags) + " " +
                                  std::to_string(c.tracks) + "x" + std::to_string(c.sectors);
        EXPECT_EQ(check_d80_for_writing(loaded), c.writing) << label;
        EXPECT_EQ(check_d80_for_reading(loaded), c.reading) << label;
    }
}

TEST(D80Fat, NeighbouringValuesShareAByteWithoutDisturbingEachOther) {
    D80Image image = fresh();
    // Values in every table sector, at even and odd positions and at the sector edges.
    std::vector<std::uint32_t> sectors;
    for (std::uint32_t n = 0; n < kTableValues; n += 37) {
        sectors.push_back(n);
    }
    for (std::uint32_t n : {339u, 340u, 341u, 342u, 681u, 682u, 1703u, 1704u}) {
        sectors.push_back(n);
    }
    std::vector<std::uint16_t> expected(kTableValues);
    for (std::uint32_t n = 0; n < kTableValues; ++n) {
        expected[n] = d80_fat_get(image, n);
    }
    std::uint16_t value = 0x123;
    for (const std::uint32_t n : sectors) {
        value = static_cast<std::uint16_t>((value * 0x2F1 + 0x3A7) & 0xFFF);
        d80_fat_set(image, n, value);
        expected[n] = value;
    }
    for (std::uint32_t n = 0; n < kTableValues; ++n) {
        ASSERT_EQ(d80_fat_get(image, n), expected[n]) << "sector " << n;
    }
    // The unused nibble at the end of every table sector keeps its mark.
    for (std::uint32_t sector = 1; sector <= 5; ++sector) {
        EXPECT_EQ(image.bytes[sector * 512 + 511] & 0x0F, 0x0D);
    }
}

TEST(D80Fat, PackingMatchesTheByteLayout) {
    D80Image image = fresh();
    d80_fat_set(image, 14, 0xABC); // r = 14: bytes 21 and the upper half of 22
    d80_fat_set(image, 15, 0x123); // r = 15: byte 23 and the lower half of 22
    EXPECT_EQ(image.bytes[512 + 21], 0xBC);
    EXPECT_EQ(image.bytes[512 + 22], 0xA1);
    EXPECT_EQ(image.bytes[512 + 23], 0x23);
    // Outside the table nothing is written and nothing is read.
    const Bytes before = image.bytes;
    d80_fat_set(image, kTableValues, 0x555);
    EXPECT_EQ(image.bytes, before);
    EXPECT_EQ(d80_fat_get(image, 5000), kFatUnavailable);
}

TEST(D80Free, LowestFreeSectorIsFoundAgainAfterItIsReleased) {
    D80Image image = fresh();
    for (std::uint32_t n = 14; n < 100; ++n) {
        ASSERT_EQ(d80_find_free_sector(image, 0), n);
        d80_fat_set(image, n, 0xE00);
    }
    d80_fat_set(image, 20, 0);
    d80_fat_set(image, 50, 0);
    EXPECT_EQ(d80_find_free_sector(image, 0), 20u);
    EXPECT_EQ(d80_find_free_sector(image, 20), 50u);
    EXPECT_EQ(d80_find_free_sector(image, 50), 20u);
    d80_fat_set(image, 20, 0xE00);
    EXPECT_EQ(d80_find_free_sector(image, 50), 100u);
}

TEST(D80Free, FullDiskAndDamagedReservedSectors) {
    D80Image image = fresh();
    for (std::uint32_t n = 14; n < 1439; ++n) {
        d80_fat_set(image, n, 0xE00);
    }
    EXPECT_EQ(d80_find_free_sector(image, 0), 1439u);
    EXPECT_EQ(d80_find_free_sector(image, 1439), 0u);
    d80_fat_set(image, 1439, 0xE00);
    EXPECT_EQ(d80_find_free_sector(image, 0), 0u);

    // A table that claims the system sectors are free never gets them handed out.
    ByteBuffer zeroed(3072, 0);
    zeroed[kFlagsOffset] = kTwoSidesFlag;
    zeroed[kTracksOffset] = 80;
    zeroed[kSectorsPerTrackOffset] = 9;
    D80Image damaged = load_d80_image(std::move(zeroed), kImageSize);
    EXPECT_EQ(d80_find_free_sector(damaged, 0), 14u);
    d80_fat_set(damaged, 3, 0);
    EXPECT_EQ(d80_find_free_sector(damaged, 0), 14u);
}

TEST(D80Directory, SlotsFillInInterleavedSectorOrder) {
    D80Image image = fresh();
    const std::uint32_t order[] = {6, 8, 10, 12, 7, 9, 11, 13};
    for (std::size_t i = 0; i < 128; ++i) {
        D80DirEntry entry = entry_for_headerless(0xFF, 'A', 1);
        entry.length = static_cast<std::uint16_t>(i + 1);
        ASSERT_TRUE(d80_add_entry(image, entry));
        const std::size_t offset = sector_offset(order[i / 16]) + (i % 16) * 32;
        EXPECT_EQ(image.bytes[offset], 'H') << i;
        EXPECT_EQ(image.bytes[offset + 11], static_cast<std::uint8_t>(i + 1)) << i;
    }
    // Entry 17 is slot 0 of sector 8, entry 65 slot 0 of sector 7.
    EXPECT_EQ(image.bytes[sector_offset(8) + 11], 17);
    EXPECT_EQ(image.bytes[sector_offset(7) + 11], 65);
    const Bytes full = image.bytes;
    EXPECT_FALSE(d80_add_entry(image, entry_for_headerless(0xFF, 'B', 1)));
    EXPECT_EQ(image.bytes, full);
}

TEST(D80Directory, ZeroFirstByteCountsAsFree) {
    D80Image image = fresh();
    for (std::size_t i = 0; i < 3; ++i) {
        ASSERT_TRUE(d80_add_entry(image, entry_for_headerless(0, 'A', 0)));
    }
    image.bytes[sector_offset(6) + 32] = 0x00;
    D80DirEntry entry = entry_for_tape_header({3, {'x'}, 5, 6, 7});
    ASSERT_TRUE(d80_add_entry(image, entry));
    EXPECT_EQ(image.bytes[sector_offset(6) + 32], 'B');
    EXPECT_EQ(image.bytes[sector_offset(6) + 96], 0xE5);
}

TEST(D80Entry, BytesFollowTheSlotLayout) {
    const std::array<std::uint8_t, 10> name{'G', 'A', 'M', 'E', ' ', 'X', ' ', ' ', ' ', ' '};
    D80DirEntry entry = entry_for_tape_header({0, name, 0x1234, 0x5678, 0x9ABC});
    entry.first_sector = 0x0102;
    const auto bytes = entry_to_bytes(entry);
    const std::array<std::uint8_t, 32> expected{'P',  'G',  'A',  'M',  'E',  ' ',  'X',  0,
                                                0,    0,    0,    0x34, 0x12, 0x78, 0x56, 0xBC,
                                                0x9A, 0x02, 0x01, 0x00, 0x0F, 0x00, 0xE5, 0xE5,
                                                0xE5, 0xE5, 0xE5, 0xE5, 0xE5, 0xE5, 0xE5, 0xE5};
    EXPECT_EQ(bytes, expected);
    const D80DirEntry back = entry_from_bytes(bytes);
    EXPECT_EQ(entry_to_bytes(back), expected);

    const auto headerless = entry_to_bytes(entry_for_headerless(0x55, '[', 300));
    const std::array<std::uint8_t, 32> body{'H',  'B',  'O',  'D',  'Y',  ' ',  ' ',  ' ',
                                            ' ',  ' ',  '[',  0x2C, 0x01, 0x00, 0x00, 0x00,
                                            0x00, 0x00, 0x00, 0x55, 0x0F, 0x00, 0xE5, 0xE5,
                                            0xE5, 0xE5, 0xE5, 0xE5, 0xE5, 0xE5, 0xE5, 0xE5};
    EXPECT_EQ(headerless, body);
}

TEST(D80Store, SizesAroundASectorBoundary) {
    const struct {
        std::size_t length;
        std::vector<std::uint16_t> values; // table values of sectors 14, 15, ...
    } cases[] = {
        {0, {0xC00}},       {1, {0xE01}},        {511, {0xFFF}},          {512, {0xE00}},
        {513, {15, 0xE01}}, {1024, {15, 0xE00}}, {1500, {15, 16, 0xFDC}},
    };
    for (const auto& c : cases) {
        D80Image image = fresh();
        const Bytes data = counting_bytes(c.length + 100); // more than the file: must stop
        const D80DirEntry entry = store(image, data, c.length);
        EXPECT_EQ(entry.first_sector, 14);
        for (std::size_t i = 0; i < c.values.size(); ++i) {
            EXPECT_EQ(d80_fat_get(image, static_cast<std::uint32_t>(14 + i)), c.values[i])
                << c.length << " sector " << 14 + i;
        }
        EXPECT_EQ(d80_fat_get(image, static_cast<std::uint32_t>(14 + c.values.size())), 0)
            << c.length;
        if (c.length == 0) {
            EXPECT_EQ(sector_bytes(image, 14), Bytes(512, 0xE5));
            continue;
        }
        // Data in order, then zeros to the end of the last sector.
        Bytes expected(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(c.length));
        expected.resize((c.length + 511) / 512 * 512, 0x00);
        const Bytes stored(image.bytes.begin() + 14 * 512,
                           image.bytes.begin() +
                               static_cast<std::ptrdiff_t>(14 * 512 + expected.size()));
        EXPECT_EQ(stored, expected) << c.length;
        const Exported back = export_file(image, entry);
        EXPECT_EQ(back.status, ExportStatus::ok) << c.length;
        EXPECT_EQ(back.bytes,
                  Bytes(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(c.length)));
    }
}

TEST(D80Store, LaterFilesTakeTheLowestFreeSectorsAndSkipUsedOnes) {
    D80Image image = fresh();
    d80_fat_set(image, 16, 0xE00); // already in use by an earlier file
    const D80DirEntry first = store(image, counting_bytes(1200), 1200);
    EXPECT_EQ(first.first_sector, 14);
    EXPECT_EQ(d80_fat_get(image, 14), 15);
    EXPECT_EQ(d80_fat_get(image, 15), 17);
    EXPECT_EQ(d80_fat_get(image, 17), 0xE00 + 1200 % 512);
    const D80DirEntry second = store(image, counting_bytes(10), 10);
    EXPECT_EQ(second.first_sector, 18);
    EXPECT_EQ(export_file(image, first).bytes, counting_bytes(1200));
}

TEST(D80Store, ShortSourceIsCompletedWithZeros) {
    D80Image image = fresh();
    const Bytes data = counting_bytes(600);
    const D80DirEntry entry = store(image, data, 1100);
    Bytes expected(data);
    expected.resize(1536, 0x00); // never the fresh 0xE5 (or an old file's bytes)
    const Bytes stored(image.bytes.begin() + 14 * 512, image.bytes.begin() + 17 * 512);
    EXPECT_EQ(stored, expected);
    EXPECT_EQ(d80_fat_get(image, 16), 0xE00 + 76);
    EXPECT_EQ(export_file(image, entry).status, ExportStatus::ok);
}

TEST(D80Store, FailsWhenTheDiskFillsUp) {
    D80Image image = fresh();
    for (std::uint32_t n = 14; n < 1438; ++n) {
        d80_fat_set(image, n, 0xE00);
    }
    D80DirEntry entry = entry_for_headerless(0xFF, 'A', 1025);
    entry.first_sector = static_cast<std::uint16_t>(d80_find_free_sector(image, 0));
    ASSERT_EQ(entry.first_sector, 1438);
    EXPECT_FALSE(d80_store_file(image, entry, counting_bytes(1025)));
}

TEST(D80Export, BrokenChainsAreReportedAndNeverLeaveTheImage) {
    // Each case damages a stored 1200-byte file (chain 14 -> 15 -> 16).
    const struct {
        const char* what;
        std::function<void(D80Image&, D80DirEntry&)> damage;
        ExportStatus status;
        std::size_t handed; // bytes handed over before the verdict
    } cases[] = {
        {"intact", [](D80Image&, D80DirEntry&) {}, ExportStatus::ok, 1200},
        {"0xDFF in the chain", [](D80Image& i, D80DirEntry&) { d80_fat_set(i, 15, 0xDFF); },
         ExportStatus::broken_chain, 512},
        {"0xDFF first", [](D80Image& i, D80DirEntry&) { d80_fat_set(i, 14, 0xDFF); },
         ExportStatus::broken_chain, 0},
        {"next beyond the table", [](D80Image& i, D80DirEntry&) { d80_fat_set(i, 15, 1705); },
         ExportStatus::broken_chain, 1024},
        {"next is unavailable", [](D80Image& i, D80DirEntry&) { d80_fat_set(i, 15, 0xDDD); },
         ExportStatus::broken_chain, 512},
        {"next is a system sector", [](D80Image& i, D80DirEntry&) { d80_fat_set(i, 15, 5); },
         ExportStatus::broken_chain, 1024},
        {"first sector beyond the table", [](D80Image&, D80DirEntry& e) { e.first_sector = 1800; },
         ExportStatus::broken_chain, 0},
        {"loop", [](D80Image& i, D80DirEntry&) { d80_fat_set(i, 16, 14); },
         ExportStatus::broken_chain, 1200},
        {"self loop", [](D80Image& i, D80DirEntry&) { d80_fat_set(i, 14, 14); },
         ExportStatus::broken_chain, 512},
        {"chain shorter than the entry",
         [](D80Image& i, D80DirEntry&) { d80_fat_set(i, 15, 0xE00 + 100); },
         ExportStatus::broken_chain, 612},
        {"entry shorter than the chain", [](D80Image&, D80DirEntry& e) { e.length = 700; },
         ExportStatus::ok, 700},
        {"bad value after the entry's bytes",
         [](D80Image& i, D80DirEntry& e) {
             e.length = 300;
             d80_fat_set(i, 16, 0xDFF);
         },
         ExportStatus::broken_chain, 300},
        {"empty-file mark with a length",
         [](D80Image& i, D80DirEntry&) { d80_fat_set(i, 14, 0xC00); }, ExportStatus::broken_chain,
         0},
        {"free sector in the chain", [](D80Image& i, D80DirEntry&) { d80_fat_set(i, 15, 0); },
         ExportStatus::broken_chain, 512},
        {"free first sector", [](D80Image& i, D80DirEntry&) { d80_fat_set(i, 14, 0); },
         ExportStatus::broken_chain, 0},
    };
    for (const auto& c : cases) {
        D80Image image = fresh();
        D80DirEntry entry = store(image, counting_bytes(1200), 1200);
        c.damage(image, entry);
        const Exported got = export_file(image, entry);
        EXPECT_EQ(got.status, c.status) << c.what;
        EXPECT_EQ(got.bytes.size(), c.handed) << c.what;
    }
}

TEST(D80Export, SinkFailureStopsTheWalk) {
    D80Image image = fresh();
    const D80DirEntry entry = store(image, counting_bytes(2000), 2000);
    int calls = 0;
    const auto status = d80_export_file(image, entry, [&](std::span<const std::uint8_t>) {
        ++calls;
        return calls < 2;
    });
    EXPECT_EQ(status, ExportStatus::sink_failed);
    EXPECT_EQ(calls, 2);
}

TEST(D80Export, ChainsReachAsFarAsTheFileAndTheTable) {
    // unreel loads up to 1880 sectors. A chain may use sectors past 1440 up to the table's end
    // when the file holds them, whatever the geometry says; a file of 1440 sectors is completed
    // with zeros, which belong to no file.
    const struct {
        const char* what;
        std::uint8_t tracks, sectors;
        std::size_t file_size;
        ExportStatus status;
    } cases[] = {
        {"94 x 10 x 2, whole", 94, 10, kReadCapacity, ExportStatus::ok},
        {"80 x 9 x 2, longer file", 80, 9, kReadCapacity, ExportStatus::ok},
        {"94 x 10 x 2, cut at 1440 sectors", 94, 10, kImageSize, ExportStatus::broken_chain},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ByteBuffer file = fresh().bytes;
        file[178] = c.tracks;
        file[179] = c.sectors;
        file.resize(c.file_size, 0);
        D80Image image = load_d80_image(std::move(file), kReadCapacity);
        d80_fat_set(image, 1500, 1704);
        d80_fat_set(image, 1704, 0xE00 + 3);
        image.bytes[1704 * 512] = 0x42;
        D80DirEntry entry = entry_for_headerless(0xFF, 'A', 515);
        entry.first_sector = 1500;
        const Exported got = export_file(image, entry);
        EXPECT_EQ(got.status, c.status);
        if (c.status != ExportStatus::ok) {
            EXPECT_TRUE(got.bytes.empty());
            continue;
        }
        ASSERT_EQ(got.bytes.size(), 515u);
        EXPECT_EQ(got.bytes[512], 0x42);
    }
}

} // namespace
} // namespace reel::d80

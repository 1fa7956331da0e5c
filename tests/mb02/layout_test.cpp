#include "common/bytes.hpp"
#include "mb02/layout.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>

namespace reel::mb02 {
namespace {

std::array<std::uint8_t, kNameSize> name_of(const char* text) {
    std::array<std::uint8_t, kNameSize> name{};
    std::memcpy(name.data(), text, std::min(std::strlen(text), name.size()));
    return name;
}

// A formatted image of `sectors` sectors with both FAT copies written, as a writer leaves it.
Mb02Image formatted(std::uint32_t sectors, Layout& layout) {
    layout = layout_for(sectors);
    Mb02Image image{std::vector<std::uint8_t>(std::size_t{sectors} * kSectorSize, 0)};
    auto first = fat_copy(image, layout.first_fat, layout);
    format_fat(first, sectors, layout);
    auto second = fat_copy(image, layout.second_fat, layout);
    std::copy(first.begin(), first.end(), second.begin());
    return image;
}

TEST(Mb02Geometry, SectorCountStaysWithinTheFormat) {
    EXPECT_EQ(geometry_sectors(82, 11, 2), 1804u);
    EXPECT_EQ(geometry_sectors(5, 1, 1), 5u);
    EXPECT_EQ(geometry_sectors(16384, 1, 1), 16384u);
    EXPECT_EQ(geometry_sectors(128, 128, 1), 16384u);
    EXPECT_EQ(geometry_sectors(4, 1, 1), std::nullopt);
    EXPECT_EQ(geometry_sectors(16385, 1, 1), std::nullopt);
    EXPECT_EQ(geometry_sectors(0, 11, 2), std::nullopt);
    EXPECT_EQ(geometry_sectors(-82, -11, 2), std::nullopt);
    const std::int64_t big = std::numeric_limits<std::int32_t>::max();
    EXPECT_EQ(geometry_sectors(big, big, big), std::nullopt);
    EXPECT_EQ(geometry_sectors(65536, 65536, 1), std::nullopt); // wraps to 0 in 32 bits
}

TEST(Mb02Geometry, LayoutFollowsTheSectorCount) {
    const Layout standard = layout_for(1804);
    EXPECT_EQ(standard.fat_sectors, 4u);
    EXPECT_EQ(standard.first_fat, 2u);
    EXPECT_EQ(standard.second_fat, 6u);
    EXPECT_EQ(standard.root_sector, 10u);
    EXPECT_EQ(layout_for(512).fat_sectors, 1u);
    EXPECT_EQ(layout_for(513).fat_sectors, 2u);
    EXPECT_EQ(layout_for(440).root_sector, 4u);
    EXPECT_EQ(layout_for(16384).fat_sectors, 32u);
}

TEST(Mb02Geometry, LayoutMustFitTheImage) {
    const Layout standard = layout_for(1804);
    EXPECT_TRUE(layout_fits(standard, 1804));
    EXPECT_TRUE(layout_fits(standard, 11));
    EXPECT_FALSE(layout_fits(standard, 10)); // root sector missing
    EXPECT_TRUE(layout_fits(layout_for(5), 5));

    const auto with = [&](auto change) {
        Layout layout = standard;
        change(layout);
        return layout_fits(layout, 1804);
    };
    EXPECT_FALSE(with([](Layout& l) { l.fat_sectors = 0; }));
    EXPECT_FALSE(with([](Layout& l) { l.root_sector = 1; }));
    EXPECT_FALSE(with([](Layout& l) { l.root_sector = 0; }));
    EXPECT_FALSE(with([](Layout& l) { l.first_fat = 1; }));
    EXPECT_FALSE(with([](Layout& l) { l.second_fat = 5; }));  // copies overlap
    EXPECT_FALSE(with([](Layout& l) { l.root_sector = 7; })); // inside the second copy
    EXPECT_FALSE(with([](Layout& l) { l.root_sector = 1804; }));
    EXPECT_FALSE(with([](Layout& l) { l.second_fat = 1801; })); // runs off the end
    EXPECT_TRUE(with([](Layout& l) { l.second_fat = 1800; }));
    EXPECT_TRUE(with([](Layout& l) { l.root_sector = 1803; }));
}

TEST(Mb02Fat, FormattedStandardFat) {
    Layout layout;
    Mb02Image image = formatted(1804, layout);
    const auto fat = fat_copy(image, layout.first_fat, layout);
    const std::uint16_t expected[] = {0x0000, 0xFF00, 0xC003, 0xC004, 0xC005, 0x8400,
                                      0xC007, 0xC008, 0xC009, 0x8400, 0x8400};
    for (std::uint32_t n = 0; n < 11; ++n) {
        EXPECT_EQ(fat_word(fat, n), expected[n]) << "word " << n;
    }
    for (std::uint32_t n = 11; n < 2048; ++n) {
        ASSERT_EQ(fat_word(fat, n), n < 1804 ? 0x0000 : 0xFFFF) << "word " << n;
    }
    EXPECT_EQ(fat_word(fat, 2048), kFatBeyondDisk); // no word of its own
    EXPECT_EQ(fat_checksum(fat), 0x47);
    auto writable = fat_copy(image, layout.first_fat, layout);
    EXPECT_TRUE(set_fat_word(writable, 11, kFatFullLast));
    EXPECT_FALSE(set_fat_word(writable, 2048, 0));
    EXPECT_EQ(fat_checksum(fat), 0xCB);
}

TEST(Mb02Fat, FullFatSectorsHaveNoWordsBeyondTheDisk) {
    Layout layout;
    Mb02Image image = formatted(1024, layout);
    const auto fat = fat_copy(image, layout.first_fat, layout);
    EXPECT_EQ(fat_word(fat, 1023), 0x0000);
    EXPECT_EQ(fat_word(fat, 2), 0xC003);
    EXPECT_EQ(fat_word(fat, 3), 0x8400);
    EXPECT_EQ(fat_word(fat, 6), 0x8400); // root sector

    Mb02Image small = formatted(440, layout);
    const auto one = fat_copy(small, layout.first_fat, layout);
    EXPECT_EQ(fat_word(one, 2), 0x8400);
    EXPECT_EQ(fat_word(one, 3), 0x8400);
    EXPECT_EQ(fat_word(one, 4), 0x8400);
    EXPECT_EQ(fat_word(one, 5), 0x0000);
    EXPECT_EQ(fat_word(one, 440), 0xFFFF);
}

TEST(Mb02Boot, FieldsRoundTripAtTheirOffsets) {
    Mb02BootSector boot;
    set_boot_geometry(boot, 82, 11, 2, layout_for(1804));
    std::array<std::uint8_t, kDiskIdSize> id{};
    for (std::size_t i = 0; i < id.size(); ++i) {
        id[i] = static_cast<std::uint8_t>(i * 7 + 1);
    }
    set_disk_id(boot, id);
    boot.disk_name = name_of("NameOfDisk");
    std::vector<std::uint8_t> sector(kSectorSize, 0);
    encode_boot_sector(boot, sector);
    const std::uint8_t words[] = {0x52, 0, 0x0B, 0, 0x02, 0, 0x01, 0, 0x0A,
                                  0,    4, 0,    0, 0x10, 2, 0,    6, 0};
    EXPECT_TRUE(std::equal(std::begin(words), std::end(words), sector.begin() + 4));
    EXPECT_EQ(sector[kBootDiskIdCheck], xor_bytes(id));
    EXPECT_EQ(std::memcmp(sector.data() + 38, "NameOfDisk", 10), 0);
    EXPECT_EQ(sector[64], 1);
    EXPECT_EQ(sector[95], static_cast<std::uint8_t>(31 * 7 + 1));
    EXPECT_EQ(sector[0], 0); // writer-specific bytes are not touched
    EXPECT_EQ(sector[23], 0);

    const Mb02BootSector back = decode_boot_sector(sector);
    EXPECT_EQ(back.tracks, 82);
    EXPECT_EQ(back.root_sector, 10);
    EXPECT_EQ(back.fat_length, 4096);
    EXPECT_EQ(back.second_fat, 6);
    EXPECT_EQ(back.disk_id, id);
    EXPECT_EQ(back.disk_name, boot.disk_name);
}

TEST(Mb02Directory, RootSlotCarriesNameCheckAndFirstSector) {
    std::vector<std::uint8_t> root(kSectorSize, 0);
    const auto name = name_of("rawpack");
    encode_root_slot(make_root_slot(11, name), root, 3);
    const std::uint8_t expected[] = {0x80, xor_bytes(name), 0x0B, 0x80};
    EXPECT_TRUE(std::equal(std::begin(expected), std::end(expected), root.begin() + 12));
    EXPECT_EQ(xor_bytes(name), 'r' ^ 'a' ^ 'w' ^ 'p' ^ 'a' ^ 'c' ^ 'k');
    EXPECT_EQ(make_root_slot(300, name_of("")).name_check, 0);
    EXPECT_EQ(make_root_slot(300, name_of("")).first, 0x812C);

    const Mb02RootSlot slot = decode_root_slot(root, 3);
    EXPECT_TRUE(slot.exists());
    EXPECT_EQ(slot.first_sector(), 11u);
    EXPECT_FALSE(decode_root_slot(root, 2).exists());
    root[8] = 0x81;
    EXPECT_FALSE(decode_root_slot(root, 2).exists()); // only 0x80 counts
}

TEST(Mb02Directory, FileEntryBytes) {
    Mb02DirEntry entry;
    entry.kind = kEntryTapeFile;
    entry.type = 3;
    entry.name = name_of("game      ");
    entry.data_length = 5000;
    entry.param1 = 0x8000;
    entry.param2 = 0x8000;
    entry.address = 0x8000;
    entry.file_length = 5000;
    entry.flag = 0xFF;
    entry.first_sector = 12;
    const auto bytes = encode_entry(entry);
    const std::uint8_t expected[32] = {
        0xB0, 0,    0,    0,    0,    3,    'g',  'a',  'm',  'e',  ' ', ' ', ' ',  ' ', ' ',  ' ',
        0x88, 0x13, 0x00, 0x80, 0x00, 0x80, 0x00, 0x80, 0x88, 0x13, 0,   0,   0xFF, 0,   0x0C, 0};
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), std::begin(expected)));

    const Mb02DirEntry back = decode_entry(bytes);
    EXPECT_EQ(back.name, entry.name);
    EXPECT_EQ(back.file_length, 5000u);
    EXPECT_EQ(back.first_sector, 12);
    EXPECT_EQ(encode_entry(back), bytes);

    for (int kind = 0; kind < 256; ++kind) {
        const bool taken = kind == 0x80 || kind == 0x90 || kind == 0xA0 || kind == 0xB0;
        EXPECT_EQ(entry_occupied(static_cast<std::uint8_t>(kind)), taken) << kind;
    }
}

TEST(Mb02Chain, FollowsLinksAndStopsAtEveryFault) {
    Layout layout;
    Mb02Image image = formatted(1804, layout);
    auto fat = fat_copy(image, layout.first_fat, layout);
    set_fat_word(fat, 11, 0xC000 | 20);
    set_fat_word(fat, 20, 0xC000 | 12);
    set_fat_word(fat, 12, 0x8123);
    Chain chain = follow_chain(image, layout, 11);
    EXPECT_EQ(chain.status, ChainStatus::ok);
    EXPECT_EQ(chain.sectors, (std::vector<std::uint32_t>{11, 20, 12}));

    set_fat_word(fat, 12, 0xC000 | 20);
    chain = follow_chain(image, layout, 11);
    EXPECT_EQ(chain.status, ChainStatus::loop);
    EXPECT_EQ(chain.sectors, (std::vector<std::uint32_t>{11, 20, 12}));

    set_fat_word(fat, 12, 0xC000 | 12);
    EXPECT_EQ(follow_chain(image, layout, 12).status, ChainStatus::loop);

    set_fat_word(fat, 12, 0xC000 | 1804);
    EXPECT_EQ(follow_chain(image, layout, 11).status, ChainStatus::out_of_range);

    set_fat_word(fat, 12, 0xC000 | 6);
    EXPECT_EQ(follow_chain(image, layout, 11).status, ChainStatus::reserved);
    EXPECT_EQ(follow_chain(image, layout, 10).status, ChainStatus::reserved);
    EXPECT_EQ(follow_chain(image, layout, 0).status, ChainStatus::reserved);

    // A chain into sectors the image does not have, although the FAT has words for them.
    Mb02Image short_image = image;
    short_image.bytes.resize(15 * kSectorSize + 100);
    set_fat_word(fat_copy(short_image, layout.first_fat, layout), 12, 0xC000 | 15);
    EXPECT_EQ(follow_chain(short_image, layout, 11).status, ChainStatus::out_of_range);
}

} // namespace
} // namespace reel::mb02

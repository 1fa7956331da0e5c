// The MB-02 layout's fields, and the rules every program shares: recognition, entry kinds, the
// chain walk and its limits.
#include "common/bytes.hpp"
#include "mb02/layout.hpp"
#include "mb02/rules.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <vector>

namespace reel::mb02 {
namespace {

// The array starts zeroed, so a short text is padded with zeros and a long one is cut at kNameSize
// without a terminator. Zero padding leaves an XOR over the name unchanged, which is why the name
// check below equals the XOR of the letters alone.
std::array<std::uint8_t, kNameSize> name_of(const char* text) {
    std::array<std::uint8_t, kNameSize> name{};
    std::memcpy(name.data(), text, std::min(std::strlen(text), name.size()));
    return name;
}

// A formatted image of `sectors` sectors with both FAT copies written, as a writer leaves it.
Mb02Image formatted(std::uint32_t sectors, Layout& layout) {
    // The layout is an output and is set first, because the places of both FAT copies come from
    // it. Only the FAT sectors are written: the boot and root sectors stay zero, so the image
    // serves FAT and chain tests but carries no signature to recognise.
    layout = layout_for(sectors);
    Mb02Image image{std::vector<std::uint8_t>(std::size_t{sectors} * kSectorSize, 0)};
    auto first = fat_copy(image, layout.first_fat, layout);
    format_fat(first, sectors, layout);
    auto second = fat_copy(image, layout.second_fat, layout);
    std::copy(first.begin(), first.end(), second.begin());
    return image;
}

// The product must lie between 5 and 16384. Five sectors are the least that hold sectors 0 and 1,
// two one-sector FAT copies and the root; 16384 is as many as a 14-bit sector number can name.
TEST(Mb02Geometry, SectorCountStaysWithinTheFormat) {
    EXPECT_EQ(geometry_sectors(82, 11, 2), 1804u);
    EXPECT_EQ(geometry_sectors(5, 1, 1), 5u);
    EXPECT_EQ(geometry_sectors(16384, 1, 1), 16384u);
    EXPECT_EQ(geometry_sectors(128, 128, 1), 16384u);
    EXPECT_EQ(geometry_sectors(4, 1, 1), std::nullopt);
    EXPECT_EQ(geometry_sectors(16385, 1, 1), std::nullopt);
    EXPECT_EQ(geometry_sectors(0, 11, 2), std::nullopt);
    // Two negative factors give 1804, a count within range, so each factor has to be checked and
    // not just the product.
    EXPECT_EQ(geometry_sectors(-82, -11, 2), std::nullopt);
    // The cube of this value needs about 93 bits, so even 64-bit arithmetic would overflow unless
    // the factors are bounded before they are multiplied.
    const std::int64_t big = std::numeric_limits<std::int32_t>::max();
    EXPECT_EQ(geometry_sectors(big, big, big), std::nullopt);
    EXPECT_EQ(geometry_sectors(65536, 65536, 1), std::nullopt); // wraps to 0 in 32 bits
}

TEST(Mb02Geometry, LayoutFollowsTheSectorCount) {
    // A FAT sector of 1024 bytes holds 512 two-byte words, so 1804 sectors need 4 of them, rounded
    // up. The copies then take sectors 2 to 5 and 6 to 9, and the root follows at 10.
    const Layout standard = layout_for(1804);
    EXPECT_EQ(standard.fat_sectors, 4u);
    EXPECT_EQ(standard.first_fat, 2u);
    EXPECT_EQ(standard.second_fat, 6u);
    EXPECT_EQ(standard.root_sector, 10u);
    // The step lies exactly here: 512 words fill one FAT sector, and sector 512, the 513th, needs
    // a word in a second one.
    EXPECT_EQ(layout_for(512).fat_sectors, 1u);
    EXPECT_EQ(layout_for(513).fat_sectors, 2u);
    EXPECT_EQ(layout_for(440).root_sector, 4u);
    EXPECT_EQ(layout_for(16384).fat_sectors, 32u);
}

TEST(Mb02Geometry, LayoutMustFitTheImage) {
    const Layout standard = layout_for(1804);
    EXPECT_TRUE(layout_fits(standard, 1804));
    // The root in sector 10 is the last part of this layout, so 11 sectors are enough, whatever
    // number of sectors the FAT could describe.
    EXPECT_TRUE(layout_fits(standard, 11));
    EXPECT_FALSE(layout_fits(standard, 10)); // root sector missing
    EXPECT_TRUE(layout_fits(layout_for(5), 5));

    // Each case changes one field of a fresh copy of the standard layout, so a refusal can only
    // come from that field.
    const auto with = [&](auto change) {
        Layout layout = standard;
        change(layout);
        return layout_fits(layout, 1804);
    };
    EXPECT_FALSE(with([](Layout& l) { l.fat_sectors = 0; }));
    // Sectors 0 and 1 are reserved, so neither the root nor a FAT copy may be placed there.
    EXPECT_FALSE(with([](Layout& l) { l.root_sector = 1; }));
    EXPECT_FALSE(with([](Layout& l) { l.root_sector = 0; }));
    EXPECT_FALSE(with([](Layout& l) { l.first_fat = 1; }));
    EXPECT_FALSE(with([](Layout& l) { l.second_fat = 5; }));  // copies overlap
    EXPECT_FALSE(with([](Layout& l) { l.root_sector = 7; })); // inside the second copy
    EXPECT_FALSE(with([](Layout& l) { l.root_sector = 1804; }));
    // The second copy is 4 sectors long: from 1801 it would need sector 1804, one past the end,
    // while from 1800 it ends exactly in the last sector, 1803. The parts need not be next to each
    // other.
    EXPECT_FALSE(with([](Layout& l) { l.second_fat = 1801; })); // runs off the end
    EXPECT_TRUE(with([](Layout& l) { l.second_fat = 1800; }));
    EXPECT_TRUE(with([](Layout& l) { l.root_sector = 1803; }));
}

TEST(Mb02Fat, FormattedStandardFat) {
    Layout layout;
    Mb02Image image = formatted(1804, layout);
    const auto fat = fat_copy(image, layout.first_fat, layout);
    // Word n belongs to sector n. 0xC000 plus a number links to that sector, and 0x8400 ends a
    // chain with a full sector of 1024 bytes. Each FAT copy is thus a chain of its own, 2 to 5 and
    // 6 to 9, and the root is a chain of one sector.
    const std::uint16_t expected[] = {0x0000, 0xFF00, 0xC003, 0xC004, 0xC005, 0x8400,
                                      0xC007, 0xC008, 0xC009, 0x8400, 0x8400};
    for (std::uint32_t n = 0; n < 11; ++n) {
        EXPECT_EQ(fat_word(fat, n), expected[n]) << "word " << n;
    }
    // Four FAT sectors have room for 2048 words but the disk has 1804 sectors. Zero means free, so
    // the spare words must hold 0xFFFF or they would look like free sectors.
    for (std::uint32_t n = 11; n < 2048; ++n) {
        ASSERT_EQ(fat_word(fat, n), n < 1804 ? 0x0000 : 0xFFFF) << "word " << n;
    }
    EXPECT_EQ(fat_word(fat, 2048), kFatBeyondDisk); // no word of its own
    // The checksum is a byte sum modulo 256. Formatting does not store it: word 0, which contains
    // its byte, is still zero above.
    EXPECT_EQ(fat_checksum(fat), 0x47);
    // This is a second view of the same bytes, so what is written through it shows through the
    // first view too. Word 11 becomes 0x8400, which adds 0x84 to the sum: 0x47 + 0x84 = 0xCB.
    auto writable = fat_copy(image, layout.first_fat, layout);
    EXPECT_TRUE(set_fat_word(writable, 11, kFatFullLast));
    EXPECT_FALSE(set_fat_word(writable, 2048, 0));
    EXPECT_EQ(fat_checksum(fat), 0xCB);
}

TEST(Mb02Fat, FullFatSectorsHaveNoWordsBeyondTheDisk) {
    Layout layout;
    // 1024 sectors fill two FAT sectors exactly, so the very last word still stands for a real
    // sector and must stay free instead of being marked as beyond the disk.
    Mb02Image image = formatted(1024, layout);
    const auto fat = fat_copy(image, layout.first_fat, layout);
    EXPECT_EQ(fat_word(fat, 1023), 0x0000);
    EXPECT_EQ(fat_word(fat, 2), 0xC003);
    EXPECT_EQ(fat_word(fat, 3), 0x8400);
    EXPECT_EQ(fat_word(fat, 6), 0x8400); // root sector

    // This call overwrites the layout, so from here on it describes the small image only. With one
    // FAT sector per copy there is nothing to link, and both copies are single-sector chains.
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
    // Little-endian words from offset 4: 82 tracks, 11 sectors and 2 sides come first. The root
    // sector 0x0A is at offset 12, the FAT length at 16 as 0x1000, which is 4 sectors of 1024
    // bytes, and the two copies' first sectors, 2 and 6, at 18 and 20.
    const std::uint8_t words[] = {0x52, 0, 0x0B, 0, 0x02, 0, 0x01, 0, 0x0A,
                                  0,    4, 0,    0, 0x10, 2, 0,    6, 0};
    EXPECT_TRUE(std::equal(std::begin(words), std::end(words), sector.begin() + 4));
    EXPECT_EQ(sector[kBootDiskIdCheck], xor_bytes(id));
    EXPECT_EQ(std::memcmp(sector.data() + 38, "NameOfDisk", 10), 0);
    // The first and last bytes of the identifier are checked, which fixes it at offsets 64 to 95.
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
    // A slot is 4 bytes, so slot 3 starts at byte 12. It holds the mark 0x80, the XOR of the name
    // and the first sector with bit 15 set: 11 is stored as 0x800B, low byte first.
    const std::uint8_t expected[] = {0x80, xor_bytes(name), 0x0B, 0x80};
    EXPECT_TRUE(std::equal(std::begin(expected), std::end(expected), root.begin() + 12));
    EXPECT_EQ(xor_bytes(name), 'r' ^ 'a' ^ 'w' ^ 'p' ^ 'a' ^ 'c' ^ 'k');
    EXPECT_EQ(make_root_slot(300, name_of("")).name_check, 0);
    EXPECT_EQ(make_root_slot(300, name_of("")).first, 0x812C);

    const Mb02RootSlot slot = decode_root_slot(root, 3);
    EXPECT_TRUE(slot.exists());
    EXPECT_EQ(slot.first_sector(), 11u);
    EXPECT_FALSE(decode_root_slot(root, 2).exists());
    // Byte 8 is the mark of slot 2.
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
    // 5000 is 0x1388. It appears as two bytes at offset 16 for the data length and as four at
    // offset 24 for the file length. The flag is at 28 and the first sector at 30.
    const std::uint8_t expected[32] = {
        0xB0, 0,    0,    0,    0,    3,    'g',  'a',  'm',  'e',  ' ', ' ', ' ',  ' ', ' ',  ' ',
        0x88, 0x13, 0x00, 0x80, 0x00, 0x80, 0x00, 0x80, 0x88, 0x13, 0,   0,   0xFF, 0,   0x0C, 0};
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), std::begin(expected)));

    const Mb02DirEntry back = decode_entry(bytes);
    EXPECT_EQ(back.name, entry.name);
    EXPECT_EQ(back.file_length, 5000u);
    EXPECT_EQ(back.first_sector, 12);
    EXPECT_EQ(encode_entry(back), bytes);
}

// Sector 0's first bytes: the jump, the format byte and a geometry.
std::vector<std::uint8_t> boot(std::uint8_t jump, std::uint8_t format, std::uint16_t tracks,
                               std::uint16_t sectors, std::uint16_t sides, std::size_t size) {
    // The size must reach past the geometry words, since they are written without a check. The
    // case of a file too short for them therefore lists its bytes directly.
    std::vector<std::uint8_t> file(size, 0);
    file[0] = jump;
    file[3] = format;
    write_le16(file.data() + kBootTracks, tracks);
    write_le16(file.data() + kBootSectorsPerTrack, sectors);
    write_le16(file.data() + kBootSides, sides);
    return file;
}

TEST(Mb02Rules, OneRecogniserAndOneRuleForTheLargeDisksLength) {
    constexpr std::size_t kSector = kSectorSize;
    struct Case {
        const char* name;
        std::vector<std::uint8_t> file;
        bool image;
        std::optional<std::uint32_t> sectors;
    };
    // Recognition goes by the signature and geometry, not by the file's length, so a cut image
    // still counts. For 127 x 8 x 2 = 2032 sectors the length matters to the count: a file of
    // exactly 2032 sectors keeps that number, while a cut one is given 2048.
    const Case cases[] = {
        {"82 x 11 x 2", boot(0x18, 2, 82, 11, 2, 1804 * kSector), true, 1804},
        {"cut short: still one, of its geometry", boot(0x18, 2, 82, 11, 2, 1000), true, 1804},
        {"large disk in 2048 sectors", boot(0x18, 2, 127, 8, 2, 2048 * kSector), true, 2048},
        {"large disk in its own 2032", boot(0x18, 2, 127, 8, 2, 2032 * kSector), true, 2032},
        {"large disk cut: the converter's length", boot(0x18, 2, 127, 8, 2, 100), true, 2048},
        {"no jump", boot(0x00, 2, 82, 11, 2, 1804 * kSector), false, std::nullopt},
        {"MB-01", boot(0x18, 1, 82, 11, 2, 1804 * kSector), false, std::nullopt},
        {"4 sectors", boot(0x18, 2, 4, 1, 1, 4 * kSector), false, std::nullopt},
        {"16385 sectors", boot(0x18, 2, 16385, 1, 1, 1024), false, std::nullopt},
        {"too short for the geometry words", {0x18, 0, 0, 2, 82}, false, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_mb02_image(c.file), c.image) << c.name;
        EXPECT_EQ(image_sectors(c.file), c.sectors) << c.name;
    }
    // A damaged signature does not change what length the geometry asks for.
    EXPECT_EQ(image_sectors_for(127, 8, 2, 2048 * kSector), 2048u);
    EXPECT_EQ(image_sectors_for(127, 8, 2, 2032 * kSector), 2032u);
    EXPECT_EQ(image_sectors_for(0, 8, 2, 0), std::nullopt);
}

TEST(Mb02Rules, BitSevenMarksAnEntryInUse) {
    // The counter is an int because an 8-bit one would wrap to 0 before reaching 256 and the loop
    // would not end.
    for (int byte = 0; byte < 256; ++byte) {
        const auto kind = entry_kind(static_cast<std::uint8_t>(byte));
        EXPECT_EQ(entry_in_use(static_cast<std::uint8_t>(byte)), byte >= 0x80) << byte;
        EXPECT_EQ(kind == EntryKind::free, byte < 0x80) << byte;
        const bool known = byte == 0x80 || byte == 0x90 || byte == 0xA0 || byte == 0xB0;
        EXPECT_EQ(kind == EntryKind::unknown, byte >= 0x80 && !known) << byte;
    }
    EXPECT_TRUE(has_body(entry_kind(0xB0)));
    EXPECT_TRUE(has_body(entry_kind(0xA0)));
    EXPECT_FALSE(has_body(entry_kind(0x90)));
    // 0xB1 differs from 0xB0 in one low bit, yet it is an unknown kind: in use, but with no body
    // that the shared rules would follow.
    EXPECT_FALSE(has_body(entry_kind(0xB1)));
}

TEST(Mb02Rules, TheFirstSectorIsBitsZeroToThirteen) {
    Mb02DirEntry entry;
    // The two top bits are flags and are masked off. The second value has all 14 number bits set
    // and must come through whole.
    entry.first_sector = 0xC000 | 300;
    EXPECT_EQ(first_sector_of(entry), 300u);
    entry.first_sector = 0x3FFF;
    EXPECT_EQ(first_sector_of(entry), 0x3FFFu);
}

TEST(Mb02Rules, ChainsFollowLinksAndStopAtEveryFault) {
    Layout layout;
    Mb02Image image = formatted(1804, layout);
    auto fat = fat_copy(image, layout.first_fat, layout);
    // The chain space is built anew for each walk, so its limit fits the image passed in, which
    // matters for the shortened copy below.
    const auto walk = [&](const Mb02Image& im, std::uint32_t first) {
        return read_chain(chain_space(im.bytes, layout), first);
    };
    // The links go up and then back down, 11, 20, 12, so order on the disk plays no part. The end
    // word 0x8123 says 0x123 bytes are used in the last sector: 2048 + 291 = 2339 bytes.
    set_fat_word(fat, 11, 0xC000 | 20);
    set_fat_word(fat, 20, 0xC000 | 12);
    set_fat_word(fat, 12, 0x8123);
    ChainRead chain = walk(image, 11);
    EXPECT_EQ(chain.fault, ChainFault::none);
    EXPECT_EQ(chain.sectors, (std::vector<std::uint32_t>{11, 20, 12}));
    EXPECT_EQ(chain.bytes, 2u * 1024 + 0x123);

    // The link returns to the middle of the chain, so comparing with the first sector alone would
    // not find the loop. The sectors read so far are kept, each listed once.
    set_fat_word(fat, 12, 0xC000 | 20);
    chain = walk(image, 11);
    EXPECT_EQ(chain.fault, ChainFault::loop);
    EXPECT_EQ(chain.sectors, (std::vector<std::uint32_t>{11, 20, 12}));

    set_fat_word(fat, 12, 0xC000 | 12);
    EXPECT_EQ(walk(image, 12).fault, ChainFault::loop);
    set_fat_word(fat, 12, 0xC000 | 1804);
    EXPECT_EQ(walk(image, 11).fault, ChainFault::out_of_range);
    set_fat_word(fat, 12, 0xC000 | 6);
    EXPECT_EQ(walk(image, 11).fault, ChainFault::reserved);
    // The starting sector is held to the same rule as a link: the root and sector 0 are refused as
    // beginnings too.
    EXPECT_EQ(walk(image, 10).fault, ChainFault::reserved);
    EXPECT_EQ(walk(image, 0).fault, ChainFault::reserved);

    // A chain into sectors the image does not have, although the FAT has words for them.
    Mb02Image short_image = image;
    // The copy has its own bytes, so its FAT must be fetched again to be changed. It ends 100
    // bytes into sector 15, and a partial sector does not count, so the link to 15 leaves the
    // image.
    short_image.bytes.resize(15 * kSectorSize + 100);
    set_fat_word(fat_copy(short_image, layout.first_fat, layout), 12, 0xC000 | 15);
    EXPECT_EQ(walk(short_image, 11).fault, ChainFault::out_of_range);
}

TEST(Mb02Rules, NoLinkReachesSector16128OrAbove) {
    Layout layout;
    Mb02Image image = formatted(16384, layout);
    auto fat = fat_copy(image, layout.first_fat, layout);
    // The space looks at the image's bytes and does not copy them, so the FAT words changed
    // afterwards are seen by each read.
    const ChainSpace space = chain_space(image.bytes, layout);
    // 0xC000 | 16127 is the highest link word; one more reads as sector 1's mark.
    set_fat_word(fat, 100, 0xC000 | 16127);
    set_fat_word(fat, 16127, 0x8400);
    EXPECT_EQ(read_chain(space, 100).fault, ChainFault::none);
    // 0xC000 | 16128 is 0xFF00, the very word that marks sector 1. Sector 16128 gets a valid end
    // word, so the fault comes from the link itself and is reported at sector 100, which holds it,
    // not at the target.
    set_fat_word(fat, 100, static_cast<std::uint16_t>(0xC000 | 16128));
    set_fat_word(fat, 16128, 0x8400);
    const ChainRead chain = read_chain(space, 100);
    EXPECT_EQ(chain.fault, ChainFault::system_word);
    EXPECT_EQ(chain.fault_sector, 100u);
    // A sector above may still begin a chain: the entry names it with 14 bits.
    EXPECT_EQ(read_chain(space, 16128).fault, ChainFault::none);
    EXPECT_EQ(kLinkableSectors, 16128u);
}

TEST(Mb02Rules, ASectorBelongsToOneChain) {
    Layout layout;
    Mb02Image image = formatted(1804, layout);
    auto fat = fat_copy(image, layout.first_fat, layout);
    set_fat_word(fat, 20, 0xC000 | 21);
    set_fat_word(fat, 21, 0x8400);
    set_fat_word(fat, 30, 0xC000 | 21); // runs into the first chain
    const ChainSpace space = chain_space(image.bytes, layout);
    // The table is shared by the reads that follow, and each read claims its sectors for the owner
    // number it is given. Order matters: the chain read first owns sector 21, and the later one is
    // reported as the cross-link.
    SectorOwners owners(space.limit);
    EXPECT_EQ(read_chain(space, 20, 2048, &owners, 0).fault, ChainFault::none);
    const ChainRead second = read_chain(space, 30, 2048, &owners, 1);
    // The fault names the sector where the chains meet, not the one that links to it, together
    // with the owner that claimed it earlier.
    EXPECT_EQ(second.fault, ChainFault::cross_link);
    EXPECT_EQ(second.fault_sector, 21u);
    EXPECT_EQ(second.other_owner, 0);
    // The same chain named again is reached at its first sector, without walking it again.
    const ChainRead third = read_chain(space, 20, 2048, &owners, 2);
    EXPECT_EQ(third.fault, ChainFault::cross_link);
    EXPECT_TRUE(third.sectors.empty());
}

} // namespace
} // namespace reel::mb02

// Tests: opening MB-02 images for reading, their layout and their chains.

#include "mb02/store.hpp"
#include "mb02/volume.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace reel::mb02 {
namespace {

// Builds MB-02 images in memory and checks the steps of reading them. open_for_reading judges the
// boot sector and the file's length, and for a usable image gives a volume with its layout.
// read_chain then follows FAT words through that volume from a first sector and reports the
// sectors passed and the fault met, and chain_bytes turns a sound chain into the file's bytes. The
// chain tests write their words into the FAT of the opened volume, so opening comes first, then
// the words, then the reading.
ByteBuffer converter_image(const ConverterGeometry& geometry) {
    Store store;
    new_image(store, geometry, 5);
    return store.image.bytes;
}

// A small image laid out as any writer lays it out, of the geometry tracks x 1 x 1.
ByteBuffer small_image(std::uint16_t tracks) {
    // With one sector per track and one side, the track count is also the sector count, so the
    // file has exactly the length its geometry states.
    ByteBuffer bytes(std::size_t{tracks} * kSectorSize, 0);
    // Opening looks for a jump here and for the format number in byte 3; another value in either
    // makes the verdict not_image.
    bytes[0] = 0x18;
    bytes[3] = 2;
    Mb02BootSector boot;
    set_boot_geometry(boot, tracks, 1, 1, layout_for(tracks));
    encode_boot_sector(boot, bytes);
    return bytes;
}

TEST(Mb02Reading, OpeningGivesTheReadersVerdict) {
    struct Case {
        std::string what;
        std::function<void(ByteBuffer&)> change;
        formats::Opening expected;
    };
    // The verdict is not_image when the boot sector does not describe a possible disk, and damaged
    // when it does but the file's length or the layout disagrees with it. Bytes 4 and 5 hold the
    // track count, low byte first, so 0x40 in byte 5 turns 127 tracks into 0x407F, already above
    // 16384 before sectors and sides multiply it.
    const std::vector<Case> cases{
        {"as written", [](ByteBuffer&) {}, formats::Opening::usable},
        {"no jump at byte 0", [](ByteBuffer& b) { b[0] = 0xC3; }, formats::Opening::not_image},
        {"an older format at byte 3", [](ByteBuffer& b) { b[3] = 1; }, formats::Opening::not_image},
        {"no tracks", [](ByteBuffer& b) { b[4] = b[5] = 0; }, formats::Opening::not_image},
        {"more than 16384 sectors", [](ByteBuffer& b) { b[5] = 0x40; },
         formats::Opening::not_image},
        {"too short to say", [](ByteBuffer& b) { b.resize(9); }, formats::Opening::not_image},
        {"a byte short", [](ByteBuffer& b) { b.pop_back(); }, formats::Opening::damaged},
        {"a sector long", [](ByteBuffer& b) { b.resize(b.size() + kSectorSize); },
         formats::Opening::damaged},
        {"only the boot sector", [](ByteBuffer& b) { b.resize(kSectorSize); },
         formats::Opening::damaged},
        {"root sector on sector 1", [](ByteBuffer& b) { b[kBootRootSector] = 1; },
         formats::Opening::damaged},
        {"FAT copies overlap", [](ByteBuffer& b) { b[kBootSecondFat] = 3; },
         formats::Opening::damaged},
        {"FAT beyond the image", [](ByteBuffer& b) { b[kBootFirstFat + 1] = 0x40; },
         formats::Opening::damaged},
    };
    for (const ConverterGeometry& geometry : {kReelkitGeometry, kReelvaultGeometry}) {
        for (const Case& c : cases) {
            // Made anew for each case, because the change alters the bytes in place.
            ByteBuffer bytes = converter_image(geometry);
            c.change(bytes);
            const Opened opened = open_for_reading(bytes);
            EXPECT_EQ(opened.verdict, c.expected) << geometry.tracks << ": " << c.what;
        }
    }
    // Any geometry the format allows, the smallest included; the file holds exactly its sectors.
    EXPECT_EQ(open_for_reading(small_image(5)).verdict, formats::Opening::usable);
    // Sectors 0 and 1, two FAT copies of one sector each and the root sector take sectors 0 to 4,
    // so five is the least and four cannot hold the root.
    EXPECT_EQ(open_for_reading(small_image(4)).verdict, formats::Opening::not_image);
    // The larger converter keeps 127 x 8 x 2 in a file of 2048 sectors, rawpack and real disks
    // in the geometry's own 2032; any other length is damage.
    for (const auto& [sectors, verdict] : {std::pair{2032u, formats::Opening::usable},
                                           {2048u, formats::Opening::usable},
                                           {2040u, formats::Opening::damaged},
                                           {2049u, formats::Opening::damaged}}) {
        ByteBuffer vault = converter_image(kReelvaultGeometry);
        // Cuts the last 16 sectors for 2032 or adds a zeroed one for 2049, while the boot sector
        // goes on stating 127 x 8 x 2.
        vault.resize(std::size_t{sectors} * kSectorSize);
        EXPECT_EQ(open_for_reading(vault).verdict, verdict) << sectors;
    }
}

TEST(Mb02Reading, UsableVolumeHoldsTheImageAndItsLayout) {
    const ByteBuffer bytes = converter_image(kReelvaultGeometry);
    const Opened opened = open_for_reading(bytes);
    ASSERT_EQ(opened.verdict, formats::Opening::usable);
    EXPECT_EQ(opened.volume.image.bytes, bytes);
    EXPECT_EQ(opened.volume.layout.root_sector, 10u);
    // The limit comes from the file's 2048 sectors, not from the geometry's 127 x 8 x 2 = 2032.
    EXPECT_EQ(opened.volume.limit, 2048u);
}

TEST(Mb02Reading, LayoutFromBootReadsWordsOrTheirLowBytes) {
    ByteBuffer bytes = small_image(5);
    // The root word's low byte is 4, so a high byte of 1 makes it 0x104; reading low bytes only
    // gives 4 again.
    bytes[kBootRootSector + 1] = 1;
    bytes[kBootSecondFat] = 9;
    const Layout full = layout_from_boot(bytes);
    EXPECT_EQ(full.root_sector, 0x104u);
    EXPECT_EQ(full.second_fat, 9u);
    const Layout low = layout_from_boot(bytes, LayoutWords::low_bytes);
    EXPECT_EQ(low.fat_sectors, 1u);
    EXPECT_EQ(low.first_fat, 2u);
    EXPECT_EQ(low.second_fat, 3u); // right after the first, whatever the word at 20 says
    EXPECT_EQ(low.root_sector, 4u);
}

// A reelkit volume (root at 10, data from 11 up) whose FAT the cases write.
struct ChainCase {
    // Also picks the first sector: the loop compares this text to start one case at sector 0, so
    // rewording that case changes what it tests.
    std::string what;
    // Pairs of a sector and its FAT word; sectors not listed keep the word the new image gave
    // them.
    std::vector<std::pair<std::uint32_t, std::uint16_t>> words;
    // Empty for a directory, which has no stored length to compare with the chain.
    std::optional<std::uint64_t> length;
    ChainFault fault;
    std::uint32_t fault_sector;
    // The sectors passed up to the fault. One whose own word is at fault is included; a link's
    // target that is out of range or reserved is not.
    std::vector<std::uint32_t> sectors;
};

TEST(Mb02Reading, ChainReaderSaysWhyAChainIsBroken) {
    // A word of 0xC000 | n links to sector n, and 0x8000 | n ends the chain with n bytes used in
    // the last sector. The first case holds 2 x 1024 + 100 = 2148 bytes; the last holds 1024 + 99
    // = 1123, one short of 1124. A chain is followed to its end even when the length is reached
    // earlier, so the loop behind a 100-byte file is still found. An end of 0 bytes is allowed
    // only for an empty file's single sector.
    const std::vector<ChainCase> cases{
        {"a file",
         {{20, 0xC000 | 30}, {30, 0xC000 | 21}, {21, 0x8000 | 100}},
         2148,
         ChainFault::none,
         0,
         {20, 30, 21}},
        {"bytes beyond the length",
         {{20, 0xC000 | 21}, {21, 0x8400}},
         1500,
         ChainFault::none,
         0,
         {20, 21}},
        {"a directory",
         {{20, 0xC000 | 21}, {21, 0x8400}},
         std::nullopt,
         ChainFault::none,
         0,
         {20, 21}},
        {"an empty file's sector", {{20, 0x8000}}, 0, ChainFault::none, 0, {20}},
        {"beyond the image", {{20, 0xC000 | 1804}}, 10, ChainFault::out_of_range, 1804, {20}},
        {"far beyond", {{20, 0xC000 | 0x3EFF}}, 10, ChainFault::out_of_range, 0x3EFF, {20}},
        {"into a FAT copy", {{20, 0xC000 | 7}}, 10, ChainFault::reserved, 7, {20}},
        {"into the root sector", {{20, 0xC000 | 10}}, 10, ChainFault::reserved, 10, {20}},
        {"starting at sector 0", {}, 10, ChainFault::reserved, 0, {}},
        {"into a free sector", {{20, 0xC000 | 21}}, 2000, ChainFault::free_sector, 21, {20, 21}},
        {"a loop after the file's end",
         {{20, 0xC000 | 21}, {21, 0xC000 | 22}, {22, 0xC000 | 21}},
         100,
         ChainFault::loop,
         21,
         {20, 21, 22}},
        {"a sector's own loop", {{20, 0xC000 | 20}}, 10, ChainFault::loop, 20, {20}},
        {"sector 1's word", {{20, 0xFF00}}, 10, ChainFault::system_word, 20, {20}},
        {"beyond the disk's word",
         {{20, 0xC000 | 21}, {21, 0xFFFF}},
         10,
         ChainFault::system_word,
         21,
         {20, 21}},
        {"more than a sector at the end", {{20, 0x8401}}, 10, ChainFault::count_too_big, 20, {20}},
        {"an end of 13 bits", {{20, 0xBFFF}}, 10, ChainFault::count_too_big, 20, {20}},
        {"no bytes at the end",
         {{20, 0xC000 | 21}, {21, 0x8000}},
         1024,
         ChainFault::bad_end,
         21,
         {20, 21}},
        {"a directory ending in no bytes",
         {{20, 0x8000}},
         std::nullopt,
         ChainFault::bad_end,
         20,
         {20}},
        {"shorter than the file",
         {{20, 0xC000 | 21}, {21, 0x8000 | 99}},
         1124,
         ChainFault::too_short,
         21,
         {20, 21}},
    };
    for (const ChainCase& c : cases) {
        // A new volume for each case, so that no FAT words are left over from the one before.
        Opened opened = open_for_reading(converter_image(kReelkitGeometry));
        ASSERT_EQ(opened.verdict, formats::Opening::usable);
        Volume& volume = opened.volume;
        for (const auto& [sector, word] : c.words) {
            // Only the first FAT copy is written, so the expected results depend on read_chain
            // following that copy.
            set_fat_word(fat_copy(volume.image, volume.layout.first_fat, volume.layout), sector,
                         word);
        }
        const std::uint32_t first = c.what == "starting at sector 0" ? 0 : 20;
        const ChainRead chain = read_chain(volume, first, c.length);
        EXPECT_EQ(chain.fault, c.fault) << c.what;
        EXPECT_EQ(chain.sectors, c.sectors) << c.what;
        // Without a fault the table's 0 is only a filler, so it is not compared.
        if (c.fault != ChainFault::none) {
            EXPECT_EQ(chain.fault_sector, c.fault_sector) << c.what;
        }
    }
}

TEST(Mb02Reading, ChainBytesAreTheFilesBytesInChainOrder) {
    Opened opened = open_for_reading(converter_image(kReelkitGeometry));
    ASSERT_EQ(opened.verdict, formats::Opening::usable);
    Volume& volume = opened.volume;
    auto fat = fat_copy(volume.image, volume.layout.first_fat, volume.layout);
    // The chain runs backwards on the disk, from 40 to 12, so reading in sector order would put
    // the tail first.
    set_fat_word(fat, 40, 0xC000 | 12);
    set_fat_word(fat, 12, 0x8000 | 3);
    std::fill_n(volume.image.sector(40).begin(), kSectorSize, 0xAA);
    // Four bytes are stored but the end word counts three, so the 4 must not turn up in the
    // result.
    const std::uint8_t tail[] = {1, 2, 3, 4};
    std::copy(std::begin(tail), std::end(tail), volume.image.sector(12).begin());

    const ChainRead chain = read_chain(volume, 40, 1027);
    ASSERT_EQ(chain.fault, ChainFault::none);
    EXPECT_EQ(chain.bytes, 1027u);
    EXPECT_EQ(chain.last_word, 0x8003);
    std::vector<std::uint8_t> expected(kSectorSize + 3, 0xAA);
    std::copy_n(std::begin(tail), 3, expected.begin() + kSectorSize);
    EXPECT_EQ(chain_bytes(volume, chain, 1027), expected);
    // The length given here cuts the result, even though the chain was read for 1027 bytes.
    EXPECT_EQ(chain_bytes(volume, chain, 2), (std::vector<std::uint8_t>{0xAA, 0xAA}));
}

} // namespace
} // namespace reel::mb02

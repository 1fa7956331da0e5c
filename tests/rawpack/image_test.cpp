// What rawpack writes into images: new images of each geometry, the stored file, directories
// and their growth, existing images, and damaged images it must refuse.

#include "programs/rawpack/options.hpp"
#include "testing/rawpack_store.hpp"
#include "tests/rawpack/support.hpp"

#include <algorithm>
#include <cstring>

namespace reel::test {
namespace {

using Image = InTempDir;

// The first 98 bytes a default image must start with, in disk order. DefaultImageSectorsZeroToTen
// compares them one for one and wants zeros from byte 98 to byte 2047, so a change to what a
// default image gets in this range has to be made here as well.
const std::uint8_t kDefaultBoot[98] = {
    0x18, 0x7E, 0x80, 0x02, 0x52, 0x00, 0x0B, 0x00, 0x02, 0x00, 0x01, 0x00, 0x0A, 0x00,
    0x04, 0x00, 0x00, 0x10, 0x02, 0x00, 0x06, 0x00, 0x6A, 0xFF, 0x1E, 0x00, 0x03, 0x07,
    0x04, 0x08, 0x05, 0x09, 0x00, 0x01, 0x01, 0x00, 0x00, 0x00, 'r',  'a',  'w',  'p',
    'a',  'c',  'k',  '1',  '.',  '0',  'b',  'y',  ' ',  't',  'e',  's',  's',  'e',
    'l',  '/',  'q',  'u',  'o',  'r',  'i',  'n',  0x29, 0x23, 0xBE, 0x84, 0xE1, 0x6C,
    0xD6, 0xAE, 0x52, 0x90, 0x49, 0xF1, 0xF1, 0xBB, 0xE9, 0xEB, 0xB3, 0xA6, 0xDB, 0x3C,
    0x87, 0x0C, 0x3E, 0x99, 0x24, 0x5E, 0x0D, 0x1C, 0x06, 0xB7, 0x47, 0xDE, 0x00, 0x00};

// A link word is 0xC000 plus the next sector, so one to sector 16128 or above would read as a
// mark (0xFF00 up) that ends every reader's walk: those sectors are never handed out.
TEST_F(Image, NoChainLinksToASectorALinkWordCannotName) {
    // 128 x 128 x 1 = 16384 sectors, F = 32: sectors 67 to 16127 hold directories and data.
    ASSERT_EQ(rawpack({"-nt", "128", "-ns", "128", "-nsur", "1", "-o", "big.mbd"}).code, 0);
    // Kept so that the refused run below can be compared byte for byte: a file that does not fit
    // must leave an existing image as it was.
    const Bytes empty = read_bytes("big.mbd");
    // Sector 67 goes to the new directory, which leaves sectors 68 to 16127 for data: 16060
    // sectors, or 16445440 bytes. One byte more would need sector 16128, whose link word would be
    // 0xC000 + 0x3F00 = 0xFF00.
    const std::size_t room = (16128 - 67 - 1) * std::size_t{1024}; // one sector for the directory
    write_bytes("x.bin", pattern(room + 1));
    EXPECT_EQ(rawpack({"-o", "big.mbd", "x.bin"}).err, "No free space at output image!\n");
    EXPECT_EQ(read_bytes("big.mbd"), empty);

    write_bytes("x.bin", pattern(room));
    ASSERT_EQ(rawpack({"-o", "big.mbd", "x.bin"}).code, 0);
    const Bytes full = read_bytes("big.mbd");
    EXPECT_EQ(problems_of(full), "");
    // Starts at word 2 because words 0 and 1 are not part of a chain, and word 1 holds the mark
    // 0xFF00 itself.
    for (std::uint32_t n = 2; n < 16384; ++n) {
        EXPECT_LT(fat_at(full, n), 0xFF00) << n;
    }
    // The file fills its last sector, so the chain ends with 0x8000 plus 1024 bytes used, which is
    // 0x8400. Sector 16128 exists on this disk and still reads as free, which shows that the limit
    // and not the disk size stopped the allocation.
    EXPECT_EQ(fat_at(full, 16127), 0x8400);
    EXPECT_EQ(fat_at(full, 16128), 0x0000);
}

TEST_F(Image, DefaultImageSectorsZeroToTen) {
    const Outcome run = rawpack({"-o", "x.mbd"});
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    const Bytes image = read_bytes("x.mbd");
    // 82 tracks x 11 sectors x 2 sides = 1804 sectors of 1024 bytes.
    ASSERT_EQ(image.size(), 1847296u);

    EXPECT_TRUE(std::equal(std::begin(kDefaultBoot), std::end(kDefaultBoot), image.begin()));
    EXPECT_TRUE(std::all_of(image.begin() + 98, image.begin() + 2048, [](std::uint8_t b) {
        return b == 0;
    })) << "boot sector tail and sector 1 are zero";

    // Word 0 is the byte 1 followed by the checksum 0x47. Sectors 2 to 5 and 6 to 9 are the two
    // FAT copies, each a chain of four sectors that ends in a full one, 0x8400. Sector 10 is the
    // root, a chain of its own.
    const std::uint16_t words[] = {0x4701, 0xFF00, 0xC003, 0xC004, 0xC005, 0x8400,
                                   0xC007, 0xC008, 0xC009, 0x8400, 0x8400};
    // Four FAT sectors hold 2048 words, but the disk has 1804 sectors. The 244 words left over
    // name no sector and must read 0xFFFF; with 0x0000 they would look like free space. They count
    // in the checksum too, so 0x47 depends on them.
    for (std::uint32_t n = 0; n < 2048; ++n) {
        const std::uint16_t expected = n < 11 ? words[n] : n < 1804 ? 0x0000 : 0xFFFF;
        ASSERT_EQ(fat_at(image, n), expected) << "FAT word " << n;
    }
    for (std::size_t s = 0; s < 4; ++s) {
        EXPECT_EQ(sector_of(image, 6 + s), sector_of(image, 2 + s)) << "second FAT copy";
    }
    EXPECT_EQ(sector_of(image, 10), Bytes(1024, 0)) << "root sector: no directory yet";
    EXPECT_TRUE(
        std::all_of(image.begin() + 11 * 1024, image.end(), [](std::uint8_t b) { return b == 0; }));
    EXPECT_EQ(problems_of(image), "");
}

// One disk shape and the layout it must produce. With F FAT sectors per copy, the copies start at
// sectors 2 and F + 2 and the root is sector 2F + 2. F is the sector count divided by 512, rounded
// up: 800 sectors need 2, 440 need 1.
struct GeometryCase {
    const char* tracks;
    const char* sectors;
    const char* sides;
    std::uint32_t total;
    std::uint32_t fat_sectors;
    // Holds 2F + 1 words when given. For 800 sectors these are words 2 to 6: two chains of two
    // sectors, then the root. The 16384-sector case leaves it empty, so there the reserved words
    // are covered by the comparison of the copies and by problems_of.
    std::vector<std::uint16_t> words_from_2; // FAT words 2 .. root sector
};

TEST_F(Image, OtherGeometriesLayOutAsTheirSectorCountSays) {
    const GeometryCase cases[] = {
        {"80", "5", "2", 800, 2, {0xC003, 0x8400, 0xC005, 0x8400, 0x8400}},
        {"40", "11", "1", 440, 1, {0x8400, 0x8400, 0x8400}},
        {"64", "8", "2", 1024, 2, {0xC003, 0x8400, 0xC005, 0x8400, 0x8400}},
        {"5", "1", "1", 5, 1, {0x8400, 0x8400, 0x8400}},
        {"128", "128", "1", 16384, 32, {}},
    };
    for (const GeometryCase& c : cases) {
        SCOPED_TRACE(std::string(c.tracks) + " x " + c.sectors + " x " + c.sides);
        // Without this, the next round would find the image of the round before and add to it, and
        // an existing image keeps its own geometry whatever the options say.
        std::remove("g.mbd");
        const Outcome run =
            rawpack({"-nt", c.tracks, "-ns", c.sectors, "-nsur", c.sides, "-o", "g.mbd"});
        ASSERT_EQ(run.code, 0) << run.err;
        const Bytes image = read_bytes("g.mbd");
        ASSERT_EQ(image.size(), c.total * 1024u);
        const std::uint32_t f = c.fat_sectors;
        EXPECT_EQ(word_at(image, 4), std::stoi(c.tracks));
        EXPECT_EQ(word_at(image, 6), std::stoi(c.sectors));
        EXPECT_EQ(word_at(image, 8), std::stoi(c.sides));
        EXPECT_EQ(word_at(image, 12), 2 * f + 2);
        EXPECT_EQ(word_at(image, 14), f);
        EXPECT_EQ(word_at(image, 16), f * 1024);
        EXPECT_EQ(word_at(image, 18), 2);
        EXPECT_EQ(word_at(image, 20), f + 2);
        for (std::size_t i = 0; i < c.words_from_2.size(); ++i) {
            EXPECT_EQ(fat_at(image, static_cast<std::uint32_t>(2 + i)), c.words_from_2[i]) << i;
        }
        // Checks the words after the root sector. The 5-sector disk has its root in sector 4, the
        // last one, so here it has no free word at all; 1024 and 16384 sectors fill their FAT
        // exactly, so there no 0xFFFF word is expected.
        for (std::uint32_t n = 2 * f + 3; n < f * 512; ++n) {
            ASSERT_EQ(fat_at(image, n), n < c.total ? 0x0000 : 0xFFFF) << "FAT word " << n;
        }
        for (std::uint32_t s = 0; s < f; ++s) {
            EXPECT_EQ(sector_of(image, 2 + f + s), sector_of(image, 2 + s));
        }
        EXPECT_EQ(problems_of(image), "");
    }
}

TEST_F(Image, SmallDiskTakesFirstFreeSectorFive) {
    write_bytes("one.bin", pattern(10));
    ASSERT_EQ(rawpack({"-nt", "40", "-ns", "11", "-nsur", "1", "-o", "d.mbd", "one.bin"}).code, 0);
    const Bytes image = read_bytes("d.mbd");
    // Directory 0 has the first four-byte slot of the root, and the low byte of its sector word is
    // at offset 2. With one sector per FAT copy the root is sector 4, so the first sector that can
    // be handed out is 5.
    EXPECT_EQ(image[4 * 1024 + 2], 5) << "directory in sector 5";
    EXPECT_EQ(fat_at(image, 5), 0x8400);
    EXPECT_EQ(fat_at(image, 6), 0x800A) << "data in sector 6";
}

TEST_F(Image, FiveThousandByteFile) {
    // 5000 bytes are four full sectors and 904 bytes more, so the data takes sectors 12 to 16 and
    // the last FAT word is 0x8000 + 904 = 0x8388.
    const Bytes data = pattern(5000);
    write_bytes("game.bin", data);
    const Outcome run = rawpack({"game.bin"});
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.out + run.err, "");
    const Bytes image = read_bytes("game.mbd");
    ASSERT_EQ(image.size(), 1847296u);

    // The second byte of a root slot is the exclusive or of the characters in the directory's
    // name. The header entry in sector 11 holds the same name, padded with zeros, which would not
    // change the result. After it comes the directory's sector as 0x8000 + 11, low byte first.
    const std::uint8_t name_check = 'r' ^ 'a' ^ 'w' ^ 'p' ^ 'a' ^ 'c' ^ 'k';
    EXPECT_EQ(Bytes(image.begin() + 10240, image.begin() + 10244),
              (Bytes{0x80, name_check, 0x0B, 0x80}));
    const Bytes header{0x80, 0, 0, 0, 0, 0, 'r', 'a', 'w', 'p', 'a', 'c', 'k', 0, 0, 0,
                       0,    0, 0, 0, 0, 0, 0,   0,   0,   0,   0,   0,   0,   0, 0, 0};
    EXPECT_EQ(entry_of(image, 11, 0), header);
    // The length 5000 is 0x1388 and appears twice: as a word at offset 16 and as two words at
    // offset 24, low word first. The word at offset 22 is the value that -a sets, 0x8000 when the
    // option is absent. The word at offset 30 is the first data sector, 12.
    const Bytes entry{0xB0, 0,    0,    0,    0,    3,    'g',  'a',  'm',  'e',  ' ',
                      ' ',  ' ',  ' ',  ' ',  ' ',  0x88, 0x13, 0x00, 0x80, 0x00, 0x80,
                      0x00, 0x80, 0x88, 0x13, 0x00, 0x00, 0xFF, 0x00, 0x0C, 0x00};
    EXPECT_EQ(entry_of(image, 11, 1), entry);
    EXPECT_TRUE(std::all_of(image.begin() + 11 * 1024 + 64, image.begin() + 12 * 1024,
                            [](std::uint8_t b) { return b == 0; }));

    const std::uint16_t words[] = {0x8400, 0xC00D, 0xC00E, 0xC00F, 0xC010, 0x8388};
    for (std::uint32_t i = 0; i < 6; ++i) {
        EXPECT_EQ(fat_at(image, 11 + i), words[i]) << "sector " << 11 + i;
        EXPECT_EQ(fat_at(image, 11 + i, 6), words[i]) << "second copy, sector " << 11 + i;
    }
    EXPECT_EQ(fat_at(image, 17), 0);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), image.begin() + 12 * 1024));
    // The five data sectors hold 5120 bytes, so the last 120 are padding and must be zero.
    EXPECT_TRUE(std::all_of(image.begin() + 12 * 1024 + 5000, image.begin() + 17 * 1024,
                            [](std::uint8_t b) { return b == 0; }));

    // FAT byte 0 is 1 and byte 1 the sum of the rest of the first copy, in both copies.
    std::uint32_t sum = 0;
    for (std::size_t i = 2; i < 4096; ++i) {
        sum += image[2048 + i];
    }
    EXPECT_EQ(image[2048], 1);
    EXPECT_EQ(image[2049], sum & 0xFF);
    EXPECT_EQ(sector_of(image, 6), sector_of(image, 2));
    EXPECT_EQ(problems_of(image), "");
}

// Covers the edges of the last-sector count. An empty file still takes one sector, marked 0x8000.
// A file of exactly 1024 bytes ends in 0x8400 and does not link to an empty sector; one byte more
// gives 0xC00D and then 0x8001.
TEST_F(Image, FileLengthsAtSectorBoundaries) {
    struct Case {
        std::size_t length;
        std::vector<std::uint16_t> words; // FAT words from sector 12 on
    };
    const Case cases[] = {
        {0, {0x8000}},
        {1, {0x8001}},
        {1023, {0x83FF}},
        {1024, {0x8400}},
        {1025, {0xC00D, 0x8001}},
        {2048, {0xC00D, 0x8400}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        // A leftover image would take the file as entry 2 with its data in a later sector, and the
        // checks below expect entry 1 and sector 12.
        std::remove("f.mbd");
        const Bytes data = pattern(c.length, 3);
        write_bytes("f.bin", data);
        ASSERT_EQ(rawpack({"-a", "1234", "f.bin"}).code, 0);
        const Bytes image = read_bytes("f.mbd");
        for (std::size_t i = 0; i < c.words.size(); ++i) {
            EXPECT_EQ(fat_at(image, static_cast<std::uint32_t>(12 + i)), c.words[i]);
        }
        // The word after the chain must still be free, so no sector is taken beyond those the
        // length needs.
        EXPECT_EQ(fat_at(image, static_cast<std::uint32_t>(12 + c.words.size())), 0);
        const Bytes entry = entry_of(image, 11, 1);
        EXPECT_EQ(word_at(entry, 16), c.length);
        EXPECT_EQ(word_at(entry, 22), 1234);
        EXPECT_EQ(word_at(entry, 24) | (word_at(entry, 26) << 16), c.length);
        EXPECT_EQ(word_at(entry, 30), 12);
        EXPECT_TRUE(std::equal(data.begin(), data.end(), image.begin() + 12 * 1024));
        EXPECT_EQ(problems_of(image), "");
    }
}

TEST_F(Image, StoredNameComesFromTheOutputPath) {
    write_bytes("game.bin", pattern(3));
    ASSERT_EQ(rawpack({"-o", "longername123.disk.mbd", "game.bin"}).code, 0);
    // The second run adds to the image the first one made. The same stored name is accepted again
    // and gets an entry of its own, with its data in sector 13.
    ASSERT_EQ(rawpack({"-o", "longername123.disk.mbd", "game.bin"}).code, 0);
    const Bytes image = read_bytes("longername123.disk.mbd");
    const Bytes first = entry_of(image, 11, 1);
    EXPECT_EQ(std::string(first.begin() + 6, first.begin() + 16), "longername");
    EXPECT_EQ(entry_of(image, 11, 2), [&] {
        Bytes second = entry_of(image, 11, 1);
        second[30] = 13; // the same entry, pointing at the next sector
        return second;
    }());

    ASSERT_EQ(rawpack({"-o", "a.b", "game.bin"}).code, 0);
    // The name field is ten characters wide: longer names are cut there, and shorter ones are
    // filled up with spaces.
    const Bytes short_name = entry_of(read_bytes("a.b"), 11, 1);
    EXPECT_EQ(std::string(short_name.begin() + 6, short_name.begin() + 16), "a         ");
}

// A default image whose directory 0 starts in sector 11 and holds the header and 31 empty
// files in sectors 12 to 42, built with rawpack's own operations.
Bytes full_directory_image() {
    RawpackDisk disk = new_rawpack_image(82, 11, 2, 1804);
    const StoredFile file{stored_file_name("full"), 0x8000};
    for (int i = 0; i < 31; ++i) {
        // A sector has room for 32 entries of 32 bytes, and the header takes the first, so 31
        // files fill it. Empty files still use one sector each, which gives sectors 12 to 42.
        // EXPECT is needed here because an ASSERT macro returns without a value, which does not
        // compile in a function that returns Bytes.
        EXPECT_EQ(store_file(disk, 0, file, {}), StoreStatus::ok);
    }
    // store_file is called directly here, so the checksum and the second FAT copy must be brought
    // up to date by hand before the bytes are used as an image.
    seal_fat(disk);
    return disk.image.bytes;
}

TEST_F(Image, FullDirectoryGrowsByTheLowestFreeSector) {
    Bytes image = full_directory_image();
    ASSERT_EQ(fat_at(image, 11), 0x8400);
    ASSERT_EQ(fat_at(image, 42), 0x8000);
    // A free sector below the data, holding old bytes: the directory takes it, zero-filled.
    set_fat(image, 30, 0);
    std::fill(image.begin() + 30 * 1024, image.begin() + 31 * 1024, 0xE5);
    write_bytes("full.mbd", image);
    write_bytes("new.bin", pattern(1500));

    ASSERT_EQ(rawpack({"-o", "full.mbd", "new.bin"}).code, 0);
    Bytes after = read_bytes("full.mbd");
    // The full sector's end mark turns into a link to the new one, and sector 30 becomes the end
    // of the chain. The directory takes its sector before the data does; in the other order the
    // file would start in sector 30.
    EXPECT_EQ(fat_at(after, 11), 0xC000 | 30);
    EXPECT_EQ(fat_at(after, 30), 0x8400);
    EXPECT_EQ(entry_of(after, 30, 0)[0], 0xB0);
    EXPECT_EQ(word_at(entry_of(after, 30, 0), 30), 43) << "data after every used sector";
    EXPECT_EQ(fat_at(after, 43), 0xC000 | 44);
    // 1500 bytes are one full sector and 476 bytes.
    EXPECT_EQ(fat_at(after, 44), 0x8000 | 476);
    EXPECT_TRUE(std::all_of(after.begin() + 30 * 1024 + 32, after.begin() + 31 * 1024,
                            [](std::uint8_t b) { return b == 0; }));

    // The next file finds the directory through its chain and takes entry 1 of sector 30.
    ASSERT_EQ(rawpack({"-o", "full.mbd", "new.bin"}).code, 0);
    after = read_bytes("full.mbd");
    EXPECT_EQ(entry_of(after, 30, 1)[0], 0xB0);
    EXPECT_EQ(word_at(entry_of(after, 30, 1), 30), 45);
    EXPECT_EQ(fat_at(after, 30), 0x8400);
}

TEST_F(Image, GrownDirectoriesStaySound) {
    write_bytes("full.mbd", full_directory_image());
    write_bytes("x.bin", pattern(2500));
    // Each file of 2500 bytes takes three sectors. The first run grows the directory into sector
    // 43, which has no header and so holds 32 entries. Those 32 files use sectors 44 to 139, so
    // the 33rd run has to grow the directory again, into sector 140.
    for (int i = 0; i < 40; ++i) {
        ASSERT_EQ(rawpack({"-o", "full.mbd", "x.bin"}).code, 0);
    }
    const Bytes image = read_bytes("full.mbd");
    EXPECT_EQ(fat_at(image, 11), 0xC000 | 43) << "grown by the lowest free sector";
    EXPECT_EQ(fat_at(image, 43), 0xC000 | 140) << "and again, after 32 more files of 3 sectors";
    EXPECT_EQ(problems_of(image), "");
}

TEST_F(Image, FirstFreeEntryIsReused) {
    Bytes image = full_directory_image();
    image[11 * 1024 + 5 * 32] = 0xA5; // bit 7: in use, of a kind no program here knows; kept
    image[11 * 1024 + 7 * 32] = 0x25; // bit 7 clear: free
    image[11 * 1024 + 9 * 32] = 0x00;
    write_bytes("d.mbd", image);
    write_bytes("x.bin", pattern(1));
    // Entries 7 and 9 are both free, and the search runs from the start, so the file goes into 7
    // and entry 9 stays as it was. Entry 5 must be passed over even though its kind is unknown,
    // because bit 7 alone decides whether an entry is in use.
    ASSERT_EQ(rawpack({"-o", "d.mbd", "x.bin"}).code, 0);
    const Bytes after = read_bytes("d.mbd");
    EXPECT_EQ(entry_of(after, 11, 5)[0], 0xA5);
    EXPECT_EQ(entry_of(after, 11, 7)[0], 0xB0);
    EXPECT_EQ(entry_of(after, 11, 9)[0], 0x00);
    EXPECT_EQ(fat_at(after, 11), 0x8400) << "no growth";
}

TEST_F(Image, DirectoryCreatedAboveSector255) {
    Bytes image = fresh_default_image();
    // Marks sectors 11 to 255 as used, so the new directory lands in sector 256, the first whose
    // number does not fit in one byte. Its slot word is 0x8000 + 0x100 = 0x8100; code that kept
    // just the low byte would store 0x8000.
    for (std::uint32_t n = 11; n < 256; ++n) {
        set_fat(image, n, 0x8400);
    }
    write_bytes("high.mbd", image);
    write_bytes("x.bin", pattern(2000));
    ASSERT_EQ(rawpack({"-d", "200", "-o", "high.mbd", "x.bin"}).code, 0);
    Bytes after = read_bytes("high.mbd");
    const std::size_t slot = 10 * 1024 + 4 * 200;
    EXPECT_EQ(after[slot], 0x80);
    EXPECT_EQ(word_at(after, slot + 2), 0x8100);
    EXPECT_EQ(entry_of(after, 256, 0)[0], 0x80);
    EXPECT_EQ(word_at(entry_of(after, 256, 1), 30), 257);

    // The second run must find the directory through its slot and not create another. The first
    // file holds sectors 257 and 258, so this one starts at 259.
    ASSERT_EQ(rawpack({"-d", "200", "-o", "high.mbd", "x.bin"}).code, 0);
    after = read_bytes("high.mbd");
    EXPECT_EQ(word_at(after, slot + 2), 0x8100);
    EXPECT_EQ(word_at(entry_of(after, 256, 2), 30), 259);
    EXPECT_EQ(fat_at(after, 256), 0x8400);
}

TEST_F(Image, OnlyOutputRewritesFatBytesAndSecondCopy) {
    Bytes image = fresh_default_image();
    image[2048] = 0x00;           // FAT byte 0
    image[2049] = 0x00;           // stale checksum
    image[6 * 1024 + 100] = 0x5A; // stray byte in the second copy
    set_fat(image, 500, 0x8400);
    image.insert(image.end(), {1, 2, 3, 4, 5}); // a tail that is not a whole sector
    write_bytes("old.mbd", image);

    // No input file is named, and the image exists, so -nt 40 changes nothing in its boot sector.
    // The run still sets FAT byte 0, the checksum and the second copy.
    ASSERT_EQ(rawpack({"-o", "old.mbd", "-nt", "40"}).code, 0);
    const Bytes after = read_bytes("old.mbd");
    ASSERT_EQ(after.size(), image.size());
    Bytes expected = image;
    expected[2048] = 1;
    // A fresh default image has the checksum 0x47, and the word 0x8400 planted for sector 500 adds
    // 0x84, which makes 0xCB.
    expected[2049] = static_cast<std::uint8_t>(0x47 + 0x84);
    // Copying the whole first FAT also replaces the stray byte planted in the second.
    std::copy(expected.begin() + 2048, expected.begin() + 6 * 1024, expected.begin() + 6 * 1024);
    EXPECT_EQ(after, expected);
}

TEST_F(Image, AddingToExistingImageTouchesOnlyItsOwnSectors) {
    Bytes image = fresh_default_image();
    image.resize(image.size() + 700, 0xEE);
    // Sector 20 already belongs to another directory's file.
    set_fat(image, 20, 0x8123);
    std::fill(image.begin() + 20 * 1024, image.begin() + 21 * 1024, 0x77);
    write_bytes("e.mbd", image);
    write_bytes("x.bin", pattern(9 * 1024));

    ASSERT_EQ(rawpack({"-d", "9", "-o", "e.mbd", "x.bin"}).code, 0);
    const Bytes after = read_bytes("e.mbd");
    ASSERT_EQ(after.size(), image.size());
    std::vector<std::size_t> changed;
    // The last round covers the 700 extra bytes as a short sector 1804, so a change to the tail
    // would show up as well.
    for (std::size_t s = 0; s * 1024 < image.size(); ++s) {
        const std::size_t end = std::min(image.size(), (s + 1) * 1024);
        if (!std::equal(image.begin() + s * 1024, image.begin() + end, after.begin() + s * 1024)) {
            changed.push_back(s);
        }
    }
    // FAT sectors 2 and 6, root 10, directory 11, data 12..19 and 21 (20 is taken).
    EXPECT_EQ(changed,
              (std::vector<std::size_t>{2, 6, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 21}));
    // Eight of the nine data sectors are 12 to 19. Sector 20 is in use, so the chain skips it and
    // the ninth is 21. The words involved are all below 512, so they lie in the first sector of
    // each FAT copy, which is why just sectors 2 and 6 of the FAT change.
    EXPECT_EQ(fat_at(after, 19), 0xC000 | 21);
    EXPECT_EQ(fat_at(after, 20), 0x8123);
    const Bytes data = pattern(9 * 1024);
    EXPECT_TRUE(std::equal(data.begin(), data.begin() + 8 * 1024, after.begin() + 12 * 1024));
    EXPECT_TRUE(std::equal(data.begin() + 8 * 1024, data.end(), after.begin() + 21 * 1024));
}

// A new generator must give the same sequence each time. The random damage test below relies on
// this too: a round that fails will fail again in the same way.
TEST_F(Image, LcgGivesTheFixedDiskId) {
    LcgRandom random;
    EXPECT_EQ(random.next(), 41);
    EXPECT_EQ(random.next(), 18467);
    EXPECT_EQ(random.next(), 6334);
}

struct Damage {
    const char* what;
    // A plain function pointer, so the lambdas in the table cannot capture anything. They get the
    // whole byte vector and may change its length as well as its contents.
    void (*apply)(Bytes&);
};

// Each case spoils one thing in a full_directory_image, which has 1804 sectors and a FAT of 2048
// words. That gap matters: sectors 1810 and 1900 have a FAT word but lie outside the image, while
// 0x3FFF is beyond the FAT as well. A reader therefore has to test a sector number against both
// limits.
const Damage kDamages[] = {
    {"shorter than one sector", [](Bytes& b) { b.resize(1000); }},
    {"root sector cut off", [](Bytes& b) { b.resize(10 * 1024); }},
    {"second FAT copy cut off", [](Bytes& b) { b.resize(8 * 1024); }},
    {"FAT says sectors beyond the file are free", [](Bytes& b) { b.resize(1000 * 1024); }},
    {"FAT size 0", [](Bytes& b) { b[14] = 0; }},
    {"root on sector 1", [](Bytes& b) { b[12] = 1; }},
    {"root on sector 0", [](Bytes& b) { b[12] = 0; }},
    {"root inside the second FAT copy", [](Bytes& b) { b[12] = 7; }},
    {"first FAT copy on sector 1", [](Bytes& b) { b[18] = 1; }},
    {"FAT copies reach past the end",
     [](Bytes& b) {
         // Two copies of 200 sectors need 400, and the file is set to 300.
         b[14] = 200;
         b.resize(300 * 1024);
     }},
    {"root slot beyond the image", [](Bytes& b) { set_word(b, 10 * 1024 + 2, 0x8000 | 1900); }},
    {"root slot beyond the FAT", [](Bytes& b) { set_word(b, 10 * 1024 + 2, 0x8000 | 0x3FFF); }},
    {"root slot on a FAT copy", [](Bytes& b) { set_word(b, 10 * 1024 + 2, 0x8000 | 3); }},
    {"root slot on the root sector", [](Bytes& b) { set_word(b, 10 * 1024 + 2, 0x800A); }},
    {"chain leaves the image", [](Bytes& b) { set_fat(b, 11, 0xC000 | 1810); }},
    {"chain into sector 1", [](Bytes& b) { set_fat(b, 11, 0xC001); }},
    {"chain loops on itself", [](Bytes& b) { set_fat(b, 11, 0xC000 | 11); }},
    {"chain loops back",
     [](Bytes& b) {
         // The walk goes from 11 to 12 and back to 11. A check that compares a link with its own
         // sector would not notice this, unlike the case before it.
         set_fat(b, 11, 0xC000 | 12);
         set_fat(b, 12, 0xC000 | 11);
     }},
    {"directory sector marked free", [](Bytes& b) { set_fat(b, 11, 0x4000 | 12); }},
};

TEST_F(Image, DamagedImagesAreRefusedUntouched) {
    for (const Damage& damage : kDamages) {
        SCOPED_TRACE(damage.what);
        // Directory 0 exists in sector 11 with its header, every entry taken, so any add walks
        // the chain.
        Bytes image = full_directory_image();
        damage.apply(image);
        write_bytes("bad.mbd", image);
        write_bytes("x.bin", pattern(100));
        const Outcome run = rawpack({"-o", "bad.mbd", "x.bin"});
        EXPECT_EQ(run.code, 2);
        EXPECT_EQ(run.out, "");
        // A cut image is said to be so first.
        constexpr std::size_t kWhole = 1804 * 1024;
        // The full size follows from the geometry in the boot sector, which even the shortest case
        // still contains. Cut to 1000 bytes, the image must be reported as missing 1846296 of its
        // 1847296 bytes.
        const std::string warning = image.size() < kWhole
                                        ? "rawpack: warning: bad.mbd: image cut short: " +
                                              std::to_string(kWhole - image.size()) + " of its " +
                                              std::to_string(kWhole) + " bytes missing\n"
                                        : "";
        // What the image checker found, when it could check the image, is said after it.
        const std::string said = warning + "Output image is damaged!\n";
        EXPECT_EQ(run.err.substr(0, said.size()), said);
        const std::string detail = run.err.substr(said.size());
        // The detail is optional, but if present it must be a single line that starts with the
        // program and image names and ends with the one newline.
        EXPECT_TRUE(detail.empty() || (detail.starts_with("rawpack: bad.mbd: ") &&
                                       detail.find('\n') == detail.size() - 1))
            << detail;
        EXPECT_EQ(read_bytes("bad.mbd"), image);
        // The listing would show a temporary or partly written file left behind by the refused
        // run.
        EXPECT_EQ(dir.entries(), (std::vector<std::string>{"bad.mbd", "x.bin"}));
    }
}

// Random damage to the layout bytes, the FAT, the root sector and the directory of a small image:
// rawpack either refuses the image or stores the file without touching sectors 0 and 1, and
// never reads or writes outside it (the sanitizer build checks that).
TEST(RawpackDamage, RandomDamageStaysInsideTheImage) {
    RawpackDisk base = new_rawpack_image(16, 2, 1, 32);
    const Bytes first_data = pattern(1500);
    const StoredFile first{stored_file_name("base"), 0x8000};
    ASSERT_EQ(store_file(base, 0, first, first_data), StoreStatus::ok);
    seal_fat(base);
    // Start offsets of the damage; a random 0 to 63 is added to each. The first three fall in the
    // boot sector. The 64 bytes at 2 * 1024 are the FAT words of sectors 0 to 31, the whole disk.
    // The others reach the first 16 root slots and the first two directory entries.
    const std::size_t hot[] = {12, 14, 18, 2 * 1024, 4 * 1024, 5 * 1024};

    LcgRandom random;
    const Bytes data = pattern(3000);
    int refused = 0;
    for (int round = 0; round < 3000; ++round) {
        Mb02Image image = base.image;
        const int changes = 1 + random.next() % 4;
        for (int c = 0; c < changes; ++c) {
            const std::size_t at =
                hot[random.next() % 6] + static_cast<std::size_t>(random.next() % 64);
            image.bytes[at] = static_cast<std::uint8_t>(random.next());
        }
        if (random.next() % 8 == 0) {
            image.bytes.resize(static_cast<std::size_t>(random.next() % (33 * 1024)));
        }
        // The image is moved into load_rawpack_image on the next line, so the bytes to compare
        // with must be copied first.
        const Bytes before = image.bytes;
        auto disk = load_rawpack_image(std::move(image));
        if (!disk) {
            ++refused;
            continue;
        }
        const std::size_t length = static_cast<std::size_t>(random.next()) % data.size();
        const StoredFile file{stored_file_name("x"), 1};
        // The base image has directory 0 and no directory 1, so both adding to a directory and
        // creating one are tried.
        const auto directory = static_cast<std::size_t>(random.next() % 2);
        if (length <= free_space_bytes(*disk)) {
            // The result is ignored on purpose: on a damaged image, storing the file and refusing
            // it are both acceptable. What counts is that the size and the first 2048 bytes stay
            // the same.
            store_file(*disk, directory, file, std::span(data.data(), length));
        }
        seal_fat(*disk);
        ASSERT_EQ(disk->image.bytes.size(), before.size());
        ASSERT_TRUE(std::equal(before.begin(), before.begin() + 2048, disk->image.bytes.begin()));
    }
    // Both outcomes have to occur. If each round were refused, or none, one of the two paths would
    // have gone untested.
    EXPECT_GT(refused, 0);
    EXPECT_LT(refused, 3000);
}

TEST_F(Image, ReservedSectorsMarkedFreeAreNeverTaken) {
    Bytes image = fresh_default_image();
    // Marks the reserved sectors 1 to 10 as free. A search that trusted the FAT alone would start
    // with sector 1; the directory must still go to sector 11 and the data to 12.
    for (std::uint32_t n = 1; n <= 10; ++n) {
        set_fat(image, n, 0);
    }
    write_bytes("r.mbd", image);
    write_bytes("x.bin", pattern(10));
    ASSERT_EQ(rawpack({"-o", "r.mbd", "x.bin"}).code, 0);
    const Bytes after = read_bytes("r.mbd");
    EXPECT_EQ(after[10 * 1024 + 2], 11);
    EXPECT_EQ(fat_at(after, 12), 0x800A);
    EXPECT_EQ(sector_of(after, 1), sector_of(image, 1));
}

TEST_F(Image, SpaceErrors) {
    struct Case {
        std::vector<std::string> geometry;
        std::size_t input_length;
        const char* message;
    };
    // A disk of 5 sectors ends with its root, so one byte finds no space, while an empty file
    // passes that check and then fails on the directory. With 6 sectors the directory takes the
    // last one and the empty file lacks its own sector. With 8, sectors 5 to 7 are free, and after
    // the directory two remain for 2048 bytes, one too few for this file.
    const Case cases[] = {
        {{"-nt", "5", "-ns", "1", "-nsur", "1"}, 1, "No free space at output image!\n"},
        {{"-nt", "5", "-ns", "1", "-nsur", "1"}, 0, "No space for new directory!\n"},
        {{"-nt", "6", "-ns", "1", "-nsur", "1"}, 0, "No free space at output image!\n"},
        {{"-nt", "8", "-ns", "1", "-nsur", "1"}, 2049, "No free space at output image!\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.geometry[1] + " sectors, " + std::to_string(c.input_length) + " bytes");
        write_bytes("x.bin", pattern(c.input_length));
        std::vector<std::string> args = c.geometry;
        args.insert(args.end(), {"-o", "s.mbd", "x.bin"});
        const Outcome run = rawpack(args);
        EXPECT_EQ(run.code, 2);
        EXPECT_EQ(run.err, c.message);
        EXPECT_FALSE(file_exists("s.mbd")) << "no empty image left behind";
    }

    // A full one-sector directory on a disk with no sector left to grow it.
    RawpackDisk disk = new_rawpack_image(6, 1, 1, 6);
    // The call fails for lack of a data sector, but it has already placed the directory in sector
    // 5, the last one. The steps below build on that directory.
    ASSERT_EQ(store_file(disk, 0, {stored_file_name("a"), 0}, {}), StoreStatus::no_data_room);
    for (std::size_t i = 1; i < 32; ++i) {
        // Bit 7 marks an entry as in use, whatever its kind. Entry 0 is the header, so filling 1
        // to 31 leaves no free entry.
        disk.image.bytes[5 * 1024 + i * 32] = 0x90;
    }
    seal_fat(disk);
    write_bytes("full.mbd", disk.image.bytes);
    // The input is empty so that it passes the check for free space, as in the 5-sector case
    // above, and the run gets as far as the full directory.
    write_bytes("x.bin", {});
    const Outcome run = rawpack({"-o", "full.mbd", "x.bin"});
    EXPECT_EQ(run.code, 2);
    EXPECT_EQ(run.err, "No more space for directory entry!\n");
    EXPECT_EQ(read_bytes("full.mbd"), disk.image.bytes);
}

TEST(RawpackOptions, ParseDecimal) {
    EXPECT_EQ(parse_decimal(""), 0);
    EXPECT_EQ(parse_decimal("0"), 0);
    EXPECT_EQ(parse_decimal("0082"), 82);
    EXPECT_EQ(parse_decimal("2147483647"), 2147483647);
    EXPECT_EQ(parse_decimal("2147483648"), std::nullopt);
    // This number is too large even for 64 bits, so the overflow has to be noticed while digits
    // are added; a test of the finished value could miss it.
    EXPECT_EQ(parse_decimal("99999999999999999999999"), std::nullopt);
    EXPECT_EQ(parse_decimal("-1"), std::nullopt);
    EXPECT_EQ(parse_decimal("+1"), std::nullopt);
    EXPECT_EQ(parse_decimal(" 1"), std::nullopt);
    EXPECT_EQ(parse_decimal("0x10"), std::nullopt);
    // 0xB1 is the digit 1 with its top bit set, so code that masked that bit off would accept it.
    EXPECT_EQ(parse_decimal("1\xB1"), std::nullopt);
}

// The name is cut at its last dot if at most three characters follow and the dot is not the first
// character. So game.data keeps its ending, and .bin stays whole. A slash gets no special
// treatment: in my.d/x three characters follow the dot, which gives my.mbd.
TEST(RawpackOptions, DerivedOutputNames) {
    const std::pair<const char*, const char*> cases[] = {
        {"game.bin", "game.mbd"},
        {"game.data", "game.data.mbd"},
        {"game", "game.mbd"},
        {"a.b.c", "a.b.mbd"},
        {".bin", ".bin.mbd"},
        {"my.d/x", "my.mbd"},
        {"", ".mbd"},
        {"x.", "x.mbd"},
        {"/a/.b", "/a/.mbd"},
    };
    for (const auto& [input, output] : cases) {
        EXPECT_EQ(derive_output_name(input), output) << input;
    }
    const std::string long_path(300, 'p');
    // At most 249 characters of the input are kept, so with the four of .mbd the result is 253
    // long.
    EXPECT_EQ(derive_output_name(long_path), std::string(249, 'p') + ".mbd");
}

} // namespace
} // namespace reel::test

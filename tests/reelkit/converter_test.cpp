// Tests: reelkit and reelvault as a user runs them.

#include "common/bytes.hpp"
#include "programs/reelkit/reelkit.hpp"
#include "programs/reelvault/reelvault.hpp"
#include "tape/tape.hpp"
#include "tests/support/images.hpp"
#include "tests/support/support.hpp"
#include "tests/support/tape_build.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace reel {
namespace {

using test::Bytes;
using test::TempDir;

// Drives the two converter programs in process on temporary files and checks their exit codes,
// their output streams and the images they leave. The tape builders make the input, convert writes
// it out and hands the paths to run, and run compares standard error before it returns an Outcome.
// The image helpers then read the result back, or build an expected image to compare it with.
// Steps share state through the files of a TempDir, so a second convert in the same directory
// extends the image that the first one left. An image edited by hand gets its FAT words first and
// its checksum last.
constexpr std::size_t kSector = 1024;
// This is 1804 sectors of 1024 bytes, and kReelvaultSize is 2048 of them. A FAT copy always has
// 2048 words, so in the smaller image the words from 1804 on have no sector behind them.
constexpr std::size_t kReelkitSize = 1847296;
constexpr std::size_t kReelvaultSize = 2097152;
const std::string kReelkitBanner = "REELKIT 1.3 stable\n\n";
const std::string kReelvaultBanner = "REELVAULT 0.0 beta\nREELKIT 1.2 stable\n\n";
const std::string kDone = "Finished successfull.\n";

// --- tapes ---

Bytes block(std::uint8_t flag, const Bytes& payload) {
    // A tape block is a two-byte length word, low byte first, then flag, payload and checksum. The
    // length word counts flag and checksum but not itself: a 17-byte header payload gives the word
    // 19 and a block of 21 bytes. The checksum is the XOR of the flag and the payload, so an empty
    // payload leaves the flag itself.
    Bytes out(payload.size() + 4);
    out[0] = static_cast<std::uint8_t>((payload.size() + 2) & 0xFF);
    out[1] = static_cast<std::uint8_t>((payload.size() + 2) >> 8);
    out[2] = flag;
    std::copy(payload.begin(), payload.end(), out.begin() + 3);
    out.back() = static_cast<std::uint8_t>(flag ^ xor_bytes(payload));
    return out;
}

// Builds the 17 header bytes without flag or checksum, so that the same bytes can go through block
// onto the tape and through tape_entry into the expected directory entry. The name is padded with
// spaces, and cut if it is longer than the field.
Bytes header_bytes(std::uint8_t type, const std::string& name, std::uint16_t length,
                   std::uint16_t p1 = 0x8000, std::uint16_t p2 = 0x1234) {
    tape::TapeHeader h;
    h.type = type;
    h.name.fill(' ');
    std::memcpy(h.name.data(), name.data(), std::min(name.size(), h.name.size()));
    h.data_length = length;
    h.param1 = p1;
    h.param2 = p2;
    const auto bytes = tape::header_bytes(h);
    return Bytes(bytes.begin(), bytes.end());
}

// The length is only what the header announces. Nothing ties it to the block that follows, so
// tests can make the two disagree.
Bytes header(const std::string& name, std::uint16_t length, std::uint8_t type = 3) {
    return block(0x00, header_bytes(type, name, length));
}

// Makes a block whose payload reveals misplaced sectors, not just a wrong length.
Bytes data(std::size_t size, std::uint8_t seed = 1, std::uint8_t flag = 0xFF) {
    Bytes payload(size);
    for (std::size_t i = 0; i < size; ++i) {
        // The step of 13 alone repeats after 256 bytes, which would make each 1024-byte sector of
        // a file look the same. Adding i >> 9 makes byte i + 1024 larger by 2 than byte i (modulo
        // 256), so swapped or repeated sectors show up.
        payload[i] = static_cast<std::uint8_t>(seed + i * 13 + (i >> 9));
    }
    return block(flag, payload);
}

// Drops the length word and flag in front and the checksum at the end. The block must be whole,
// since a block shorter than four bytes would give a reversed range.
Bytes payload_of(const Bytes& block_bytes) {
    return Bytes(block_bytes.begin() + 3, block_bytes.end() - 1);
}

// Concatenates blocks with nothing between them, as a tape file holds them; raw bytes can be mixed
// in to form damaged tails.
Bytes join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& part : parts) {
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

// --- running ---

struct Outcome {
    // The exit code and standard output of one run. Standard error is not kept because run has
    // already compared it.
    int code;
    std::string out;
};

// Runs the program in process; standard error must be `warnings`.
Outcome run(bool vault, const std::vector<std::string>& args, std::uint32_t seed = 12345,
            const std::string& warnings = "") {
    // The programs get string streams and an empty standard input. The comparison of standard
    // error is exact, so the default of no warnings also asserts silence. It does not stop the
    // test: the Outcome is returned even when the comparison fails.
    std::istringstream in;
    std::ostringstream out, err;
    std::vector<std::string> argv{vault ? "reelvault" : "reelkit"};
    argv.insert(argv.end(), args.begin(), args.end());
    const int code = vault ? run_reelvault(argv, {in, out, err}, os_file_system(), seed)
                           : run_reelkit(argv, {in, out, err}, os_file_system(), seed);
    EXPECT_EQ(err.str(), warnings);
    return {code, out.str()};
}

// The warning of a run that names a new directory after a path holding a '/'.
std::string named_after(bool vault, const std::string& directory, const std::string& path) {
    // The name is the path up to its first '.', at most 10 bytes. Without a '.', find returns npos
    // and min picks 10. The dot may stand anywhere in the path, so "./game.tap" yields an empty
    // name, while "sub/name.tap" yields "sub/name".
    return std::string(vault ? "reelvault" : "reelkit") + ": warning: new directory " + directory +
           " named '" + path.substr(0, std::min(path.find('.'), std::size_t{10})) +
           "' after the path '" + path + "'; choose a name with -n NAME\n";
}

// The tape is `game.tap` in `dir`, given by its whole path, which names the new directory of a
// new image: what is said of that name follows `warnings`, once the image is written.
Outcome convert(TempDir& dir, const Bytes& tape, const std::string& directory = "3",
                bool vault = false, const std::string& image = "disk.mbd",
                const std::string& warnings = "") {
    // The tape is rewritten on each call, so repeated calls in one TempDir can feed different
    // tapes to the same image.
    test::write_bytes(dir.file("game.tap"), tape);
    // This has to be asked before the run, which creates the image. The naming warning is expected
    // only for a new image; a test that adds a new directory to an existing image has to call run
    // and pass the warning itself.
    const std::string named = test::file_exists(dir.file(image))
                                  ? ""
                                  : named_after(vault, directory, dir.file("game.tap"));
    return run(vault, {dir.file("game.tap"), directory, dir.file(image)}, 12345, warnings + named);
}

// Console lines of blocks.
std::string header_line(const std::string& name10) {
    // The caller passes the name already padded to its 10 bytes, because the program prints the
    // padding too.
    return "Processing >>> HEADER: length=19 bytes, flag=0x0, name: " + name10 + "\n";
}
std::string data_line(int length, unsigned flag = 0xFF) {
    // The printed length is the payload's, that is the length word minus 2. That is why it is
    // signed: length words of 0 and 1 are printed as -2 and -1.
    char text[80];
    std::snprintf(text, sizeof text, "Processing >>> DATABLOCK: length=%d bytes, flag=0x%x\n",
                  length, flag);
    return text;
}

// --- images ---

std::uint16_t word_at(const Bytes& image, std::size_t offset) {
    // Words in the image are stored low byte first, whatever the byte order of the machine running
    // the test.
    return static_cast<std::uint16_t>(image[offset] | image[offset + 1] << 8);
}
void put_word(Bytes& image, std::size_t offset, std::uint16_t value) {
    image[offset] = static_cast<std::uint8_t>(value);
    image[offset + 1] = static_cast<std::uint8_t>(value >> 8);
}
std::uint16_t fat(const Bytes& image, std::size_t sector) {
    // Reads the first FAT copy only, which starts at sector 2. A word 0xC000 | n links to sector
    // n, 0x8000 | n ends a chain with n bytes used in its last sector, and 0 is a free sector. So
    // 0xC081 leads on to sector 129, and 0x8400 is a last sector filled with 1024 bytes.
    return word_at(image, 2 * kSector + 2 * sector);
}
// Sets a FAT word in both copies, as every writer of the format does.
void set_fat(Bytes& image, std::size_t sector, std::uint16_t value) {
    // Sector 2 starts the first copy and sector 6 the second, four sectors each. Neither write
    // updates the checksum, so seal has to follow where the checksum matters.
    put_word(image, 2 * kSector + 2 * sector, value);
    put_word(image, 6 * kSector + 2 * sector, value);
}
std::uint8_t fat_sum(const Bytes& image) {
    unsigned sum = 0;
    // Byte 1 of the copy holds the sum itself, and byte 0 is left out as well, so the sum starts
    // at 2 and runs over the remaining bytes of the four sectors, modulo 256.
    for (std::size_t i = 2; i < 4 * kSector; ++i) {
        sum += image[2 * kSector + i];
    }
    return static_cast<std::uint8_t>(sum);
}
void seal(Bytes& image) {
    // The sum is taken from the first copy and stored in both, which is right only while the
    // copies agree. Any set_fat after this call makes it stale.
    image[2 * kSector + 1] = image[6 * kSector + 1] = fat_sum(image);
}
// Directory entries are 32 bytes, 32 to a sector. In a directory's first sector entry 0 describes
// the directory itself, so its files are counted from 1.
Bytes entry_at(const Bytes& image, std::size_t sector, std::size_t i) {
    const auto at = image.begin() + static_cast<std::ptrdiff_t>(sector * kSector + 32 * i);
    return Bytes(at, at + 32);
}
// The count may be less than a sector or span several, for example 4 * kSector for a whole FAT
// copy. The range has to lie inside the image, as nothing is checked here.
Bytes sector_bytes(const Bytes& image, std::size_t sector, std::size_t count = kSector) {
    const auto at = image.begin() + static_cast<std::ptrdiff_t>(sector * kSector);
    return Bytes(at, at + static_cast<std::ptrdiff_t>(count));
}

// What a new image must hold, written out from the format's tables: the boot-sector template,
// both FAT copies, one directory in sector 11 named `name`. Disk ID and checksum left zero.
Bytes expected_new_image(bool vault, std::uint8_t directory, const std::string& name) {
    // The array is larger than its initializer, but only the first 56 bytes are copied below. The
    // label and the boot code are placed separately at their own offsets.
    static const std::uint8_t kTemplate[184] = {
        0x18, 0x7E, 0x80, 0x02, 0x52, 0x00, 0x0B, 0x00, 0x02, 0x00, 0x01, 0x00, 0x0A, 0x00,
        0x04, 0x00, 0x00, 0x10, 0x02, 0x00, 0x06, 0x00, 0x00, 0xFF, 0x1E, 0x00, 0x03, 0x07,
        0x04, 0x08, 0x05, 0x09, 0x00, 0x02, 0x01, 0x00, 0x00, 0x00, 'N',  'a',  'm',  'e',
        'O',  'f',  'D',  'i',  's',  'k',  0x00, 'F',  '0',  '2',  '-',  'V',  '3',  '0'};
    Bytes image(vault ? kReelvaultSize : kReelkitSize, 0);
    std::memcpy(image.data(), kTemplate, 56);
    const char* label = vault ? "MB-02 with BS DOS by reelkit 2" : "MB-02 with BS DOS by QUINTARAX";
    // Both labels are exactly 30 characters, so one length serves both and the terminating zero is
    // not copied. The label fills bytes 97 to 126, clear of the boot code that starts at 128.
    std::memcpy(image.data() + 97, label, 30);
    static const std::uint8_t kBootCode[56] = {
        0xAF, 0xD3, 0xFE, 0x3E, 0x03, 0x21, 0x00, 0x40, 0x11, 0x01, 0x40, 0x01, 0x00, 0x01,
        0x75, 0xED, 0xB0, 0x06, 0x06, 0x36, 0x7E, 0xED, 0xB0, 0x04, 0x75, 0xED, 0xB0, 0x3D,
        0x20, 0xED, 0x44, 0x4D, 0x29, 0x29, 0x29, 0x09, 0x01, 0x0C, 0x00, 0x09, 0x7C, 0xE6,
        0x03, 0xF6, 0x58, 0x67, 0xEB, 0xED, 0xA0, 0xEB, 0x06, 0x20, 0x10, 0xFE, 0x18, 0xE6};
    std::memcpy(image.data() + 128, kBootCode, 56);
    // The larger geometry replaces two words that the template fills for the smaller one.
    if (vault) {
        put_word(image, 4, 127);
        put_word(image, 6, 8);
    }
    // The FAT words of sectors 0 to 11. Sectors 2 to 5 and 6 to 9 are the chains of the two FAT
    // copies, each ending in a full sector (0x8400); sector 10 is the root and sector 11 the first
    // directory. Word 0 stays zero here because its high byte is the checksum, which callers fill
    // in afterwards.
    const std::uint16_t words[] = {0x0000, 0xFF00, 0xC003, 0xC004, 0xC005, 0x8400,
                                   0xC007, 0xC008, 0xC009, 0x8400, 0x8400, 0x8400};
    for (std::size_t n = 0; n < std::size(words); ++n) {
        set_fat(image, n, words[n]);
    }
    if (!vault) {
        // These 244 words stand for sectors the smaller image does not have. Marking them 0xFFFF
        // keeps them from looking free.
        for (std::size_t n = 1804; n < 2048; ++n) {
            set_fat(image, n, 0xFFFF);
        }
    }
    std::uint8_t check = 0;
    for (std::size_t i = 0; i < name.size(); ++i) {
        // Zero bytes do not change an XOR, so a short name gives the same check byte whether or
        // not it is padded with zeros to 10.
        check ^= static_cast<std::uint8_t>(name[i]);
    }
    // The root sector has a four-byte slot for each directory: an in-use mark, the XOR of the
    // name, and a word with the first sector. Number 255 uses bytes 1020 to 1023, so 256 slots
    // fill the sector exactly. The word 0x800B points at sector 11, whichever number the directory
    // has.
    const std::size_t slot = 10 * kSector + 4 * directory;
    image[slot] = 0x80;
    image[slot + 1] = check;
    put_word(image, slot + 2, 0x800B);
    // Entry 0 of the directory's first sector carries its own name at offset 6, the same place
    // where a file entry has its name.
    image[11 * kSector] = 0x80;
    std::memcpy(image.data() + 11 * kSector + 6, name.data(), name.size());
    return image;
}

// Compares all but the random disk ID, whose XOR must sit in byte 22; byte 22 is then taken
// as the expected one.
void expect_image(const Bytes& actual, Bytes expected) {
    // The byte loops below index both images up to the same size, so a size mismatch has to end
    // this function here. The calling test still goes on afterwards.
    ASSERT_EQ(actual.size(), expected.size());
    std::uint8_t id_check = 0;
    for (std::size_t i = 64; i < 96; ++i) {
        id_check ^= actual[i];
        // The ID cannot be predicted, so it is copied into the expected image. That is why
        // `expected` is passed by value: the caller's image stays as it was.
        expected[i] = actual[i];
    }
    EXPECT_EQ(actual[22], id_check);
    expected[22] = id_check;
    for (std::size_t i = 0; i < actual.size(); ++i) {
        if (actual[i] != expected[i]) {
            ADD_FAILURE() << "first difference at byte " << i << " (sector " << i / kSector
                          << ", offset " << i % kSector << "): " << int{actual[i]} << " instead of "
                          << int{expected[i]};
            // Only the first difference is reported, with its sector and offset; one shifted
            // sector would otherwise print a thousand failures.
            return;
        }
    }
}

// Lays out a file entry: the kind in byte 0, the 17 header bytes from 5 to 21 (so the name is at 6
// to 15), the length as two words at 24 and 26, low word first, the flag at 28 and the first
// sector at 30. The kind is 0xB0 for a file with a header and 0xA0 for a headerless one. The
// length is separate from the one inside the header bytes.
Bytes tape_entry(std::uint8_t kind, const Bytes& header17, std::uint32_t length, std::uint8_t flag,
                 std::uint16_t first) {
    Bytes e(32, 0);
    e[0] = kind;
    std::copy(header17.begin(), header17.end(), e.begin() + 5);
    put_word(e, 22, 0x4001);
    put_word(e, 24, static_cast<std::uint16_t>(length));
    put_word(e, 26, static_cast<std::uint16_t>(length >> 16));
    e[28] = flag;
    put_word(e, 30, first);
    return e;
}

// A headerless block gets a made-up header with type 4 and a fixed name. The header's own length
// and parameters stay zero; the real length is found only in the words at 24 and 26.
Bytes noname_entry(std::uint32_t length, std::uint8_t flag, std::uint16_t first) {
    Bytes h(17, 0);
    h[0] = 4;
    std::memcpy(h.data() + 1, "..noname..", 10);
    return tape_entry(0xA0, h, length, flag, first);
}

// ---------------------------------------------------------------------------------------------

TEST(Converter, EmptyTapeMakesANewImageWithTheDirectoryOnly) {
    for (const bool vault : {false, true}) {
        TempDir dir;
        const Outcome r = convert(dir, {}, "3", vault);
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(r.out, (vault ? kReelvaultBanner : kReelkitBanner) + kDone);
        const Bytes image = test::read_bytes(dir.file("disk.mbd"));
        // The tape is given by its whole path, so the directory is named after the first 10
        // characters of the temporary directory's path and not after "game".
        Bytes expected = expected_new_image(vault, 3, dir.file("game").substr(0, 10));
        // Written as numbers so that the result does not depend on fat_sum. The words of sectors 1
        // to 11 add up to 0x7B3, which leaves 0xB3. The smaller image adds 488 bytes of 0xFF,
        // which is 0x18 modulo 256, and so gives 0xCB.
        expected[2 * kSector + 1] = expected[6 * kSector + 1] = vault ? 0xB3 : 0xCB;
        expect_image(image, expected);
        EXPECT_TRUE(test::sound_mb02_image(image));
        // A new image holds no 0xFFFF FAT word in the large geometry.
        if (vault) {
            EXPECT_EQ(fat(image, 2047), 0);
        }
    }
}

TEST(Converter, FilesTakeChainsFromSector128) {
    struct Case {
        std::size_t length;
        std::vector<std::uint16_t> words; // FAT words of sectors 128, 129, ...
    };
    // The lengths sit on both sides of a sector boundary. 1024 and 2048 end in a full sector
    // (0x8400) and must not take an extra empty one, while 1025 needs a second sector for one
    // byte. 3000 leaves 3000 - 2048 = 952 = 0x3B8 bytes in the third sector, hence 0x83B8.
    const std::vector<Case> cases = {
        {1, {0x8001}},
        {1024, {0x8400}},
        {1025, {0xC081, 0x8001}},
        {2048, {0xC081, 0x8400}},
        {3000, {0xC081, 0xC082, 0x83B8}},
    };
    for (const bool vault : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << "length " << c.length << (vault ? " vault" : ""));
            TempDir dir;
            const Bytes h = header_bytes(3, "file", static_cast<std::uint16_t>(c.length));
            const Bytes body = data(c.length);
            const Outcome r = convert(dir, join({block(0, h), body}), "7", vault);
            EXPECT_EQ(r.code, 0);
            EXPECT_EQ(r.out, (vault ? kReelvaultBanner : kReelkitBanner) +
                                 header_line("file      ") + data_line(static_cast<int>(c.length)) +
                                 kDone);
            const Bytes image = test::read_bytes(dir.file("disk.mbd"));
            Bytes expected = expected_new_image(vault, 7, dir.file("game").substr(0, 10));
            const Bytes entry =
                tape_entry(0xB0, h, static_cast<std::uint32_t>(c.length), 0xFF, 128);
            // The file goes 32 bytes into sector 11, right after the directory's own entry.
            std::copy(entry.begin(), entry.end(), expected.begin() + 11 * kSector + 32);
            for (std::size_t i = 0; i < c.words.size(); ++i) {
                set_fat(expected, 128 + i, c.words[i]);
            }
            // The file's bytes, and below a full last sector the byte after them, which here
            // is the block's checksum.
            const Bytes payload = payload_of(body);
            std::copy(payload.begin(), payload.end(), expected.begin() + 128 * kSector);
            if (c.length % kSector != 0) {
                // The offset is that of the first byte after the file. When the length is a
                // multiple of 1024 the last sector has no room left, and the sector after it must
                // stay zero.
                expected[128 * kSector + c.length] = body.back();
            }
            // This comes after the loop over set_fat, since the checksum has to include the words
            // of the file's chain.
            seal(expected);
            expect_image(image, expected);
            EXPECT_TRUE(test::sound_mb02_image(image));
        }
    }
}

TEST(Converter, SortsHeadersBodiesAndHeaderlessBlocks) {
    TempDir dir;
    // These headers announce 5, 2 and 4 bytes. Only the first is matched by the block that follows
    // it; the second never gets a body, and the third gets one of 2 bytes.
    const Bytes h1 = header_bytes(0, "first", 5);
    const Bytes h2 = header_bytes(3, "second", 2);
    const Bytes h3 = header_bytes(1, "third", 4);
    const Bytes d1 = data(5, 1), d2 = data(3, 2), d3 = data(2, 3), d4 = data(98, 4, 0x00),
                d5 = data(4, 5), d6 = data(17, 6, 0x55), d7 = data(6, 7, 0x00);
    // Blocks are numbered from 1 in tape order, headers included, which is how the warnings name
    // them: the header of "second" is block 4, the body of "third" block 6 and the last header
    // block 11. A block counts as a header only with flag 0 and a length word of 19, so d4 (flag
    // 0, length word 100) and d6 (length word 19, flag 0x55) are both data.
    const Bytes tape = join({
        d2,               // headerless at the head of the tape
        block(0, h1), d1, // header with its body
        block(0, h2),     // header followed by another header: nothing stored
        block(0, h3), d3, // the second header's body, longer than announced... shorter here
        d4,               // flag 0 but not 19 bytes (a custom loader's header): headerless
        d5,               // no header before it: headerless, its own length and flag
        d6,               // 19 bytes with flag 0x55: headerless data
        d7,               // flag 0 data at the end: headerless
        block(0, h1),     // header at the end of the tape: nothing stored
    });
    const std::string warning = "reelkit: warning: " + dir.file("game.tap") + ": ";
    const Outcome r =
        convert(dir, tape, "0", false, "disk.mbd",
                warning +
                    "block 4 is a header that no data block follows; no file is stored for "
                    "it\n" +
                    warning +
                    "block 6: its header announces 4 bytes but it holds 2; the file takes 2 "
                    "bytes from beyond the block\n" +
                    warning +
                    "block 11 is a header that no data block follows; no file is stored for it\n");
    EXPECT_EQ(r.code, 0);
    // The console shows all eleven blocks in tape order, including the two headers for which
    // nothing is stored.
    EXPECT_EQ(r.out, kReelkitBanner + data_line(3) + header_line("first     ") + data_line(5) +
                         header_line("second    ") + header_line("third     ") + data_line(2) +
                         data_line(98, 0) + data_line(4) + data_line(17, 0x55) + data_line(6, 0) +
                         header_line("first     ") + kDone);
    const Bytes image = test::read_bytes(dir.file("disk.mbd"));
    // Seven files come out of eleven blocks. Each is smaller than a sector, so their first sectors
    // run from 128 to 134 without a gap. The entry for "third" has the announced length 4, not the
    // 2 bytes its block holds.
    const std::vector<Bytes> entries = {
        noname_entry(3, 0xFF, 128),         tape_entry(0xB0, h1, 5, 0xFF, 129),
        tape_entry(0xB0, h3, 4, 0xFF, 130), noname_entry(98, 0x00, 131),
        noname_entry(4, 0xFF, 132),         noname_entry(17, 0x55, 133),
        noname_entry(6, 0x00, 134),
    };
    for (std::size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(entry_at(image, 11, i + 1), entries[i]) << "entry " << i + 1;
    }
    // The entry after the last file is still blank, so no header without a body left an entry
    // behind.
    EXPECT_EQ(entry_at(image, 11, entries.size() + 1), Bytes(32, 0));
    // The body of "third" announces 4 bytes but holds 2: its checksum and the next block's
    // first two bytes complete the file, and the next block is still stored on its own.
    EXPECT_EQ(sector_bytes(image, 130, 5), (Bytes{d3[3], d3[4], d3[5], d4[0], d4[1]}));
    // The block after the custom header keeps all its bytes, not the 98 of the block before.
    EXPECT_EQ(sector_bytes(image, 132, 5), Bytes(d5.begin() + 3, d5.end()));
    // Four bytes used in a last sector. A length carried over from the headerless block before it
    // would show here as 98, or 0x8062.
    EXPECT_EQ(fat(image, 132), 0x8004);
    // "first" announces 5 and the body holds 5: exactly the payload plus its checksum.
    EXPECT_EQ(sector_bytes(image, 129, 6), Bytes(d1.begin() + 3, d1.end()));
}

TEST(Converter, HeaderShorterThanBodyStoresTheAnnouncedLength) {
    TempDir dir;
    const Bytes h = header_bytes(3, "short", 10);
    const Bytes body = data(2000);
    ASSERT_EQ(convert(dir, join({block(0, h), body}), "3", false, "disk.mbd",
                      "reelkit: warning: " + dir.file("game.tap") +
                          ": block 2: its header announces 10 bytes but it holds 2000; the last "
                          "1990 are not stored\n")
                  .code,
              0);
    const Bytes image = test::read_bytes(dir.file("disk.mbd"));
    // A last sector with 10 bytes used. The 2000 bytes of the body would have needed two sectors,
    // so the free word of sector 129 shows that the header's length also decides how much space is
    // taken.
    EXPECT_EQ(fat(image, 128), 0x800A);
    EXPECT_EQ(fat(image, 129), 0);
    // Ten stored bytes and the one after them. That one is still payload here, as the body goes on
    // well past the announced length.
    EXPECT_EQ(sector_bytes(image, 128, 11), Bytes(body.begin() + 3, body.begin() + 14));
}

// A cut block's missing bytes are zeros, never what the sector held: a free sector of an
// existing image may still hold a deleted file's bytes.
TEST(Converter, CutBlockIsCompletedWithZerosNotOldSectorBytes) {
    TempDir dir;
    ASSERT_EQ(convert(dir, {}).code, 0);
    Bytes image = test::read_bytes(dir.file("disk.mbd"));
    // Sectors 128 and 129 are filled while their FAT words still call them free. They are the two
    // sectors the file will take, so any byte the program fails to write would read as 0xAA.
    std::fill(image.begin() + 128 * kSector, image.begin() + 130 * kSector, 0xAA);
    test::write_bytes(dir.file("disk.mbd"), image);
    // 1500 bytes announced after a header; the file ends after 1000 of them.
    const Bytes h = header_bytes(3, "cut", 1500);
    Bytes body = data(1500);
    // Keeps the length word, which still promises a block of 1504 bytes, with the flag and 1000
    // payload bytes. The missing 501 bytes are 500 of payload and the checksum. The block starts
    // at offset 21, behind the 21 bytes of the header block.
    body.resize(3 + 1000);
    const Outcome r = convert(dir, join({block(0, h), body}), "3", false, "disk.mbd",
                              "reelkit: warning: " + dir.file("game.tap") +
                                  ": block 2 at offset 21 is cut short: 501 of its 1504 bytes are "
                                  "missing, stored as zeros\n");
    EXPECT_EQ(r.code, 0);
    image = test::read_bytes(dir.file("disk.mbd"));
    // The entry keeps the announced 1500 bytes although only 1000 were on the tape.
    EXPECT_EQ(entry_at(image, 11, 1), tape_entry(0xB0, h, 1500, 0xFF, 128));
    Bytes expected(body.begin() + 3, body.end());
    expected.resize(1501, 0); // the file and the byte after it, which the last sector takes
    EXPECT_EQ(sector_bytes(image, 128), Bytes(expected.begin(), expected.begin() + kSector));
    // 1501 - 1024 leaves 477 bytes to compare in the second sector: the last 476 of the file and
    // the one after it. The FAT word counts only the 476.
    EXPECT_EQ(sector_bytes(image, 129, 1501 - kSector),
              Bytes(expected.begin() + kSector, expected.end()));
    EXPECT_EQ(fat(image, 129), 0x8000 | (1500 - kSector));
}

// Everything the disk cannot keep as the tape has it is said, block by block; an MB-02 entry
// keeps every header field and flag, and a second run hears of the names already there.
TEST(Converter, WhatTheDiskCannotKeepIsWarnedAbout) {
    TempDir dir;
    std::vector<std::string> lines = test::lossy_tape_changes();
    lines.push_back(
        "block 12: the file \"four\" has the type and name of block 1's; a directory keeps both");
    lines.push_back("block 14 is a header that no data block follows; no file is stored for it");
    std::string warnings = test::warning_lines("reelkit", dir.file("game.tap"), lines);
    // The image is new on this run, so convert adds the warning about the directory's name after
    // these lines. On the second run the image exists and no such line is expected.
    EXPECT_EQ(convert(dir, test::lossy_tape(), "3", false, "disk.mbd", warnings).code, 0);
    // Again into the same directory: the run is told of each name it holds already; "..noname.."
    // names no file, so the headerless block 7 gets no such line.
    const auto held = [](const char* block, const char* name) {
        return std::string("block ") + block +
               ": the directory already holds a file of its type and name \"" + name +
               "\"; both are kept";
    };
    // The lines have to stand in block order, with the notices about names already held mixed in
    // among those of the first run, because run compares standard error as one string.
    const std::vector<std::string> again = {
        held("1", "four"), held("3", "long"), lines[0],           held("5", "short"), lines[1],
        lines[2],          held("8", "ab"),   held("10", "flag"), held("12", "four"), lines[4],
    };
    warnings = test::warning_lines("reelkit", dir.file("game.tap"), again);
    EXPECT_EQ(convert(dir, test::lossy_tape(), "3", false, "disk.mbd", warnings).code, 0);
}

TEST(Converter, EmptyFileTakesNoSector) {
    TempDir dir;
    const Bytes h = header_bytes(3, "empty", 0);
    // The empty body is still a block of four bytes with a length word of 2, so it answers the
    // header and the file gets an entry.
    const Outcome r = convert(dir, join({block(0, h), data(0), data(1, 9)}));
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out,
              kReelkitBanner + header_line("empty     ") + data_line(0) + data_line(1) + kDone);
    const Bytes image = test::read_bytes(dir.file("disk.mbd"));
    // The empty file's entry names sector 128 without taking it, and the next file really starts
    // there. Two entries with the same first sector are therefore valid when one has the length 0.
    EXPECT_EQ(entry_at(image, 11, 1), tape_entry(0xB0, h, 0, 0xFF, 128));
    EXPECT_EQ(entry_at(image, 11, 2), noname_entry(1, 0xFF, 128));
    // The one used byte belongs to the headerless block, and sector 129 is still free, so the
    // empty file took nothing from the FAT.
    EXPECT_EQ(fat(image, 128), 0x8001);
    EXPECT_EQ(fat(image, 129), 0);
    EXPECT_TRUE(test::sound_mb02_image(image));
}

// What a cut tape holds is stored, and the user is told what was missing.
TEST(Converter, DamagedTapesStoreOnlyWholeBlocks) {
    struct Case {
        const char* what;
        Bytes tape;
        std::string lines;
        std::vector<Bytes> entries;
        std::vector<std::string> warnings = {}; // each after "reelkit: warning: TAPE: "
    };
    // This block is 6 bytes long, which is why the damage in many of the cases below is reported
    // at offset 6 and as block 2.
    const Bytes d = data(2);
    // The missing bytes follow from the length word plus its own two bytes. The word 9 means 11
    // bytes, so a tail of 3 lacks 8; a cut header means 21 bytes, and with 6 present it lacks 15.
    // A length word of 0 has no flag of its own, so the console shows the next byte on the tape,
    // here the 1 that starts the following length word.
    const std::vector<Case> cases = {
        {"tail of three bytes",
         join({d, Bytes{9, 0, 0xFF}}),
         data_line(2),
         {noname_entry(2, 0xFF, 128)},
         {"block 2 at offset 6 is cut short: 8 of its 11 bytes are missing, too many to tell "
          "its kind; the 3 stray bytes are not stored"}},
        {"a block of length 1 at the end",
         join({d, Bytes{1, 0, 0xFF}}),
         data_line(2),
         {noname_entry(2, 0xFF, 128)},
         {"block 2 at offset 6 has the length 1, too short for a flag and a checksum; not "
          "stored"}},
        {"tail of one byte",
         join({d, Bytes{1}}),
         data_line(2),
         {noname_entry(2, 0xFF, 128)},
         {"block 2 at offset 6: the tape ends inside its length word; the stray byte is not "
          "stored"}},
        // Length words 0 and 1 are reported and skipped, and do not count as the block before
        // the next: a header still announces the block after them.
        {"length words 0 and 1 after a header",
         join({block(0, header_bytes(3, "code", 2)), Bytes{0, 0}, Bytes{1, 0, 0x77}, d}),
         header_line("code      ") + data_line(-2, 1) + data_line(-1, 0x77) + data_line(2),
         {tape_entry(0xB0, header_bytes(3, "code", 2), 2, 0xFF, 128)}},
        {"length words 0 and 1 after a custom header",
         join({data(2, 1, 0x00), Bytes{0, 0}, Bytes{1, 0, 0x77}, d}),
         data_line(2, 0) + data_line(-2, 1) + data_line(-1, 0x77) + data_line(2),
         {noname_entry(2, 0x00, 128), noname_entry(2, 0xFF, 129)}},
        {"block cut short by the end of the file",
         Bytes{10, 0, 0xFF, 1, 2},
         data_line(8),
         {noname_entry(8, 0xFF, 128)},
         {"block 1 at offset 0 is cut short: 7 of its 12 bytes are missing, stored as zeros"}},
        {"header cut short",
         Bytes{19, 0, 0, 3, 'a', 'b'},
         "Processing >>> HEADER: length=19 bytes, flag=0x0, name: ab" + std::string(8, '\0') + "\n",
         {},
         {"block 1 at offset 0 is cut short: 15 of its 21 bytes are missing",
          "block 1 is a header that no data block follows; no file is stored for it"}},
        {"second block cut short",
         join({d, Bytes{10, 0, 0xFF, 1, 2}}),
         data_line(2) + data_line(8),
         {noname_entry(2, 0xFF, 128), noname_entry(8, 0xFF, 129)},
         {"block 2 at offset 6 is cut short: 7 of its 12 bytes are missing, stored as zeros"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        std::string warnings;
        for (const std::string& warning : c.warnings) {
            // The warnings can be completed only here, since each case has its own temporary
            // directory and so its own tape path.
            warnings += "reelkit: warning: " + dir.file("game.tap") + ": " + warning + "\n";
        }
        const Outcome r = convert(dir, c.tape, "3", false, "disk.mbd", warnings);
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(r.out, kReelkitBanner + c.lines + kDone);
        const Bytes image = test::read_bytes(dir.file("disk.mbd"));
        for (std::size_t i = 0; i < c.entries.size(); ++i) {
            EXPECT_EQ(entry_at(image, 11, i + 1), c.entries[i]) << "entry " << i + 1;
        }
        // A blank entry right after the expected ones proves that the damaged part added no file.
        EXPECT_EQ(entry_at(image, 11, c.entries.size() + 1), Bytes(32, 0));
    }
}

TEST(Converter, DirectoryNumbers) {
    struct Case {
        std::string text;
        int directory; // -1: refused
    };
    // An empty argument is most often an unset shell variable: refused, never directory 0.
    const std::vector<Case> cases = {{"255", 255}, {"007", 7},    {"", -1},    {"0", 0},
                                     {"256", -1},  {"65536", -1}, {"-1", -1},  {"1a", -1},
                                     {" 1", -1},   {"+1", -1},    {"\xB1", -1}};
    for (const auto& c : cases) {
        SCOPED_TRACE("argument '" + c.text + "'");
        TempDir dir;
        const std::string refusal = "reelkit: invalid directory number '" + c.text +
                                    "': it must be 0 to 255\n"
                                    "Try 'reelkit --help' for more information.\n";
        // An empty tape is enough, because the test is about the argument and the directory it
        // creates.
        test::write_bytes(dir.file("game.tap"), {});
        // Uses run and not convert, since convert would expect the naming warning whenever the
        // image is missing, and a refused number never gets that far.
        const Outcome r = run(false, {dir.file("game.tap"), c.text, dir.file("disk.mbd")}, 12345,
                              c.directory < 0 ? refusal
                                              : named_after(false, std::to_string(c.directory),
                                                            dir.file("game.tap")));
        if (c.directory < 0) {
            EXPECT_EQ(r.code, 1);
            EXPECT_EQ(r.out, kReelkitBanner + "Wrong number of directory!!!\n");
            // A refused number must leave no image behind, not even an empty one.
            EXPECT_FALSE(test::file_exists(dir.file("disk.mbd")));
            continue;
        }
        EXPECT_EQ(r.code, 0);
        const Bytes image = test::read_bytes(dir.file("disk.mbd"));
        // The number selects the slot in the root sector, but the directory itself goes into
        // sector 11 in each case, the first one free in a new image.
        EXPECT_EQ(word_at(image, 10 * kSector + 4 * c.directory + 2), 0x800B);
        EXPECT_EQ(image[10 * kSector + 4 * c.directory], 0x80);
    }
}

TEST(Converter, BaseNamesComeFromThePathAsGiven) {
    struct Case {
        std::string path; // relative to the test directory
        std::string name;
        bool warned; // a name no user means, said on standard error
    };
    // The name is the path up to the first '.', cut to 10 bytes and filled up with zeros, not
    // spaces. Slashes count as part of it, and those cases are the ones that get a warning. The
    // zeros are added as separate strings or characters because a literal would end at its first
    // zero.
    const std::vector<Case> cases = {
        {"sub/name.tap", std::string("sub/name") + '\0' + '\0', true},
        {"./game.tap", std::string(10, '\0'), true},
        {"averylongtapename.tap", "averylongt", false},
        {"noext", std::string("noext") + std::string(5, '\0'), false},
        {"a.b.tap", std::string("a") + std::string(9, '\0'), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        TempDir dir;
        mkdir(dir.file("sub").c_str(), 0755);
        test::write_bytes(dir.file(c.path), {});
        // Relative paths as a user types them, from inside the test directory.
        const std::string cwd = [] {
            char buffer[4096];
            return std::string(getcwd(buffer, sizeof buffer));
        }();
        ASSERT_EQ(chdir(dir.path().c_str()), 0);
        const Outcome r = run(false, {c.path, "1", "disk.mbd"}, 12345,
                              c.warned ? named_after(false, "1", c.path) : "");
        ASSERT_EQ(chdir(cwd.c_str()), 0);
        EXPECT_EQ(r.code, 0);
        const Bytes image = test::read_bytes(dir.file("disk.mbd"));
        // The name in the directory's own entry is compared over its full 10 bytes, so the zero
        // padding is checked as well.
        EXPECT_EQ(std::string(image.begin() + 11 * kSector + 6, image.begin() + 11 * kSector + 16),
                  c.name);
        std::uint8_t check = 0;
        for (const char ch : c.name) {
            check ^= static_cast<std::uint8_t>(ch);
        }
        // Directory 1 has its slot at offset 4 of the root sector, and the check byte is the
        // second byte of the slot.
        EXPECT_EQ(image[10 * kSector + 4 + 1], check);
    }
}

TEST(Converter, ExtendsExistingImages) {
    TempDir dir;
    const Bytes first_tape = join({header("one", 3), data(3)});
    ASSERT_EQ(convert(dir, first_tape, "3").code, 0);
    const Bytes before = test::read_bytes(dir.file("disk.mbd"));

    // Another tape into the same directory: the directory keeps its name.
    test::write_bytes(dir.file("other.tap"), join({header("two", 2), data(2)}));
    Outcome r = run(false, {dir.file("other.tap"), "3", dir.file("disk.mbd")});
    EXPECT_EQ(r.code, 0);
    Bytes image = test::read_bytes(dir.file("disk.mbd"));
    // The boot sector, with its disk ID, and the root sector must be the same as before: adding
    // files touches neither.
    EXPECT_EQ(sector_bytes(image, 0), sector_bytes(before, 0));
    EXPECT_EQ(sector_bytes(image, 10), sector_bytes(before, 10));
    // The first 64 bytes are the directory's own entry and that of file "one". The new file must
    // be added behind them as entry 2.
    EXPECT_EQ(sector_bytes(image, 11, 64), sector_bytes(before, 11, 64));
    EXPECT_EQ(entry_at(image, 11, 2)[6], 't');
    // Offset 64 is entry 2, and its word at 30 is the first sector. File "one" holds sector 128,
    // so "two" starts at 129.
    EXPECT_EQ(word_at(image, 11 * kSector + 64 + 30), 129);

    // A directory the image lacks is created, named after the tape, in the next low sector.
    r = run(false, {dir.file("other.tap"), "200", dir.file("disk.mbd")}, 12345,
            named_after(false, "200", dir.file("other.tap")));
    EXPECT_EQ(r.code, 0);
    image = test::read_bytes(dir.file("disk.mbd"));
    // Slot 200 is at offset 800, and 0x800C points at sector 12. The new directory takes the
    // sector after directory 3 and not one from 128 on, where the files go.
    EXPECT_EQ(word_at(image, 10 * kSector + 800 + 2), 0x800C);
    EXPECT_EQ(fat(image, 12), 0x8400);
    const std::string name = dir.file("other").substr(0, 10);
    EXPECT_EQ(std::string(image.begin() + 12 * kSector + 6, image.begin() + 12 * kSector + 16),
              name);

    // Running the same tape again stores its files again, and says that the name is there twice.
    r = run(false, {dir.file("other.tap"), "200", dir.file("disk.mbd")}, 12345,
            "reelkit: warning: " + dir.file("other.tap") +
                ": block 1: the directory already holds a file of its type and name \"two\"; "
                "both are kept\n");
    EXPECT_EQ(r.code, 0);
    image = test::read_bytes(dir.file("disk.mbd"));
    EXPECT_EQ(entry_at(image, 12, 1)[6], 't');
    EXPECT_EQ(entry_at(image, 12, 2)[6], 't');
    // The first copy of "two" in this directory took sector 130 and the second takes 131, so the
    // repeated file has its own data and does not share a sector.
    EXPECT_EQ(word_at(image, 12 * kSector + 64 + 30), 131);
    // After three runs on one image both checksums must fit and the two FAT copies must still be
    // equal in all four sectors.
    EXPECT_EQ(image[2 * kSector + 1], fat_sum(image));
    EXPECT_EQ(image[6 * kSector + 1], fat_sum(image));
    EXPECT_EQ(sector_bytes(image, 2, 4 * kSector), sector_bytes(image, 6, 4 * kSector));
    EXPECT_TRUE(test::sound_mb02_image(image));
}

TEST(Converter, ShortImageIsCompletedAndFatByteZeroKept) {
    for (const bool vault : {false, true}) {
        TempDir dir;
        ASSERT_EQ(convert(dir, {}, "1", vault).code, 0);
        Bytes image = test::read_bytes(dir.file("disk.mbd"));
        // In both copies: copies that differ are damage a writer refuses.
        image[2 * kSector] = 0x5A;
        image[6 * kSector] = 0x5A;
        // The cut falls 17 bytes into sector 200. The FAT, the directory and sector 128, where the
        // new file goes, are all still there, so only free sectors are lost.
        image.resize(200 * kSector + 17);
        test::write_bytes(dir.file("disk.mbd"), image);
        const std::size_t whole = vault ? kReelvaultSize : kReelkitSize;
        const std::string warning = std::string(vault ? "reelvault" : "reelkit") +
                                    ": warning: " + dir.file("disk.mbd") +
                                    ": image cut short: " + std::to_string(whole - image.size()) +
                                    " of its " + std::to_string(whole) + " bytes missing\n";
        ASSERT_EQ(
            convert(dir, join({header("x", 1), data(1)}), "1", vault, "disk.mbd", warning).code, 0);
        const Bytes after = test::read_bytes(dir.file("disk.mbd"));
        EXPECT_EQ(after.size(), whole);
        EXPECT_EQ(after[2 * kSector], 0x5A);
        EXPECT_EQ(after[6 * kSector], 0x5A);
        EXPECT_EQ(after[2 * kSector + 1], fat_sum(after));
        // The part added to reach full size is all zeros. This holds because the file was stored
        // below the cut.
        EXPECT_EQ(Bytes(after.begin() + 200 * kSector + 17, after.end()),
                  Bytes(after.size() - 200 * kSector - 17, 0));
    }
}

TEST(Converter, TheThirtySecondFileGrowsTheDirectory) {
    TempDir dir;
    Bytes tape;
    // A directory sector has room for 32 entries, but the first is the directory's own, so 31
    // files fit and the 32nd needs another sector.
    for (int i = 0; i < 32; ++i) {
        std::string name(1, 'f');
        name += std::to_string(i);
        tape = join({tape, header(name, 1), data(1)});
    }
    ASSERT_EQ(convert(dir, tape).code, 0);
    const Bytes image = test::read_bytes(dir.file("disk.mbd"));
    // Sector 11 was the end of the chain and now links to sector 12, which has become the last one
    // and is marked full.
    EXPECT_EQ(fat(image, 11), 0xC00C);
    EXPECT_EQ(fat(image, 12), 0x8400);
    EXPECT_EQ(entry_at(image, 11, 31)[6], 'f');
    // In the added sector entry 0 is an ordinary file. Only the first sector of a directory starts
    // with the directory's own entry.
    EXPECT_EQ(std::string(image.begin() + 12 * kSector + 6, image.begin() + 12 * kSector + 9),
              "f31");
    // Each file is one byte long and takes one sector, so the 32nd starts at 128 + 31 = 159. The
    // sector that the directory gained came from below 128 and did not shift the files.
    EXPECT_EQ(word_at(image, 12 * kSector + 30), 128 + 31);
    EXPECT_EQ(fat(image, 128 + 31), 0x8001);
    EXPECT_TRUE(test::sound_mb02_image(image));
}

// An image made by the converter with the given FAT words set in both copies.
Bytes image_with(bool vault, const std::vector<std::pair<std::size_t, std::size_t>>& used,
                 std::uint16_t word = 0x8400) {
    TempDir dir;
    // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns one.
    EXPECT_EQ(convert(dir, {}, "3", vault).code, 0);
    Bytes image = test::read_bytes(dir.file("disk.mbd"));
    // The ranges are half open: {12, 1804} marks sectors 12 to 1803. The default word looks like a
    // full last sector, so the sectors count as used although no directory entry leads to them.
    for (const auto& [from, to] : used) {
        for (std::size_t n = from; n < to; ++n) {
            set_fat(image, n, word);
        }
    }
    seal(image);
    return image;
}

TEST(Converter, DataFallsBackBelowSector128OnlyWhenAllAboveIsTaken) {
    for (const bool vault : {false, true}) {
        SCOPED_TRACE(vault ? "reelvault" : "reelkit");
        const std::size_t end = vault ? 2048 : 1804;
        TempDir dir;
        // Leave two sectors free at the top: the file takes them first, then sector 12.
        test::write_bytes(dir.file("disk.mbd"), image_with(vault, {{128, end - 2}}));
        // 3000 bytes need three sectors and only two are free from 128 on. Sectors 12 to 127 are
        // free all along, so a program that searched from the bottom would start at 12.
        ASSERT_EQ(convert(dir, join({header("big", 3000), data(3000)}), "3", vault).code, 0);
        const Bytes image = test::read_bytes(dir.file("disk.mbd"));
        // In the smaller image the chain is 1802, 1803, 12: it goes up first and then links back
        // down. The last part holds 3000 - 2048 = 952 bytes, hence 0x83B8.
        EXPECT_EQ(fat(image, end - 2), 0xC000 | (end - 1));
        EXPECT_EQ(fat(image, end - 1), 0xC00C);
        EXPECT_EQ(fat(image, 12), 0x83B8);
        EXPECT_EQ(word_at(image, 11 * kSector + 32 + 30), end - 2);
    }
}

// The program's own line is followed, quiet or not, by one on standard error that names the
// image, says what is full and how many of the tape's files fit, and that nothing was stored.
TEST(Converter, FullDiskStopsAndLeavesTheImageAlone) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::size_t, std::size_t>> used;
        Bytes tape;
        std::string message;
        std::string lines;
        std::string full; // the line after the message, from the image path on
    };
    const std::string unchanged = "; nothing was stored, the image is left as it was\n";
    // Which message appears depends on where space runs out. "FAT full" means that no sector is
    // left to start a file. "Disk full" means that a file has started but cannot go on: two
    // sectors are free, one goes to the first block, and 2000 bytes need two. "Root full" means
    // that the directory itself needs a sector. An empty tape here asks the loop to build one.
    const std::vector<Case> cases = {
        {"no sector for the file",
         {{12, 1804}},
         join({header("a", 5), data(5), header("b", 5), data(5)}),
         "FAT full!!!\n",
         header_line("a         ") + data_line(5),
         ": no free sector is left for a file (the image had none): 0 of the tape's 2 files fit" +
             unchanged},
        // A listing of the image still shows the three sectors free: the run that took them
        // wrote nothing.
        {"the tape's own files took the free sectors",
         {{12, 1801}},
         join({header("a", 5), data(5), header("b", 5), data(5), header("c", 5), data(5),
               header("d", 5), data(5)}),
         "FAT full!!!\n",
         header_line("a         ") + data_line(5) + header_line("b         ") + data_line(5) +
             header_line("c         ") + data_line(5) + header_line("d         ") + data_line(5),
         ": no free sector is left for a file (the tape's earlier files took the 3 that were "
         "free): 3 of the tape's 4 files fit" +
             unchanged},
        {"disk fills while copying",
         {{12, 1802}},
         join({data(1), header("a", 2000), data(2000)}),
         "Disk full!!!\n",
         data_line(1) + header_line("a         ") + data_line(2000),
         ": the disk is full: 1 of the tape's 2 files fit" + unchanged},
        // The directory needs a new sector for the 32nd entry, and the only free sector is the
        // one chosen for that file's data.
        {"directory cannot grow",
         {{13, 1804}},
         {},
         "Root full!!!\n",
         {},
         ": directory 3 is full and no free sector is left for it to grow: 31 of the tape's 32 "
         "files fit" +
             unchanged},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        Bytes image = image_with(false, c.used);
        Bytes tape = c.tape;
        std::string lines = c.lines;
        if (tape.empty()) {
            // 31 empty files fill the first directory sector; the 32nd file no longer fits.
            for (int i = 0; i < 31; ++i) {
                // Names run from "100" to "130". Padding to 10 is needed for the expected console
                // line; header pads the name by itself.
                std::string name = std::to_string(100 + i);
                tape = join({tape, header(name, 0), data(0)});
                name.resize(10, ' ');
                lines += header_line(name) + data_line(0);
            }
            tape = join({tape, header("last", 1), data(1)});
            lines += header_line("last      ") + data_line(1);
        }
        test::write_bytes(dir.file("disk.mbd"), image);
        const std::string full = "reelkit: " + dir.file("disk.mbd") + c.full;
        const Outcome r = convert(dir, tape, "3", false, "disk.mbd", full);
        EXPECT_EQ(r.code, 5);
        EXPECT_EQ(r.out, kReelkitBanner + lines + c.message);
        // With -q standard output stays empty and the program's own message moves to standard
        // error, in front of the line that explains it. The first run stored nothing, so this one
        // meets the same full image.
        const Outcome quiet = run(false, {"-q", dir.file("game.tap"), "3", dir.file("disk.mbd")},
                                  12345, c.message + full);
        EXPECT_EQ(quiet.code, 5);
        EXPECT_EQ(quiet.out, "");
        EXPECT_EQ(test::read_bytes(dir.file("disk.mbd")), image);
        // The list of files is exact, so a temporary file left over from the abandoned write would
        // fail the test.
        EXPECT_EQ(dir.entries(), (std::vector<std::string>{"disk.mbd", "game.tap"}));
    }
}

TEST(Converter, NoSectorForAMissingDirectory) {
    TempDir dir;
    // Sector 11 is already held by directory 3; with 12 to 1803 marked as well, directory 9 has
    // nowhere to go.
    const Bytes image = image_with(false, {{11, 1804}});
    test::write_bytes(dir.file("disk.mbd"), image);
    const Outcome r =
        convert(dir, join({header("a", 1), data(1)}), "9", false, "disk.mbd",
                "reelkit: " + dir.file("disk.mbd") +
                    ": no free sector is left for directory 9; nothing was stored, the image is "
                    "left as it was\n");
    EXPECT_EQ(r.code, 5);
    // No block line appears before the message: the run ends over the directory before it reports
    // any block of the tape.
    EXPECT_EQ(r.out, kReelkitBanner + "Root full!!!\n");
    EXPECT_EQ(test::read_bytes(dir.file("disk.mbd")), image);
}

TEST(Converter, RefusesImagesOfAnotherKind) {
    TempDir dir;
    ASSERT_EQ(convert(dir, {}, "3", false, "kit.mbd").code, 0);
    ASSERT_EQ(convert(dir, {}, "3", true, "vault.mbd").code, 0);
    const Bytes kit = test::read_bytes(dir.file("kit.mbd"));
    const Bytes vault = test::read_bytes(dir.file("vault.mbd"));

    // `vault` picks both the program to run and the intact image that `damage` then changes or
    // replaces as a whole.
    struct Case {
        const char* what;
        bool vault;
        std::function<void(Bytes&)> damage;
        int code;
    };
    // Code 4 is for an image of the right kind whose geometry the program does not handle, code 3
    // for a file that is not such an image. The existing empty file falls under 3: it is refused,
    // not treated as a missing image to be created.
    const std::vector<Case> cases = {
        {"reelvault image given to reelkit", false, [&](Bytes& b) { b = vault; }, 4},
        {"reelkit image given to reelvault", true, [&](Bytes& b) { b = kit; }, 4},
        {"80 tracks", false, [](Bytes& b) { put_word(b, 4, 80); }, 4},
        {"word at 10 not 1", false, [](Bytes& b) { put_word(b, 10, 2); }, 4},
        {"byte 3 not 2", false, [](Bytes& b) { b[3] = 1; }, 3},
        {"byte 32 set", false, [](Bytes& b) { b[32] = 1; }, 3},
        {"byte 37 set", true, [](Bytes& b) { b[37] = 1; }, 3},
        {"empty file", false, [](Bytes& b) { b.clear(); }, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes image = c.vault ? vault : kit;
        c.damage(image);
        test::write_bytes(dir.file("disk.mbd"), image);
        const Outcome r = convert(dir, join({header("a", 1), data(1)}), "3", c.vault);
        EXPECT_EQ(r.code, c.code);
        const std::string path = dir.file("disk.mbd");
        EXPECT_EQ(r.out, (c.vault ? kReelvaultBanner : kReelkitBanner) +
                             (c.code == 3
                                  ? "Input file '" + path + "' is not MB-02+ image!\n"
                                  : "Existing MB-02+ image in '" + path + "' is not supported!\n"));
        // A refused image must be left byte for byte as it was.
        EXPECT_EQ(test::read_bytes(path), image);
    }
}

TEST(Converter, RefusesDamagedLayoutsAndDirectories) {
    struct Case {
        const char* what;
        std::function<void(Bytes&)> damage;
        std::string directory = "3";
    };
    // The words at 12 and 14 of the boot sector give the root sector and the size of a FAT copy,
    // and those at 18 and 20 where the two copies start. Offset 14 in sector 10 is the
    // first-sector word of directory 3, since its slot starts at 12. A second copy at sector 4
    // would overlap the first, which covers 2 to 5, and 0xC00B in sector 11 links the directory to
    // itself.
    const std::vector<Case> cases = {
        {"root sector 0", [](Bytes& b) { put_word(b, 12, 0); }},
        {"root sector 1", [](Bytes& b) { put_word(b, 12, 1); }},
        {"root sector beyond the image", [](Bytes& b) { put_word(b, 12, 1804); }},
        {"root sector inside a FAT copy", [](Bytes& b) { put_word(b, 12, 7); }},
        {"no FAT sectors", [](Bytes& b) { put_word(b, 14, 0); }},
        {"FAT copies overlap", [](Bytes& b) { put_word(b, 20, 4); }},
        {"first FAT copy on sector 1", [](Bytes& b) { put_word(b, 18, 1); }},
        {"FAT copy running off the image", [](Bytes& b) { put_word(b, 20, 1802); }},
        {"huge FAT", [](Bytes& b) { put_word(b, 14, 0xFFFF); }},
        {"directory beyond the image", [](Bytes& b) { put_word(b, 10 * kSector + 14, 0xBFFF); }},
        {"directory on the root sector", [](Bytes& b) { put_word(b, 10 * kSector + 14, 0x800A); }},
        {"directory on sector 0", [](Bytes& b) { put_word(b, 10 * kSector + 14, 0x8000); }},
        {"directory chain loops", [](Bytes& b) { set_fat(b, 11, 0xC00B); }},
        {"directory chain runs into a FAT copy", [](Bytes& b) { set_fat(b, 11, 0xC006); }},
        {"directory chain runs off the image", [](Bytes& b) { set_fat(b, 11, 0xC000 | 1900); }},
        {"directory sector marked free", [](Bytes& b) { set_fat(b, 11, 0x0000); }},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from a fresh image, so one kind of damage cannot hide another.
        Bytes image = image_with(false, {});
        c.damage(image);
        test::write_bytes(dir.file("disk.mbd"), image);
        const Outcome r = convert(dir, join({header("a", 1), data(1)}), c.directory);
        EXPECT_EQ(r.code, 3);
        EXPECT_EQ(r.out, kReelkitBanner + "Input file '" + dir.file("disk.mbd") +
                             "' is not MB-02+ image!\n");
        EXPECT_EQ(test::read_bytes(dir.file("disk.mbd")), image);
    }
}

TEST(Converter, NeverAllocatesReservedOrMissingSectors) {
    TempDir dir;
    // A damaged FAT that calls the layout's own sectors and the words beyond the disk free,
    // with everything else in use: nothing is left to take.
    Bytes image = image_with(false, {{12, 1804}});
    // The loop stops before sector 11 because a directory sector marked free is refused as damage,
    // and the run would never get to look for space. Clearing word 0 also clears the checksum
    // byte, so seal has to come after both loops.
    for (std::size_t n = 0; n < 11; ++n) {
        set_fat(image, n, 0);
    }
    for (std::size_t n = 1804; n < 2048; ++n) {
        set_fat(image, n, 0);
    }
    seal(image);
    test::write_bytes(dir.file("disk.mbd"), image);
    // A listing counts those words free, so the line after "FAT full!!!" says why they are no
    // room for a file.
    const Outcome r =
        convert(dir, join({header("a", 1), data(1)}), "3", false, "disk.mbd",
                "reelkit: " + dir.file("disk.mbd") +
                    ": no free sector is left for a file (the image had none; the 10 sectors the "
                    "allocation table still marks free are the disk's own or beyond sector "
                    "16127, where no file can go): 0 of the tape's 1 file fit; nothing was "
                    "stored, the image is left as it was\n");
    EXPECT_EQ(r.code, 5);
    EXPECT_EQ(r.out, kReelkitBanner + header_line("a         ") + data_line(1) + "FAT full!!!\n");
    EXPECT_EQ(test::read_bytes(dir.file("disk.mbd")), image);
}

TEST(Converter, CommandLineAndFileErrors) {
    TempDir dir;
    test::write_bytes(dir.file("game.tap"), {});
    struct Case {
        bool vault;
        // The arguments after the program name, which run adds itself.
        std::vector<std::string> args;
        int code;
        std::string message;
        std::string err; // after the specified message, on standard error
    };
    const std::string tap = dir.file("game.tap");
    const std::string usage = " <tapfile.tap> <number of directory> <mbdfile.mbd>\n";
    const auto try_help = [](const char* program) {
        return "Try '" + std::string(program) + " --help' for more information.\n";
    };
    const auto reason = [](const std::string& path, const std::string& text) {
        return "reelkit: " + path + ": " + text + "\n";
    };
    mkdir(dir.file("image-is-a-directory").c_str(), 0755);
    // Code 1 is for a bad command line, 2 for a tape that cannot be read and 6 for an image that
    // cannot be written. The program's fixed message goes to standard output and the reason to
    // standard error. System reasons are taken from strerror, so the expected text follows the
    // platform.
    const std::vector<Case> cases = {
        {false, {tap, "1"}, 1, "Syntax: reelkit" + usage, try_help("reelkit")},
        {false, {tap, "1", "x", "y"}, 1, "Syntax: reelkit" + usage, try_help("reelkit")},
        {true, {}, 1, "Syntax: reelvault" + usage, try_help("reelvault")},
        {false,
         {dir.file("none.tap"), "1", dir.file("d.mbd")},
         2,
         "Can't open input file '" + dir.file("none.tap") + "'!\n",
         reason(dir.file("none.tap"), std::strerror(ENOENT))},
        {false,
         {dir.path(), "1", dir.file("d.mbd")},
         2,
         "Can't open input file '" + dir.path() + "'!\n",
         reason(dir.path(), std::strerror(EISDIR))},
        {false,
         {tap, "1", dir.file("missing/d.mbd")},
         6,
         "Can't create MB-02 image file '" + dir.file("missing/d.mbd") + "'!\n",
         reason(dir.file("missing/d.mbd"),
                "cannot create a file in '" + dir.file("missing") + "': " + std::strerror(ENOENT))},
        {true,
         {tap, "1", dir.file("image-is-a-directory")},
         6,
         "Can't create MB-02 image file '" + dir.file("image-is-a-directory") + "'!\n",
         "reelvault: " + dir.file("image-is-a-directory") + ": " + std::strerror(EISDIR) + "\n"},
        // A device is read and written by nothing that replaces an image.
        {false,
         {tap, "1", "/dev/zero"},
         6,
         "Can't create MB-02 image file '/dev/zero'!\n",
         reason("/dev/zero", "not a regular file")},
        // A name that does not fit is refused, not cut.
        {false,
         {"-n", "ABCDEFGHIJK", tap, "1", dir.file("d.mbd")},
         1,
         "Syntax: reelkit" + usage,
         "reelkit: name 'ABCDEFGHIJK' is 11 bytes long; at most 10 fit\n" + try_help("reelkit")},
        {false,
         {tap, "1", dir.file("d.mbd"), "--name"},
         1,
         "Syntax: reelkit" + usage,
         "reelkit: option '--name' needs a value\n" + try_help("reelkit")},
    };
    for (const auto& c : cases) {
        const Outcome r = run(c.vault, c.args, 12345, c.err);
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.out, (c.vault ? kReelvaultBanner : kReelkitBanner) + c.message);
    }
    // None of the failed runs may leave a file behind, so the directory still holds just what the
    // test put there.
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"game.tap", "image-is-a-directory"}));
}

} // namespace
} // namespace reel

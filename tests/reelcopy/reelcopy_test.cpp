// reelcopy as a user runs it: new and existing images, the files it stores, what it refuses.

#include "d80/check.hpp"
#include "d80/tape_files.hpp"
#include "d80/volume.hpp"
#include "programs/reelcopy/reelcopy.hpp"
#include "tests/support/images.hpp"
#include "tests/support/support.hpp"
#include "tests/support/tape_build.hpp"

#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace reel {
namespace {

using test::Bytes;
using test::concat;
using test::pattern_bytes;
using test::run_program;
using test::tap_block;
using test::tap_file;
using test::tap_header;
using test::TempDir;

const std::string banner = "REELCOPY 1.2 stable\n\n";

d80::D80Image load_as_is(const std::string& path) {
    const Bytes bytes = test::read_bytes(path);
    EXPECT_EQ(bytes.size(), d80::kImageSize) << path;
    return d80::load_d80_image(std::span<const std::uint8_t>(bytes), d80::kImageSize);
}

// Loads an image reelcopy wrote from a sound start; such an image must pass the full check.
d80::D80Image load(const std::string& path) {
    EXPECT_TRUE(test::sound_d80_file(path));
    return load_as_is(path);
}

d80::D80DirEntry slot(const d80::D80Image& image, std::size_t index) {
    const std::size_t offset = d80::directory_slot_offsets()[index];
    return d80::entry_from_bytes(
        std::span<const std::uint8_t, d80::kEntrySize>(image.bytes.data() + offset, 32));
}

Bytes sector(const d80::D80Image& image, std::uint32_t n) {
    const auto start = image.bytes.begin() + static_cast<std::ptrdiff_t>(n * 512);
    return Bytes(start, start + 512);
}

std::string name_of(const d80::D80DirEntry& entry) {
    return std::string(entry.name.begin(), entry.name.end());
}

Bytes exported(const d80::D80Image& image, const d80::D80DirEntry& entry) {
    Bytes out;
    EXPECT_EQ(d80::d80_export_file(image, entry,
                                   [&](std::span<const std::uint8_t> run) {
                                       out.insert(out.end(), run.begin(), run.end());
                                       return true;
                                   }),
              d80::ExportStatus::ok);
    return out;
}

struct InProcess {
    int code;
    std::string out;
};

// The warning of a run that names a new disk after an image path holding a '/'.
std::string named_after(const std::string& image_path) {
    return "reelcopy: warning: new disk named '" +
           image_path.substr(0, std::min(image_path.find('.'), std::size_t{10})) +
           "' after the path '" + image_path + "'; choose a name with -n NAME\n";
}

// Runs the program in process; standard error must be `warnings`.
InProcess run_in_process(const std::vector<std::string>& args, std::uint32_t seed,
                         const std::string& input = "", const std::string& warnings = "") {
    std::istringstream in(input);
    std::ostringstream out, err;
    std::vector<std::string> argv{"reelcopy"};
    argv.insert(argv.end(), args.begin(), args.end());
    const int code = run_reelcopy(argv, {in, out, err}, os_file_system(), seed);
    EXPECT_EQ(err.str(), warnings);
    return {code, out.str()};
}

TEST(ReelcopyStore, NewImageHoldsTheFileAndNothingElseChanges) {
    TempDir dir;
    const std::string image_path = dir.file("game.d80");
    const Bytes data = pattern_bytes(700);
    test::write_bytes(dir.file("t.tap"), tap_file(3, "AB", data, 0x8000, 0x1234));
    const auto result =
        run_in_process({dir.file("t.tap"), image_path}, 4242, "", named_after(image_path));
    EXPECT_EQ(result.code, 0);
    EXPECT_EQ(result.out, banner +
                              "Processing >>> HEADER: length=19 bytes, flag=0x0, name: AB        \n"
                              "Processing >>> DATABLOCK: length=700 bytes, flag=0xff\n"
                              "Finished successfull.\n\n");

    const Bytes got = test::read_bytes(image_path);
    Bytes expected = d80::create_d80_image(image_path, 4242).bytes;
    // The entry in the first slot of sector 6.
    const Bytes entry{'B',  'A',  'B',  0,    0,    0,    0,    0,    0,    0,    0,
                      0xBC, 0x02, 0x00, 0x80, 0x34, 0x12, 14,   0,    0,    0x0F, 0x00,
                      0xE5, 0xE5, 0xE5, 0xE5, 0xE5, 0xE5, 0xE5, 0xE5, 0xE5, 0xE5};
    std::copy(entry.begin(), entry.end(), expected.begin() + 6 * 512);
    // Table: sector 14 -> 15, sector 15 last with 188 bytes (0xEBC).
    expected[512 + 21] = 15;
    expected[512 + 22] = 0x0E;
    expected[512 + 23] = 0xBC;
    std::copy(data.begin(), data.end(), expected.begin() + 14 * 512);
    std::fill(expected.begin() + 14 * 512 + 700, expected.begin() + 16 * 512, 0x00);
    EXPECT_TRUE(got == expected);
    EXPECT_TRUE(test::sound_d80_image(got));
    // The disk name comes from the path as typed, up to its first dot.
    const auto id = d80::disk_id_from_seed(4242);
    EXPECT_EQ(got[202], id[0]);
    EXPECT_EQ(got[203], id[1]);
}

TEST(ReelcopyStore, SizesAroundASectorAndTheTableValuesTheyGet) {
    const struct {
        std::size_t size;
        std::vector<std::uint16_t> chain; // table values from sector 14 on
    } cases[] = {{0, {0xC00}}, {512, {0xE00}}, {513, {15, 0xE01}}};
    for (const auto& c : cases) {
        TempDir dir;
        const Bytes data = pattern_bytes(c.size, 9);
        test::write_bytes(dir.file("t.tap"),
                          concat({tap_file(0, "f", data), tap_file(0, "after", {1, 2})}));
        const auto result = run_program("reelcopy", {dir.file("t.tap"), dir.file("d.d80")});
        ASSERT_EQ(result.exit_code, 0) << result.out;
        const d80::D80Image image = load(dir.file("d.d80"));
        for (std::size_t i = 0; i < c.chain.size(); ++i) {
            EXPECT_EQ(d80::d80_fat_get(image, static_cast<std::uint32_t>(14 + i)), c.chain[i])
                << c.size;
        }
        const d80::D80DirEntry first = slot(image, 0);
        EXPECT_EQ(first.length, c.size);
        EXPECT_EQ(first.first_sector, 14);
        if (c.size > 0) {
            EXPECT_EQ(exported(image, first), data);
        }
        if (c.size == 513) {
            Bytes last(512, 0x00);
            last[0] = data[512];
            EXPECT_EQ(sector(image, 15), last);
        }
        // The next file takes the lowest free sector after this one's chain.
        EXPECT_EQ(slot(image, 1).first_sector, 14 + c.chain.size());
    }
}

TEST(ReelcopyStore, EveryBlockWithoutAHeaderBeforeItIsAFileOfItsOwn) {
    TempDir dir;
    const Bytes a = pattern_bytes(10, 1), b = pattern_bytes(20, 2), c = pattern_bytes(30, 3);
    // A custom loader's flag-0 block and the data after it: two files, each whole, each with
    // its own flag.
    test::write_bytes(dir.file("t.tap"),
                      concat({tap_block(0x55, a), tap_block(0x00, b), tap_block(0xFF, c),
                              tap_file(5, "Five      ", {7})}));
    const auto result = run_program("reelcopy", {dir.file("t.tap"), dir.file("d.d80")});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, banner + "Processing >>> DATABLOCK: length=10 bytes, flag=0x55\n"
                                   "Processing >>> DATABLOCK: length=20 bytes, flag=0x0\n"
                                   "Processing >>> DATABLOCK: length=30 bytes, flag=0xff\n"
                                   "Processing >>> HEADER: length=19 bytes, flag=0x0, name: "
                                   "Five      \n"
                                   "Processing >>> DATABLOCK: length=1 bytes, flag=0xff\n"
                                   "Finished successfull.\n\n");
    const d80::D80Image image = load(dir.file("d.d80"));
    const struct {
        std::uint8_t letter;
        std::string name;
        std::uint16_t length;
        std::uint8_t flag;
        Bytes data;
    } expected[] = {
        {'H', "BODY     A", 10, 0x55, a},
        {'H', "BODY     B", 20, 0x00, b},
        {'H', "BODY     C", 30, 0xFF, c},
        {'B', std::string("Five") + std::string(6, '\0'), 1, 0x00, {7}},
    };
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        const d80::D80DirEntry entry = slot(image, i);
        EXPECT_EQ(entry.type_letter, expected[i].letter) << i;
        EXPECT_EQ(name_of(entry), expected[i].name) << i;
        EXPECT_EQ(entry.length, expected[i].length) << i;
        EXPECT_EQ(entry.flag, expected[i].flag) << i;
        EXPECT_EQ(entry.param1, 0) << i;
        EXPECT_EQ(exported(image, entry), expected[i].data) << i;
    }
    EXPECT_EQ(image.bytes[d80::directory_slot_offsets()[4]], 0xE5);
}

TEST(ReelcopyStore, SecondRunAddsCopiesAndRestartsTheLetters) {
    TempDir dir;
    const Bytes tape = concat({tap_block(0xFF, {1}), tap_file(1, "arr", {2, 3}), tap_block(7, {})});
    test::write_bytes(dir.file("t.tap"), tape);
    ASSERT_EQ(run_program("reelcopy", {dir.file("t.tap"), dir.file("d.d80")}).exit_code, 0);
    const Bytes first = test::read_bytes(dir.file("d.d80"));
    const auto again = run_program("reelcopy", {dir.file("t.tap"), dir.file("d.d80")});
    ASSERT_EQ(again.exit_code, 0);
    const d80::D80Image image = load(dir.file("d.d80"));
    // The disk name and ID bytes of the existing image stay.
    EXPECT_TRUE(std::equal(first.begin(), first.begin() + 512, image.bytes.begin()));
    const std::vector<std::string> names = {"BODY     A", std::string("arr") + std::string(7, '\0'),
                                            "BODY     B"};
    std::uint16_t next_sector = 14;
    for (std::size_t i = 0; i < 6; ++i) {
        const d80::D80DirEntry entry = slot(image, i);
        EXPECT_EQ(name_of(entry), names[i % 3]) << i;
        EXPECT_EQ(entry.first_sector, next_sector++) << i;
    }
    EXPECT_EQ(slot(image, 1).type_letter, 'C');
    EXPECT_EQ(d80::d80_fat_get(image, 16), d80::kFatEmptyFile);
    EXPECT_EQ(image.bytes[d80::directory_slot_offsets()[6]], 0xE5);
}

TEST(ReelcopyStore, DirectoryOrderAndTheFullDirectory) {
    TempDir dir;
    Bytes tape;
    for (int i = 0; i < 129; ++i) {
        const Bytes block = tap_block(0xFF, {static_cast<std::uint8_t>(i)});
        tape.insert(tape.end(), block.begin(), block.end());
    }
    test::write_bytes(dir.file("128.tap"), Bytes(tape.begin(), tape.end() - 4));
    test::write_bytes(dir.file("129.tap"), tape);

    const auto ok = run_program("reelcopy", {dir.file("128.tap"), dir.file("d.d80")});
    ASSERT_EQ(ok.exit_code, 0);
    const d80::D80Image image = load(dir.file("d.d80"));
    // The 17th entry opens sector 8, the 65th sector 7.
    EXPECT_EQ(image.bytes[8 * 512 + 11], 1);
    EXPECT_EQ(sector(image, 8)[0], 'H');
    EXPECT_EQ(d80::entry_from_bytes(std::span<const std::uint8_t, 32>(&image.bytes[8 * 512], 32))
                  .first_sector,
              14 + 16);
    EXPECT_EQ(d80::entry_from_bytes(std::span<const std::uint8_t, 32>(&image.bytes[7 * 512], 32))
                  .first_sector,
              14 + 64);
    // Letters go on past 'Z' in character order.
    EXPECT_EQ(name_of(slot(image, 26)), "BODY     [");

    // The 129th file: the walk stops, nothing is written.
    const Bytes before = test::read_bytes(dir.file("d.d80"));
    const auto full = run_program("reelcopy", {dir.file("129.tap"), dir.file("d.d80")});
    EXPECT_EQ(full.exit_code, 5);
    EXPECT_TRUE(full.out.ends_with("Processing >>> DATABLOCK: length=1 bytes, flag=0xff\n"
                                   "Directory full!!!\n\n"));
    EXPECT_TRUE(full.err.ends_with(
        "reelcopy: " + dir.file("d.d80") +
        ": the directory is full (all 128 entries are taken): 0 of the tape's 129 files fit; "
        "nothing was stored, the image is left as it was\n"))
        << full.err;
    EXPECT_TRUE(test::read_bytes(dir.file("d.d80")) == before);

    const auto fresh_full =
        run_program("reelcopy", {"-q", dir.file("129.tap"), dir.file("new.d80")});
    EXPECT_EQ(fresh_full.exit_code, 5);
    EXPECT_EQ(fresh_full.out, "");
    EXPECT_EQ(fresh_full.err, "Directory full!!!\nreelcopy: " + dir.file("new.d80") +
                                  ": the directory is full (all 128 entries are taken): 128 of "
                                  "the tape's 129 files fit; nothing was stored, no image was "
                                  "made\n");
    EXPECT_FALSE(test::file_exists(dir.file("new.d80")));
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"128.tap", "129.tap", "d.d80"}));
}

TEST(ReelcopyStore, FullDiskStopsWithoutWriting) {
    // 1426 data sectors: eleven files of 128 sectors and one of 18 fill the disk exactly.
    Bytes exact;
    for (int i = 0; i < 11; ++i) {
        const Bytes block = tap_block(0xFF, pattern_bytes(65533, static_cast<std::uint8_t>(i)));
        exact.insert(exact.end(), block.begin(), block.end());
    }
    const Bytes without_last = exact;
    const Bytes last = tap_block(0xFF, pattern_bytes(18 * 512));
    exact.insert(exact.end(), last.begin(), last.end());
    const struct {
        const char* what;
        Bytes tape;
        std::string tail;
        std::string full; // the line that follows "Disk full!!!", from the image path on
    } cases[] = {
        {"a full disk holds all", exact, "Finished successfull.\n\n", ""},
        {"no first sector left", concat({exact, tap_block(0xFF, {}), tap_block(0xFF, {1})}),
         "Processing >>> DATABLOCK: length=0 bytes, flag=0xff\nDisk full!!!\n\n",
         ": the disk is full: 12 of the tape's 14 files fit; nothing was stored, no image was "
         "made\n"},
        {"runs out inside a file", concat({without_last, tap_block(0xFF, pattern_bytes(19 * 512))}),
         "Processing >>> DATABLOCK: length=9728 bytes, flag=0xff\nDisk full!!!\n\n",
         ": the disk is full: 11 of the tape's 12 files fit; nothing was stored, no image was "
         "made\n"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        test::write_bytes(dir.file("t.tap"), c.tape);
        const auto result =
            run_program("reelcopy", {"-n", "d", dir.file("t.tap"), dir.file("d.d80")});
        EXPECT_TRUE(result.out.ends_with(c.tail)) << c.what << "\n" << result.out;
        EXPECT_EQ(result.err, c.full.empty() ? "" : "reelcopy: " + dir.file("d.d80") + c.full)
            << c.what;
        const bool finished = c.tail.starts_with("Finished");
        EXPECT_EQ(result.exit_code, finished ? 0 : 5) << c.what;
        EXPECT_EQ(test::file_exists(dir.file("d.d80")), finished) << c.what;
        if (finished) {
            EXPECT_TRUE(test::sound_d80_file(dir.file("d.d80")));
        }
    }
}

TEST(ReelcopyImage, ExistingFilesThatCannotBeExtended) {
    const auto fresh = d80::create_d80_image("x.d80", 1).bytes;
    const auto with = [&](std::size_t offset, std::initializer_list<std::uint8_t> bytes) {
        Bytes image = fresh;
        std::copy(bytes.begin(), bytes.end(), image.begin() + static_cast<std::ptrdiff_t>(offset));
        return image;
    };
    const struct {
        const char* what;
        Bytes image;
        int code;
        std::string message;
    } cases[] = {
        {"not an image", Bytes(1000, 0x41), 3, "'%s' is not D80 disk image!\n"},
        {"empty file", Bytes{}, 3, "'%s' is not D80 disk image!\n"},
        {"lower-case signature", with(204, {'s', 'd', 'o', 's'}), 3,
         "'%s' is not D80 disk image!\n"},
        {"40 tracks", with(178, {40}), 4, "Existing D80 image in '%s' is not supported!\n"},
        {"10 sectors", with(179, {10}), 4, "Existing D80 image in '%s' is not supported!\n"},
        {"95 tracks", with(178, {95}), 4, "Existing D80 image in '%s' is not supported!\n"},
        {"flag bit 4 clear", with(177, {0x08}), 4,
         "Existing D80 image in '%s' is not supported!\n"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const std::string path = dir.file("d.d80");
        test::write_bytes(dir.file("t.tap"), tap_file(0, "x", {1}));
        test::write_bytes(path, c.image);
        const auto result = run_program("reelcopy", {dir.file("t.tap"), path});
        EXPECT_EQ(result.exit_code, c.code) << c.what;
        char message[300];
        std::snprintf(message, sizeof message, c.message.c_str(), path.c_str());
        EXPECT_EQ(result.out, banner + message + "\n") << c.what;
        EXPECT_TRUE(test::read_bytes(path) == c.image) << c.what;
    }
}

// A cut image is completed with zeros only when the cut took nothing but free sectors: a file
// whose sectors, or directory slots, were cut away would come back as zeros that look whole.
TEST(ReelcopyImage, CutImageIsCompletedOnlyWhenTheCutTookNothing) {
    d80::D80Image image = d80::create_d80_image("short.d80", 3);
    d80::D80DirEntry old = d80::entry_for_tape_header({0, {'o', 'l', 'd'}, 4, 0, 0});
    old.first_sector = static_cast<std::uint16_t>(d80::d80_find_free_sector(image, 0));
    ASSERT_TRUE(d80::d80_add_entry(image, old));
    ASSERT_TRUE(d80::d80_store_file(image, old, Bytes{9, 8, 7, 6}));
    // Past the old file's sector 14, or inside the directory.
    for (const std::size_t held : {15 * 512 + 100, 6 * 512 + 32}) {
        SCOPED_TRACE(held);
        TempDir dir;
        const Bytes cut(image.bytes.begin(),
                        image.bytes.begin() + static_cast<std::ptrdiff_t>(held));
        test::write_bytes(dir.file("d.d80"), cut);
        test::write_bytes(dir.file("t.tap"), tap_file(0, "new", {5}));
        const auto result = run_program("reelcopy", {dir.file("t.tap"), dir.file("d.d80")});
        if (held < d80::kSystemAreaSize) {
            EXPECT_EQ(result.exit_code, 3) << result.out;
            EXPECT_TRUE(test::read_bytes(dir.file("d.d80")) == cut);
            continue;
        }
        ASSERT_EQ(result.exit_code, 0) << result.out;
        const d80::D80Image back = load(dir.file("d.d80"));
        EXPECT_TRUE(std::equal(cut.begin(), cut.begin() + 512, back.bytes.begin()));
        EXPECT_EQ(exported(back, slot(back, 0)), (Bytes{9, 8, 7, 6}));
        EXPECT_EQ(name_of(slot(back, 1)).substr(0, 4), std::string("new\0", 4));
        EXPECT_EQ(slot(back, 1).first_sector, 15);
        EXPECT_EQ(exported(back, slot(back, 1)), Bytes{5});
        EXPECT_TRUE(test::sound_d80_file(dir.file("d.d80")));
    }
}

TEST(ReelcopyImage, DamagedTableNeverHandsOutSystemSectors) {
    TempDir dir;
    Bytes image = d80::create_d80_image("d.d80", 3).bytes;
    std::fill(image.begin() + 512, image.begin() + 6 * 512, 0x00); // every value reads free
    test::write_bytes(dir.file("d.d80"), image);
    test::write_bytes(dir.file("t.tap"), tap_file(0, "x", pattern_bytes(1000)));
    ASSERT_EQ(run_program("reelcopy", {dir.file("t.tap"), dir.file("d.d80")}).exit_code, 0);
    const Bytes back = test::read_bytes(dir.file("d.d80"));
    EXPECT_TRUE(std::equal(image.begin(), image.begin() + 512, back.begin()));
    const d80::D80Image loaded = load_as_is(dir.file("d.d80"));
    EXPECT_EQ(slot(loaded, 0).first_sector, 14);
    EXPECT_EQ(d80::d80_fat_get(loaded, 14), 15);
}

// New files go to the sectors the table calls free. A file that still holds such a sector
// would lose its bytes to the new one, and the two would share it: such an image is refused,
// untouched, with what the checker found. Damage a new file cannot reach (a lost sector, a
// cross-link, a wrong reserved value) is left exactly as it was.
TEST(ReelcopyImage, ImagesWhoseFilesHoldFreeSectorsAreRefused) {
    d80::D80Image sound = d80::create_d80_image("d.d80", 3);
    for (const auto& [name, length] : {std::pair{"long", 1200}, {"empty", 0}}) {
        d80::D80DirEntry entry = d80::entry_for_tape_header(
            {3,
             {static_cast<std::uint8_t>(name[0]), static_cast<std::uint8_t>(name[1])},
             static_cast<std::uint16_t>(length),
             0,
             0});
        entry.first_sector = static_cast<std::uint16_t>(d80::d80_find_free_sector(sound, 0));
        ASSERT_TRUE(d80::d80_add_entry(sound, entry));
        ASSERT_TRUE(d80::d80_store_file(sound, entry, pattern_bytes(length)));
    }
    // "long" lies in sectors 14-16, "empty" in 17.
    const struct {
        const char* what;
        std::uint32_t sector;
        std::uint16_t value;
        std::string refusal; // what the checker found, or empty when the run goes on
    } cases[] = {
        {"middle sector of a file", 15, 0,
         "slot 0: the chain runs into sector 15, which the "
         "table marks free"},
        {"sector of an empty file", 17, 0,
         "slot 1: the chain runs into sector 17, which the "
         "table marks free"},
        {"first sector of a file", 14, 0,
         "slot 0: the chain runs into sector 14, which the "
         "table marks free"},
        {"a lost sector", 100, 0xE05, ""},
        {"a cross-link", 17, 16, ""},
        {"a system sector marked free", 3, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        d80::D80Image damaged = sound;
        d80::d80_fat_set(damaged, c.sector, c.value);
        const std::string path = dir.file("d.d80");
        test::write_bytes(path, damaged.bytes);
        test::write_bytes(dir.file("t.tap"), tap_file(3, "new", pattern_bytes(700)));
        const auto result = run_program("reelcopy", {dir.file("t.tap"), path});
        const Bytes after = test::read_bytes(path);
        if (!c.refusal.empty()) {
            EXPECT_EQ(result.exit_code, 3);
            EXPECT_TRUE(result.out.ends_with("'" + path + "' is damaged D80 disk image!\n\n"))
                << result.out;
            EXPECT_EQ(result.err, "reelcopy: '" + path + "': " + c.refusal + "\n");
            EXPECT_TRUE(after == damaged.bytes);
            continue;
        }
        ASSERT_EQ(result.exit_code, 0) << result.out << result.err;
        const auto findings = [](std::span<const std::uint8_t> image) {
            std::string text;
            for (const d80::Problem& problem : d80::find_problems(image)) {
                text += d80::describe(problem) + "\n";
            }
            return text;
        };
        EXPECT_NE(findings(damaged.bytes), "");
        EXPECT_EQ(findings(after), findings(damaged.bytes));
        const d80::D80Image back = load_as_is(path);
        EXPECT_EQ(exported(back, slot(back, 2)), pattern_bytes(700));
    }
}

TEST(ReelcopyFiles, InputsThatCannotBeOpened) {
    TempDir dir;
    test::write_bytes(dir.file("t.tap"), tap_file(0, "x", {1}));
    ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0755), 0);

    const auto no_tape = run_program("reelcopy", {dir.file("none.tap"), dir.file("d.d80")});
    EXPECT_EQ(no_tape.exit_code, 2);
    EXPECT_EQ(no_tape.out, banner + "Can't open input file '" + dir.file("none.tap") + "'!\n\n");
    EXPECT_FALSE(test::file_exists(dir.file("d.d80")));

    // A directory is nothing an image can replace.
    const auto unreadable = run_program("reelcopy", {dir.file("t.tap"), dir.file("sub")});
    EXPECT_EQ(unreadable.exit_code, 6);
    EXPECT_EQ(unreadable.out,
              banner + "Can't create D80 image file '" + dir.file("sub") + "'!\n\n");
    if (geteuid() != 0) {
        test::write_bytes(dir.file("locked.d80"), Bytes{1, 2, 3});
        ASSERT_EQ(chmod(dir.file("locked.d80").c_str(), 0200), 0);
        const auto locked = run_program("reelcopy", {dir.file("t.tap"), dir.file("locked.d80")});
        EXPECT_EQ(locked.exit_code, 2);
        ASSERT_EQ(chmod(dir.file("locked.d80").c_str(), 0600), 0);
        EXPECT_EQ(test::read_bytes(dir.file("locked.d80")), (Bytes{1, 2, 3}));
    }
}

TEST(ReelcopyFiles, ImageThatCannotBeWritten) {
    TempDir dir;
    test::write_bytes(dir.file("t.tap"), tap_file(0, "x", {1}));
    // A missing directory, and a path through a regular file: nothing exists there to keep.
    for (const std::string& path : {dir.file("missing/d.d80"), dir.file("t.tap/d.d80")}) {
        const auto result = run_program("reelcopy", {dir.file("t.tap"), path});
        EXPECT_EQ(result.exit_code, 6) << path;
        EXPECT_TRUE(result.out.ends_with("Processing >>> DATABLOCK: length=1 bytes, flag=0xff\n"
                                         "Can't create D80 image file '" +
                                         path + "'!\n\n"))
            << result.out;
    }
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"t.tap"});
}

// A cut block's missing bytes are zeros: neither a new image's 0xE5 nor what a free sector of
// an existing image still holds of a deleted file.
TEST(ReelcopyFiles, CutBlockIsCompletedWithZeros) {
    for (const bool existing : {false, true}) {
        SCOPED_TRACE(existing ? "existing image" : "new image");
        TempDir dir;
        if (existing) {
            d80::D80Image old = d80::create_d80_image(dir.file("d.d80"), 5);
            std::fill(old.bytes.begin() + 14 * 512, old.bytes.begin() + 20 * 512, 0xAA);
            test::write_bytes(dir.file("d.d80"), Bytes(old.bytes.begin(), old.bytes.end()));
        }
        Bytes tape = tap_block(0xFF, pattern_bytes(1200, 3));
        tape.resize(2 + 1 + 700);
        test::write_bytes(dir.file("t.tap"), tape);
        const auto result = run_in_process({dir.file("t.tap"), dir.file("d.d80")}, 5, "",
                                           "reelcopy: warning: " + dir.file("t.tap") +
                                               ": block 1 at offset 0 is cut short: 501 of its "
                                               "1204 bytes are missing, stored as zeros\n" +
                                               (existing ? "" : named_after(dir.file("d.d80"))));
        EXPECT_EQ(result.code, 0);
        const d80::D80Image image = load(dir.file("d.d80"));
        Bytes expected = pattern_bytes(700, 3);
        expected.resize(1200, 0);
        EXPECT_EQ(exported(image, slot(image, 0)), expected);
    }
}

// Everything the disk cannot keep as the tape has it is said, block by block; a second run
// into the same image also hears of every name the directory already holds.
TEST(ReelcopyFiles, WhatTheDiskCannotKeepIsWarnedAbout) {
    TempDir dir;
    test::write_bytes(dir.file("t.tap"), test::lossy_tape());
    std::vector<std::string> first = {
        "block 1: a header of type 4, which a D80 disk gives back as type 3",
        "block 8: a D80 disk gives back the zero bytes at the end of its name as spaces",
        "block 10: the data block of its file has the flag 0x42, which a D80 disk gives back as "
        "0xFF",
        "block 12: a header of type 4, which a D80 disk gives back as type 3",
        "block 12: the file \"four\" has the type and name of block 1's; a directory keeps both",
        "block 14 is a header that no data block follows; no file is stored for it",
    };
    const std::vector<std::string> every = test::lossy_tape_changes();
    first.insert(first.begin() + 1, every.begin(), every.end());
    const std::string warnings = test::warning_lines("reelcopy", dir.file("t.tap"), first);
    EXPECT_EQ(run_in_process({dir.file("t.tap"), dir.file("d.d80")}, 5, "",
                             warnings + named_after(dir.file("d.d80")))
                  .code,
              0);
    std::ostringstream out, err;
    std::istringstream in;
    ASSERT_EQ(run_reelcopy({"reelcopy", dir.file("t.tap"), dir.file("d.d80")}, {in, out, err},
                           os_file_system(), 5),
              0);
    for (const char* held : {"block 1: the directory already holds a file of its type and name "
                             "\"four\"; both are kept",
                             "block 7: the directory already holds a file of its type and name "
                             "\"BODY     A\"; both are kept",
                             "block 8: the directory already holds a file of its type and name "
                             "\"ab\"; both are kept"}) {
        EXPECT_NE(err.str().find(dir.file("t.tap") + ": " + held + "\n"), std::string::npos)
            << held << "\n"
            << err.str();
    }
}

TEST(ReelcopyFiles, EmptyAndHeaderOnlyTapesStillWriteTheImage) {
    const std::pair<Bytes, std::string> cases[] = {
        {Bytes{}, ""},
        {tap_header(0, "lonely", 5),
         "block 1 is a header that no data block follows; no file is stored for it"},
        {Bytes{0x13, 0x00, 0x00}, "block 1 at offset 0 is cut short: 18 of its 21 bytes are "
                                  "missing, too many to tell its kind; the 3 stray bytes are not "
                                  "stored"},
    };
    for (const auto& [tape, warning] : cases) {
        TempDir dir;
        test::write_bytes(dir.file("t.tap"), tape);
        const auto result = run_in_process(
            {dir.file("t.tap"), dir.file("d.d80")}, 5, "",
            (warning.empty() ? ""
                             : "reelcopy: warning: " + dir.file("t.tap") + ": " + warning + "\n") +
                named_after(dir.file("d.d80")));
        EXPECT_EQ(result.code, 0);
        EXPECT_TRUE(result.out.ends_with("Finished successfull.\n\n"));
        EXPECT_TRUE(test::read_bytes(dir.file("d.d80")) ==
                    d80::create_d80_image(dir.file("d.d80"), 5).bytes);
    }
}

TEST(ReelcopyWalk, BlocksTooShortForTheirOwnFlagStoreNothing) {
    TempDir dir;
    // Length words 0 and 1 after a header: reported, skipped, and the body still finds its
    // header.
    const Bytes tape = concat({tap_header(0, "prog", 2), Bytes{0x00, 0x00}, Bytes{0x01, 0x00, 0x77},
                               tap_block(0xFF, {4, 5})});
    test::write_bytes(dir.file("t.tap"), tape);
    const auto result = run_program("reelcopy", {dir.file("t.tap"), dir.file("d.d80")});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, banner +
                              "Processing >>> HEADER: length=19 bytes, flag=0x0, name: prog      \n"
                              "Processing >>> DATABLOCK: length=-2 bytes, flag=0x1\n"
                              "Processing >>> DATABLOCK: length=-1 bytes, flag=0x77\n"
                              "Processing >>> DATABLOCK: length=2 bytes, flag=0xff\n"
                              "Finished successfull.\n\n");
    const d80::D80Image image = load(dir.file("d.d80"));
    EXPECT_EQ(slot(image, 0).type_letter, 'P');
    EXPECT_EQ(exported(image, slot(image, 0)), (Bytes{4, 5}));
    EXPECT_EQ(image.bytes[d80::directory_slot_offsets()[1]], 0xE5);
}

} // namespace
} // namespace reel

// unreel as a user runs it: the images it reads, the blocks it writes, broken chains.

#include "d80/tape_files.hpp"
#include "d80/volume.hpp"
#include "programs/unreel/unreel.hpp"
#include "testing/memory_file_system.hpp"
#include "tests/support/support.hpp"
#include "tests/support/tape_build.hpp"

#include <cstdio>
#include <functional>
#include <gtest/gtest.h>
#include <random>
#include <sstream>
#include <sys/stat.h>

namespace reel {
namespace {

using test::Bytes;
using test::concat;
using test::pattern_bytes;
using test::run_program;
using test::tap_block;
using test::tap_header;
using test::TempDir;

const std::string banner = "UNREEL 1.3 stable\n\n";

// Builds images the way reelcopy fills them, with room for hand-made damage.
struct ImageBuilder {
    d80::D80Image image = d80::create_d80_image("test.d80", 1);

    d80::D80DirEntry add(std::uint8_t letter, const std::string& name, const Bytes& data,
                         std::uint8_t flag = 0, std::uint16_t param1 = 0,
                         std::uint16_t param2 = 0) {
        d80::D80DirEntry entry = d80::entry_for_headerless(flag, 'A', 0);
        entry.type_letter = letter;
        entry.name.fill(0);
        std::copy(name.begin(), name.end(), entry.name.begin());
        entry.length = static_cast<std::uint16_t>(data.size());
        entry.param1 = param1;
        entry.param2 = param2;
        entry.first_sector = static_cast<std::uint16_t>(d80::d80_find_free_sector(image, 0));
        EXPECT_TRUE(d80::d80_add_entry(image, entry));
        EXPECT_TRUE(d80::d80_store_file(image, entry, data));
        return entry;
    }

    // Overwrites the entry in directory slot `index`.
    void set_slot(std::size_t index, const d80::D80DirEntry& entry) {
        const auto bytes = d80::entry_to_bytes(entry);
        std::copy(bytes.begin(), bytes.end(),
                  image.bytes.begin() +
                      static_cast<std::ptrdiff_t>(d80::directory_slot_offsets()[index]));
    }

    void save(const std::string& path) const { test::write_bytes(path, image.bytes); }
};

// The header block unreel writes for an entry.
Bytes header_for(std::uint8_t type, const std::string& padded_name, std::size_t length,
                 std::uint16_t param1 = 0, std::uint16_t param2 = 0) {
    return tap_header(type, padded_name, static_cast<std::uint16_t>(length), param1, param2);
}

TEST(UnreelImage, ImagesThatAreRefusedLeaveNoTape) {
    const Bytes fresh = ImageBuilder().image.bytes;
    const auto with = [&](std::size_t offset, std::uint8_t byte) {
        Bytes image = fresh;
        image[offset] = byte;
        return image;
    };
    const struct {
        const char* what;
        std::optional<Bytes> image; // nothing: no file
        int code;
        std::string message;
    } cases[] = {
        {"missing", std::nullopt, 2, "Can't open input D80 image file '%s'!\n"},
        {"not an image", Bytes(800, 0x53), 3, "'%s' is not D80 disk image!\n"},
        {"empty", Bytes{}, 3, "'%s' is not D80 disk image!\n"},
        {"lower-case signature", with(207, 's'), 3, "'%s' is not D80 disk image!\n"},
        {"95 tracks", with(178, 95), 4, "Existing D80 image in '%s' is not supported!\n"},
        {"11 sectors", with(179, 11), 4, "Existing D80 image in '%s' is not supported!\n"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const std::string path = dir.file("d.d80");
        if (c.image) {
            test::write_bytes(path, *c.image);
        }
        const auto result = run_program("unreel", {path, dir.file("t.tap")});
        EXPECT_EQ(result.exit_code, c.code) << c.what;
        char message[300];
        std::snprintf(message, sizeof message, c.message.c_str(), path.c_str());
        EXPECT_EQ(result.out, banner + message + "\n") << c.what;
        EXPECT_FALSE(test::file_exists(dir.file("t.tap"))) << c.what;
    }
}

TEST(UnreelImage, OtherGeometriesAndLongerImagesAreRead) {
    for (const auto& [offset, value] :
         {std::pair<std::size_t, std::uint8_t>{178, 40}, {179, 10}, {178, 94}, {177, 0x08}}) {
        TempDir dir;
        ImageBuilder builder;
        builder.add('B', "x", {1, 2, 3});
        builder.image.bytes[offset] = value;
        // A sector past the 1440 a 80-track disk has, chained into the file.
        builder.image.bytes.resize(1700 * 512, 0xE5);
        d80::d80_fat_set(builder.image, 14, 1600);
        d80::d80_fat_set(builder.image, 1600, 0xE00 + 3);
        std::copy_n(pattern_bytes(512).begin(), 512, builder.image.bytes.begin() + 14 * 512);
        builder.image.bytes[1600 * 512] = 0x99;
        d80::D80DirEntry entry = d80::entry_from_bytes(
            std::span<const std::uint8_t, 32>(&builder.image.bytes[6 * 512], 32));
        entry.length = 515;
        builder.set_slot(0, entry);
        builder.save(dir.file("d.d80"));
        const auto result = run_program("unreel", {dir.file("d.d80"), dir.file("t.tap")});
        EXPECT_EQ(result.exit_code, 0) << result.out;
        Bytes data = pattern_bytes(512);
        data.insert(data.end(), {0x99, 0xE5, 0xE5});
        EXPECT_EQ(test::read_bytes(dir.file("t.tap")),
                  concat({header_for(3, "x", 515), tap_block(0xFF, data)}));
    }
}

TEST(UnreelExtract, LinesAndBlocksForEveryKindOfSlot) {
    TempDir dir;
    ImageBuilder builder;
    builder.add('P', "prog", {}, 0, 10, 0);          // zero length
    builder.add('H', "BODY     A", {1, 2, 3}, 0x55); // headerless, own flag
    builder.add('B', "code", pattern_bytes(600), 0, 0x8000, 0x1234);
    builder.add('C', std::string("A\0B", 3), {4}, 0, 7, 8); // 0 inside the name
    builder.add('N', "ABCDEFGHIJ", {5, 6}, 0, 9, 10);
    builder.add('Q', "what", {1}); // unknown letter
    builder.add('Q', "zero", {1});
    builder.add('Q', "", {1});
    builder.add('H', "raw", pattern_bytes(513), 0x00);
    // A first byte of 0x00 does not mark a free slot here: the slot is listed and skipped.
    builder.image.bytes[d80::directory_slot_offsets()[6]] = 0x00;
    builder.image.bytes[d80::directory_slot_offsets()[7]] = 0x00;
    builder.save(dir.file("d.d80"));

    const auto result = run_program("unreel", {dir.file("d.d80"), dir.file("t.tap")});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, banner + "Processing >>> prog.P - 0 bytes\n"
                                   "Processing >>> BODY     A.H - 3 bytes\n"
                                   "Processing >>> code.B - 600 bytes\n"
                                   "Processing >>> A.C - 1 bytes\n"
                                   "Processing >>> ABCDEFGHIJ.N - 2 bytes\n"
                                   "Processing >>> what - SKIPED\n"
                                   "Processing >>> zero - SKIPED\n"
                                   "Processing >>>  - SKIPED\n"
                                   "Processing >>> raw.H - 513 bytes\n"
                                   "Finished successfull.\n\n");
    const Bytes expected = concat({
        header_for(0, "prog", 0, 10, 0),
        Bytes{0x02, 0x00, 0xFF, 0xFF},
        tap_block(0x55, {1, 2, 3}),
        header_for(3, "code", 600, 0x8000, 0x1234),
        tap_block(0xFF, pattern_bytes(600)),
        header_for(1, std::string("A\0B", 3), 1, 7, 8),
        tap_block(0xFF, {4}),
        header_for(2, "ABCDEFGHIJ", 2, 9, 10),
        tap_block(0xFF, {5, 6}),
        tap_block(0x00, pattern_bytes(513)),
    });
    EXPECT_EQ(test::read_bytes(dir.file("t.tap")), expected);
}

TEST(UnreelExtract, EmptyDirectoryCreatesAnEmptyTapeAndRunsAppend) {
    TempDir dir;
    ImageBuilder().save(dir.file("empty.d80"));
    const auto result = run_program("unreel", {dir.file("empty.d80"), dir.file("t.tap")});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, banner + "Finished successfull.\n\n");
    EXPECT_EQ(test::read_bytes(dir.file("t.tap")), Bytes{});

    ImageBuilder builder;
    builder.add('B', "one", {1});
    builder.add('H', "two", {2}, 0x42);
    builder.save(dir.file("d.d80"));
    const Bytes old_tape = tap_block(0x12, {3, 4});
    test::write_bytes(dir.file("t.tap"), old_tape);
    ASSERT_EQ(run_program("unreel", {dir.file("d.d80"), dir.file("t.tap")}).exit_code, 0);
    ASSERT_EQ(run_program("unreel", {dir.file("d.d80"), dir.file("t.tap")}).exit_code, 0);
    const Bytes files =
        concat({header_for(3, "one", 1), tap_block(0xFF, {1}), tap_block(0x42, {2})});
    EXPECT_EQ(test::read_bytes(dir.file("t.tap")), concat({old_tape, files, files}));
}

TEST(UnreelExtract, BrokenEntriesEndTheRunAndLeaveOnlyWholeFiles) {
    // Every case damages the second file (600 bytes in sectors 15 and 16) of three.
    const struct {
        const char* what;
        std::function<void(ImageBuilder&, d80::D80DirEntry&)> damage;
        std::string why = "its chain is broken";
    } cases[] = {
        {"0xDFF in the chain",
         [](ImageBuilder& b, d80::D80DirEntry&) { d80::d80_fat_set(b.image, 15, 0xDFF); }},
        {"chain loops",
         [](ImageBuilder& b, d80::D80DirEntry&) { d80::d80_fat_set(b.image, 16, 15); }},
        {"chain leaves the table",
         [](ImageBuilder& b, d80::D80DirEntry&) { d80::d80_fat_set(b.image, 15, 1705); }},
        {"first sector outside the image",
         [](ImageBuilder&, d80::D80DirEntry& e) { e.first_sector = 0xFFFF; }},
        {"chain shorter than the entry",
         [](ImageBuilder&, d80::D80DirEntry& e) { e.length = 2000; }},
        {"empty-file mark with a length",
         [](ImageBuilder& b, d80::D80DirEntry&) { d80::d80_fat_set(b.image, 15, 0xC00); }},
        {"bad value after the entry's bytes",
         [](ImageBuilder& b, d80::D80DirEntry& e) {
             e.length = 100;
             d80::d80_fat_set(b.image, 16, 0xDFF);
         }},
        {"longer than a tape block",
         [](ImageBuilder& b, d80::D80DirEntry& e) {
             // A chain that really holds 65534 bytes: the length cannot be written on tape.
             std::uint32_t s = 16;
             for (int i = 0; i < 126; ++i) {
                 const std::uint32_t next = d80::d80_find_free_sector(b.image, s);
                 d80::d80_fat_set(b.image, s, static_cast<std::uint16_t>(next));
                 s = next;
             }
             d80::d80_fat_set(b.image, s, 0xE00 + 65534 % 512);
             e.length = 65534;
         },
         "it is longer than a tape block holds"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        ImageBuilder builder;
        builder.add('B', "first", {1, 2});
        d80::D80DirEntry second = builder.add('H', "second", pattern_bytes(600), 0x33);
        builder.add('B', "third", {3});
        c.damage(builder, second);
        builder.set_slot(1, second);
        builder.save(dir.file("d.d80"));
        const Bytes old_tape = tap_block(0xFF, {0xAA});
        test::write_bytes(dir.file("t.tap"), old_tape);

        const auto result = run_program("unreel", {dir.file("d.d80"), dir.file("t.tap")});
        EXPECT_EQ(result.exit_code, 5) << c.what;
        const std::string lines = banner +
                                  "Processing >>> first.B - 2 bytes\n"
                                  "Processing >>> second.H - " +
                                  std::to_string(second.length) + " bytes\n";
        EXPECT_EQ(result.out, lines + "Disk error!!!\n\n") << c.what;
        const Bytes first = concat({header_for(3, "first", 2), tap_block(0xFF, {1, 2})});
        EXPECT_EQ(test::read_bytes(dir.file("t.tap")), concat({old_tape, first})) << c.what;

        // Kept going, the run passes over the broken file alone and still fails.
        test::write_bytes(dir.file("t.tap"), old_tape);
        const auto rescued =
            run_program("unreel", {"--keep-going", dir.file("d.d80"), dir.file("t.tap")});
        EXPECT_EQ(rescued.exit_code, 5) << c.what;
        EXPECT_EQ(rescued.out, lines + "Processing >>> third.B - 1 bytes\n\n") << c.what;
        EXPECT_EQ(rescued.err, "unreel: warning: " + dir.file("d.d80") +
                                   ": second.H skipped: " + c.why +
                                   "\nunreel: " + dir.file("d.d80") + ": 1 broken file skipped\n")
            << c.what;
        EXPECT_EQ(test::read_bytes(dir.file("t.tap")),
                  concat({old_tape, first, header_for(3, "third", 1), tap_block(0xFF, {3})}))
            << c.what;
    }
}

// The rescue of a real-shaped damaged disk: a full directory of 128 files, the sixth of which
// has a broken chain, in an image cut short so that the last three files lie past its end.
// Without --keep-going the run stops at the sixth file and leaves 122 behind; with it the tape
// holds every whole file.
TEST(UnreelExtract, KeepGoingTakesEveryWholeFileOfADamagedImage) {
    TempDir dir;
    ImageBuilder builder;
    std::vector<d80::D80DirEntry> entries;
    std::vector<Bytes> files;
    std::vector<std::string> names;
    for (int i = 0; i < 128; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "file%03d", i);
        names.emplace_back(name);
        const Bytes data =
            pattern_bytes(100 + static_cast<std::size_t>(i), static_cast<std::uint8_t>(i));
        entries.push_back(builder.add('B', name, data));
        files.push_back(concat({header_for(3, name, data.size()), tap_block(0xFF, data)}));
    }
    d80::d80_fat_set(builder.image, entries[5].first_sector, 0xDFF);
    const std::string image = dir.file("broken.d80");
    const std::size_t cut = std::size_t{entries[125].first_sector} * 512;
    test::write_bytes(image, Bytes(builder.image.bytes.begin(),
                                   builder.image.bytes.begin() + static_cast<std::ptrdiff_t>(cut)));

    ASSERT_EQ(run_program("unreel", {"-q", image, dir.file("stopped.tap")}).exit_code, 5);
    EXPECT_EQ(test::read_bytes(dir.file("stopped.tap")),
              concat({files[0], files[1], files[2], files[3], files[4]}));

    const auto result = run_program("unreel", {"-q", "--keep-going", image, dir.file("t.tap")});
    EXPECT_EQ(result.exit_code, 5);
    EXPECT_EQ(result.out, "");
    std::string err = "unreel: warning: " + image +
                      ": image cut short: " + std::to_string(builder.image.bytes.size() - cut) +
                      " of its " + std::to_string(builder.image.bytes.size()) + " bytes missing\n";
    Bytes whole;
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (i == 5 || i >= 125) {
            err +=
                "unreel: warning: " + image + ": " + names[i] + ".B skipped: its chain is broken\n";
        } else {
            whole.insert(whole.end(), files[i].begin(), files[i].end());
        }
    }
    EXPECT_EQ(result.err, err + "unreel: " + image + ": 4 broken files skipped\n");
    EXPECT_EQ(test::read_bytes(dir.file("t.tap")), whole);
}

// An image file cut inside a slot holds only part of its entry: even an empty file there is a
// disk error, not a file read from the zeros after the cut.
TEST(UnreelExtract, AnEntryTheFileHoldsInPartIsADiskError) {
    TempDir dir;
    ImageBuilder builder;
    builder.add('P', "prog", {}, 0, 10, 0);
    const std::size_t cut = d80::directory_slot_offsets()[0] + 20;
    test::write_bytes(dir.file("d.d80"),
                      Bytes(builder.image.bytes.begin(),
                            builder.image.bytes.begin() + static_cast<std::ptrdiff_t>(cut)));

    const auto result = run_program("unreel", {dir.file("d.d80"), dir.file("t.tap")});
    EXPECT_EQ(result.exit_code, 5);
    EXPECT_EQ(result.out, banner + "Processing >>> prog.P - 0 bytes\nDisk error!!!\n\n");
    EXPECT_EQ(test::read_bytes(dir.file("t.tap")), Bytes{});
}

TEST(UnreelExtract, ABrokenFileAndATapeThatCannotBeReplacedAreBothSaid) {
    // The broken file ends the walk, and the tape with the file before it then cannot be put in
    // place: the run says both, in that order, and ends as a failed write.
    ImageBuilder builder;
    builder.add('B', "first", {1, 2});
    d80::D80DirEntry second = builder.add('H', "second", pattern_bytes(600), 0x33);
    d80::d80_fat_set(builder.image, 15, 0xDFF);
    builder.set_slot(1, second);
    const std::string second_line = "Processing >>> second.H - 600 bytes\n";
    const struct {
        std::vector<std::string> options;
        std::string out;
        std::string err;
    } cases[] = {
        {{},
         banner + "Processing >>> first.B - 2 bytes\n" + second_line +
             "Disk error!!!\nCan't create TAP file 't.tap'!\n\n",
         "unreel: t.tap: Input/output error\n"},
        {{"-q"},
         "",
         second_line + "Disk error!!!\nCan't create TAP file 't.tap'!\n"
                       "unreel: t.tap: Input/output error\n"},
    };
    for (const auto& c : cases) {
        MemoryFileSystem fs;
        fs.put("d.d80", builder.image.bytes);
        fs.faults.rename_fails = true;
        std::vector<std::string> args{"unreel"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.insert(args.end(), {"d.d80", "t.tap"});
        std::istringstream in;
        std::ostringstream out, err;
        EXPECT_EQ(run_unreel(args, {in, out, err}, fs), 6);
        EXPECT_EQ(out.str(), c.out);
        EXPECT_EQ(err.str(), c.err);
        EXPECT_EQ(fs.find("t.tap"), nullptr);
    }
}

TEST(UnreelFiles, TapeThatCannotBeCreatedOrWritten) {
    TempDir dir;
    ImageBuilder builder;
    builder.add('B', "one", {1});
    builder.add('B', "two", {2});
    builder.save(dir.file("d.d80"));

    const std::string missing = dir.file("missing/t.tap");
    const auto cannot_create = run_program("unreel", {dir.file("d.d80"), missing});
    EXPECT_EQ(cannot_create.exit_code, 6);
    EXPECT_EQ(cannot_create.out, banner + "Can't create TAP file '" + missing + "'!\n\n");

    // Every write to /dev/full fails as on a full disk. A device takes each file as it comes,
    // so the first file's write fails, and the run names no file after it.
    const auto full = run_program("unreel", {dir.file("d.d80"), "/dev/full"});
    EXPECT_EQ(full.exit_code, 6);
    EXPECT_EQ(full.out, banner + "Processing >>> one.B - 1 bytes\n"
                                 "Can't create TAP file '/dev/full'!\n\n");

    // A device that takes the bytes but cannot be synced is no failure.
    const auto null = run_program("unreel", {dir.file("d.d80"), "/dev/null"});
    EXPECT_EQ(null.exit_code, 0);
    EXPECT_TRUE(null.out.ends_with("Finished successfull.\n\n"));

    // A directory cannot be read as an image.
    const auto directory = run_program("unreel", {dir.path(), dir.file("t.tap")});
    EXPECT_EQ(directory.exit_code, 2);
    EXPECT_FALSE(test::file_exists(dir.file("t.tap")));
}

// Checks that a tape is a run of whole blocks: every length word fits the bytes that follow.
bool whole_blocks(const Bytes& tape) {
    std::size_t offset = 0;
    while (offset < tape.size()) {
        if (tape.size() - offset < 4) {
            return false;
        }
        const std::size_t length = tape[offset] | (tape[offset + 1] << 8);
        if (length < 2 || tape.size() - offset - 2 < length) {
            return false;
        }
        std::uint8_t sum = 0;
        for (std::size_t i = 0; i < length; ++i) {
            sum ^= tape[offset + 2 + i];
        }
        if (sum != 0) {
            return false;
        }
        offset += length + 2;
    }
    return true;
}

TEST(UnreelDamage, RandomlyDamagedImagesNeverCrashOrWriteBrokenBlocks) {
    // Runs in process so that the sanitizer build watches every access.
    ImageBuilder builder;
    for (int i = 0; i < 40; ++i) {
        const std::string name = std::to_string(i * 7919);
        builder.add(
            static_cast<std::uint8_t>("PCNBH"[i % 5]), name,
            pattern_bytes(static_cast<std::size_t>(i * 397 % 3000), static_cast<std::uint8_t>(i)),
            static_cast<std::uint8_t>(i));
    }
    std::mt19937 random(20261215);
    TempDir dir;
    for (int round = 0; round < 150; ++round) {
        Bytes image = builder.image.bytes;
        const int hits = 1 + static_cast<int>(random() % 40);
        for (int i = 0; i < hits; ++i) {
            // Mostly the table and the directory, where damage changes the walk.
            const std::size_t span = random() % 4 == 0 ? image.size() : 14 * 512;
            image[512 + random() % (span - 512)] = static_cast<std::uint8_t>(random());
        }
        if (round % 10 == 9) {
            image.resize(random() % image.size());
        }
        test::write_bytes(dir.file("d.d80"), image);
        std::remove(dir.file("t.tap").c_str());
        std::istringstream in;
        std::ostringstream out, err;
        const int code = run_unreel({"unreel", dir.file("d.d80"), dir.file("t.tap")},
                                    {in, out, err}, os_file_system());
        ASSERT_TRUE(code == 0 || code == 3 || code == 4 || code == 5) << round << ": " << code;
        if (test::file_exists(dir.file("t.tap"))) {
            EXPECT_TRUE(whole_blocks(test::read_bytes(dir.file("t.tap")))) << round;
        }
    }
}

} // namespace
} // namespace reel

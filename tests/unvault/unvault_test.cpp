// unvault as a user runs it: its command line, the images it refuses, the blocks each kind of
// entry gives and what a broken chain leaves on the tape.

#include "common/version.hpp"
#include "formats/registry.hpp"
#include "programs/unvault/unvault.hpp"
#include "testing/memory_file_system.hpp"
#include "tests/support/support.hpp"
#include "tests/support/tape_build.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <future>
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

const std::string banner = "UNVAULT 1.0 stable\n\n";
const std::string usage =
    "Syntax: unvault <mbdfile.mbd> [number of directory] <tapfile.tap> [p/P]\n"
    "        [p/P] - PAUSE\n";

std::string format(const char* text, const std::string& value) {
    char line[600];
    std::snprintf(line, sizeof line, text, value.c_str());
    return line;
}

// An image reelkit made, with the byte offsets of what the tests change by hand: directory 3
// in sector 11 (entry 0 its header, the tape's files from entry 1), FAT copies at sectors 2
// and 6, the root sector at 10, file data from sector 128.
struct KitImage {
    Bytes bytes;

    static KitImage from_tape(const TempDir& dir, const Bytes& tape) {
        test::write_bytes(dir.file("in.tap"), tape);
        std::remove(dir.file("kit.mbd").c_str());
        const auto made = run_program("reelkit", {dir.file("in.tap"), "3", dir.file("kit.mbd")});
        EXPECT_EQ(made.exit_code, 0) << made.out;
        return {test::read_bytes(dir.file("kit.mbd"))};
    }

    std::uint8_t* entry(std::size_t i) { return &bytes[11 * 1024 + 32 * i]; }
    std::uint16_t first_sector(std::size_t i) {
        return static_cast<std::uint16_t>(entry(i)[30] | (entry(i)[31] << 8));
    }
    void set_fat(std::size_t sector, std::uint16_t word) {
        for (const std::size_t copy : {2, 6}) {
            bytes[copy * 1024 + 2 * sector] = static_cast<std::uint8_t>(word);
            bytes[copy * 1024 + 2 * sector + 1] = static_cast<std::uint8_t>(word >> 8);
        }
    }
    void set_word(std::size_t offset, std::uint16_t word) {
        bytes[offset] = static_cast<std::uint8_t>(word);
        bytes[offset + 1] = static_cast<std::uint8_t>(word >> 8);
    }
    void save(const std::string& path) const { test::write_bytes(path, bytes); }
};

// What a new directory is called: the tape path up to its first dot, ten characters at most.
std::string directory_name(const std::string& tape_path) {
    return tape_path.substr(0, std::min<std::size_t>(tape_path.find('.'), 10));
}

std::string kit_directory_name(const TempDir& dir) {
    return directory_name(dir.file("in.tap"));
}

TEST(UnvaultCommandLine, WrongArgumentsPrintUsageOnly) {
    TempDir dir;
    const std::string image = dir.file("d.mbd"), tape = dir.file("t.tap");
    const struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{}, usage},
        {{image}, usage},
        {{image, "3", tape, "q"}, usage},
        {{image, "3", tape, "p", "x"}, usage},
        {{image, "256", tape}, "Wrong number of directory!!!\n"},
        {{image, "-1", tape}, "Wrong number of directory!!!\n"},
        {{image, "", tape}, "Wrong number of directory!!!\n"},
        {{image, "1a", tape, "P"}, "Wrong number of directory!!!\n"},
        {{image, tape, "p", "P"}, "Wrong number of directory!!!\n"},
    };
    for (const auto& c : cases) {
        const auto result = run_program("unvault", c.args);
        EXPECT_EQ(result.exit_code, 1) << c.args.size();
        EXPECT_EQ(result.out, banner + c.message);
        // A wrong number is shown with the range; either way, where help is.
        const std::string why = c.message == usage ? ""
                                                   : "unvault: invalid directory number '" +
                                                         c.args[1] + "': it must be 0 to 255\n";
        EXPECT_EQ(result.err, why + "Try 'unvault --help' for more information.\n");
    }
    EXPECT_TRUE(dir.entries().empty());
}

TEST(UnvaultCommandLine, HelpAndVersion) {
    for (const std::string arg : {"-h", "--help"}) {
        const auto result = run_program("unvault", {arg});
        EXPECT_EQ(result.exit_code, 0);
        EXPECT_TRUE(result.out.starts_with(banner + "Usage: unvault [OPTION]... IMAGE [DIRECTORY] "
                                                    "TAPE [p|P]\n"))
            << result.out;
    }
    for (const std::string arg : {"-V", "--version"}) {
        const auto version = run_program("unvault", {arg});
        EXPECT_EQ(version.exit_code, 0);
        EXPECT_EQ(version.out, "UNVAULT 1.0 stable\n" + std::string(kSuiteVersionLine));
    }
}

TEST(UnvaultCommandLine, DirectoryNumbersAndThePause) {
    TempDir dir;
    const Bytes tape = tap_file(3, "x", {1, 2});
    KitImage::from_tape(dir, tape).save(dir.file("d.mbd"));
    const std::string done = "Processing >>> x - 2 bytes\nFinished successfull.\n\n";
    const std::string pause = "Press ENTER to continue . . .\n";
    const struct {
        std::vector<std::string> args; // after the image
        std::string tape;
        std::string out;
    } cases[] = {
        {{"003", dir.file("a.tap")}, dir.file("a.tap"), banner + done},
        {{"3", dir.file("b.tap"), "P"}, dir.file("b.tap"), banner + done + pause},
        {{dir.file("c.tap"), "p"},
         dir.file("c.tap"),
         banner + "Directory 3: " + kit_directory_name(dir) + "\n" + done + pause},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args{dir.file("d.mbd")};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto result = run_program("unvault", args, "\n");
        EXPECT_EQ(result.exit_code, 0);
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(test::read_bytes(c.tape), tape);
    }
}

TEST(UnvaultImage, RefusedImagesLeaveTheTapeAlone) {
    TempDir dir;
    const KitImage good = KitImage::from_tape(dir, tap_file(0, "prog", pattern_bytes(3000)));
    const auto changed = [&](auto change) {
        KitImage image = good;
        change(image);
        return std::optional<Bytes>(image.bytes);
    };
    const std::string not_image = "'%s' is not MB-02 disk image!\n";
    const std::string damaged = "'%s' is damaged MB-02 disk image!\n";
    const struct {
        const char* what;
        std::optional<Bytes> image; // nothing: no file
        int code;
        std::string message;
        std::string why = "";     // on standard error, after "unvault: 'PATH': "
        std::string warning = ""; // on standard error, after "unvault: warning: PATH: "
        std::string found = "";   // the kind of file it is instead, when it is another kind
    } cases[] = {
        {"missing", std::nullopt, 2, "Can't open input MB-02 image file '%s'!\n"},
        {"empty", Bytes{}, 3, not_image},
        {"a tape", tap_file(0, "prog", pattern_bytes(3000)), 3, not_image, "", "", "a TAP tape"},
        {"an MB-01 image", changed([](KitImage& i) { i.bytes[3] = 1; }), 3, not_image},
        {"no jump", changed([](KitImage& i) { i.bytes[0] = 0; }), 3, not_image},
        // The geometry words must give 5 to 16384 sectors.
        {"no tracks", changed([](KitImage& i) { i.set_word(4, 0); }), 3, not_image},
        {"16385 sectors", changed([](KitImage& i) {
             i.set_word(4, 16385);
             i.set_word(6, 1);
             i.set_word(8, 1);
         }),
         3, not_image},
        {"one sector short", changed([](KitImage& i) { i.bytes.resize(i.bytes.size() - 1024); }), 3,
         damaged, "", "image cut short: 1024 of its 1847296 bytes missing"},
        {"one byte long", changed([](KitImage& i) { i.bytes.push_back(0); }), 3, damaged},
        {"root sector on sector 1", changed([](KitImage& i) { i.set_word(12, 1); }), 3, damaged},
        {"FAT copies overlap", changed([](KitImage& i) { i.set_word(20, 4); }), 3, damaged},
        {"root slot outside",
         changed([](KitImage& i) { i.set_word(10 * 1024 + 14, 0x8000 | 1804); }), 3, damaged,
         "the chain of directory 3 names a sector outside the image"},
        {"root slot on a FAT copy",
         changed([](KitImage& i) { i.set_word(10 * 1024 + 14, 0x8000 | 6); }), 3, damaged,
         "the chain of directory 3 names the boot sector, a FAT sector or the root sector"},
        {"directory chain loops", changed([](KitImage& i) { i.set_fat(11, 0xC000 | 11); }), 3,
         damaged, "the chain of directory 3 loops"},
        {"directory chain reaches a free sector",
         changed([](KitImage& i) { i.set_fat(11, 0xC000 | 1000); }), 3, damaged,
         "the chain of directory 3 reaches a free sector"},
        {"no such directory", changed([](KitImage& i) { i.bytes[10 * 1024 + 12] = 0; }), 3,
         "Directory 3 not found!\n"},
    };
    const Bytes old_tape = tap_block(0xFF, {7, 8, 9});
    for (const auto& c : cases) {
        const std::string image = dir.file("d.mbd"), tape = dir.file("t.tap");
        std::remove(image.c_str());
        if (c.image) {
            test::write_bytes(image, *c.image);
        }
        test::write_bytes(tape, old_tape);
        const auto result = run_program("unvault", {image, "3", tape});
        EXPECT_EQ(result.exit_code, c.code) << c.what;
        EXPECT_EQ(result.out, banner + format(c.message.c_str(), image) + "\n") << c.what;
        const std::string reason = c.image ? "" : test::reason_line("unvault", image, ENOENT);
        const std::string found = c.found.empty() ? ""
                                                  : "unvault: '" + image + "' is " + c.found +
                                                        ", not an MB-02 disk image\n";
        EXPECT_TRUE(test::matches_reasons(
            result.err,
            (c.warning.empty() ? "" : "unvault: warning: " + image + ": " + c.warning + "\n") +
                (c.why.empty() ? "" : "unvault: '" + image + "': " + c.why + "\n") + reason +
                found))
            << c.what << ": " << result.err;
        EXPECT_EQ(test::read_bytes(tape), old_tape) << c.what;
        if (c.message.starts_with("Directory")) {
            // Without a number, an image without directories gives an empty tape.
            std::remove(tape.c_str());
            EXPECT_EQ(run_program("unvault", {image, tape}).out,
                      banner + "Finished successfull.\n\n");
            EXPECT_EQ(test::read_bytes(tape), Bytes{});
            continue;
        }
        std::remove(tape.c_str());
        EXPECT_EQ(run_program("unvault", {image, tape}).exit_code, c.code) << c.what;
        EXPECT_FALSE(test::file_exists(tape)) << c.what;
    }
}

TEST(UnvaultExtract, EveryKindOfEntry) {
    TempDir dir;
    KitImage image = KitImage::from_tape(
        dir, concat({tap_file(0, "prog", pattern_bytes(100), 10, 100),
                     tap_file(3, "only head", pattern_bytes(20)), tap_block(0x55, {1, 2, 3}),
                     tap_file(3, "dated", {4, 5}, 0x8000, 0), tap_file(1, "special", {6}),
                     tap_file(2, "empty", {}), tap_file(3, "huge", {7}),
                     tap_file(3, "raw", pattern_bytes(2000), 0x8000, 0x8000)}));
    image.entry(2)[0] = 0x90;                             // header only
    std::fill_n(image.entry(4) + 1, 4, 0x5A);             // date and time bytes
    image.entry(5)[0] = 0xC0;                             // a kind no tape carries
    image.set_word(11 * 1024 + 6 * 32 + 30, 0xFFFF);      // length 0: no sector is read
    image.entry(7)[24] = 0xFF, image.entry(7)[25] = 0xFF; // 65535 bytes
    image.set_word(11 * 1024 + 8 * 32 + 22, 0x6000);      // raw binary's load address
    image.entry(9)[0] = 0x80;                             // a second directory header
    image.save(dir.file("d.mbd"));
    test::write_bytes(dir.file("t.tap"), tap_block(0x12, {3, 4}));

    const auto result = run_program("unvault", {dir.file("d.mbd"), "3", dir.file("t.tap")});
    EXPECT_EQ(result.exit_code, 5);
    EXPECT_EQ(result.out, banner + "Processing >>> prog - 100 bytes\n"
                                   "Processing >>> only head - 20 bytes\n"
                                   "Processing >>> ..noname.. - 3 bytes\n"
                                   "Processing >>> dated - 2 bytes\n"
                                   "Processing >>> special - SKIPED (entry kind 0xC0 is not a "
                                   "tape file)\n"
                                   "Processing >>> empty - 0 bytes\n"
                                   "Processing >>> huge - SKIPED (65535 bytes do not fit one "
                                   "tape block)\n"
                                   "Processing >>> raw - 2000 bytes\n"
                                   "\n");
    EXPECT_EQ(test::read_bytes(dir.file("t.tap")),
              concat({tap_block(0x12, {3, 4}), tap_file(0, "prog", pattern_bytes(100), 10, 100),
                      tap_header(3, "only head", 20), tap_block(0x55, {1, 2, 3}),
                      tap_file(3, "dated", {4, 5}, 0x8000, 0), tap_file(2, "empty", {}),
                      tap_file(3, "raw", pattern_bytes(2000), 0x6000, 0x8000)}));
}

// Entries written elsewhere may announce in their header another length than the file has.
// The tape gets the bytes as stored, and both unvault and reelinfo say so, naming the entry.
TEST(UnvaultExtract, AHeaderThatDisagreesWithItsFileIsWrittenAsStoredWithAWarning) {
    TempDir dir;
    KitImage image = KitImage::from_tape(
        dir, concat({tap_file(3, "fine", {1, 2}), tap_file(3, "odd", pattern_bytes(300))}));
    image.set_word(11 * 1024 + 2 * 32 + 16, 500); // the header's data length
    image.save(dir.file("d.mbd"));

    const auto result = run_program("unvault", {dir.file("d.mbd"), "3", dir.file("t.tap")});
    EXPECT_EQ(result.exit_code, 0) << result.out;
    EXPECT_EQ(result.err, "unvault: warning: " + dir.file("d.mbd") +
                              ": directory 3 entry 2 \"odd\": its header announces 500 bytes but "
                              "the file holds 300; the tape gets both as stored\n");
    EXPECT_EQ(test::read_bytes(dir.file("t.tap")),
              concat({tap_file(3, "fine", {1, 2}), tap_header(3, "odd", 500),
                      tap_block(0xFF, pattern_bytes(300))}));

    const auto info = run_program("reelinfo", {"--json", dir.file("d.mbd")});
    EXPECT_EQ(info.exit_code, 0) << info.out;
    EXPECT_NE(info.out.find(
                  R"("notes":[{"kind":"data_length_mismatch","where":{"directory":3,"entry":2})"),
              std::string::npos)
        << info.out;
    EXPECT_NE(info.out.find("its header announces 500 bytes but the file holds 300"),
              std::string::npos)
        << info.out;
}

// reelkit's image of three files in directory 3: "first" (700 bytes), "second" (2500 bytes, in
// three sectors) and "third" (10 bytes).
KitImage three_files(const TempDir& dir) {
    return KitImage::from_tape(dir, concat({tap_file(0, "first", pattern_bytes(700)),
                                            tap_file(3, "second", pattern_bytes(2500, 1)),
                                            tap_file(3, "third", pattern_bytes(10, 2))}));
}

// unvault on `image` in directory 3, appending to a tape of one block: the run stops with
// exit 5 after the lines `last_lines`, and the tape holds the old block and then `files`.
void expect_run_stops_after(const TempDir& dir, const KitImage& image,
                            const std::string& last_lines, const std::vector<Bytes>& files) {
    image.save(dir.file("d.mbd"));
    const Bytes old_tape = tap_block(0xFF, {1});
    test::write_bytes(dir.file("t.tap"), old_tape);
    const auto result = run_program("unvault", {dir.file("d.mbd"), "3", dir.file("t.tap")});
    EXPECT_EQ(result.exit_code, 5);
    EXPECT_TRUE(result.out.ends_with("Processing >>> first - 700 bytes\n" + last_lines + "\n"))
        << result.out;
    Bytes expected = old_tape;
    for (const Bytes& file : files) {
        expected.insert(expected.end(), file.begin(), file.end());
    }
    EXPECT_EQ(test::read_bytes(dir.file("t.tap")), expected);
}

// A sector belongs to one chain: an entry whose chain reaches a sector that a directory or an
// earlier file holds is skipped, so the tape never holds more than the image does.
TEST(UnvaultExtract, AChainIntoAnotherChainsSectorsIsSkipped) {
    TempDir dir;
    const KitImage good = three_files(dir);
    const std::uint16_t s = KitImage(good).first_sector(2);
    const std::uint16_t t = KitImage(good).first_sector(3);
    const struct {
        const char* what;
        std::function<void(KitImage&)> damage;
        std::string skipped;
    } cases[] = {
        {"the same chain", [&](KitImage& i) { i.set_word(11 * 1024 + 3 * 32 + 30, s); },
         "its chain reaches sector " + std::to_string(s) + ", which entry 2 of directory 3 holds"},
        {"flag bits above the sector",
         [&](KitImage& i) { i.set_word(11 * 1024 + 3 * 32 + 30, 0xC000 | (s + 1)); },
         "its chain reaches sector " + std::to_string(s + 1) +
             ", which entry 2 of directory 3 holds"},
        {"into the directory",
         [&](KitImage& i) {
             i.entry(3)[24] = 0x00, i.entry(3)[25] = 0x08; // 2048 bytes: two sectors
             i.set_fat(t, 0xC000 | 11);
         },
         "its chain reaches sector 11, which directory 3 holds"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        KitImage image = good;
        c.damage(image);
        expect_run_stops_after(dir, image,
                               "Processing >>> second - 2500 bytes\n"
                               "Processing >>> third - SKIPED (" +
                                   c.skipped + ")\n",
                               {tap_file(0, "first", pattern_bytes(700)),
                                tap_file(3, "second", pattern_bytes(2500, 1))});
    }
}

TEST(UnvaultExtract, BrokenChainsEndTheRunAfterTheWholeFilesBeforeThem) {
    TempDir dir;
    const KitImage good = three_files(dir);
    // The second file lies in three sectors from s.
    const std::uint16_t s = KitImage(good).first_sector(2);
    const struct {
        const char* what;
        std::function<void(KitImage&)> damage;
    } cases[] = {
        {"free sector", [&](KitImage& i) { i.set_fat(s + 1, 0x0000); }},
        {"system word", [&](KitImage& i) { i.set_fat(s + 1, 0xFF00); }},
        {"beyond the disk word", [&](KitImage& i) { i.set_fat(s + 2, 0xFFFF); }},
        {"bad sector word", [&](KitImage& i) { i.set_fat(s, 0xFFFC); }},
        {"last count above 1024", [&](KitImage& i) { i.set_fat(s + 2, 0x8401); }},
        {"chain too short", [&](KitImage& i) { i.set_fat(s + 1, 0x8400); }},
        {"loop", [&](KitImage& i) { i.set_fat(s + 1, 0xC000 | s); }},
        {"loop after the length", [&](KitImage& i) { i.set_fat(s + 2, 0xC000 | s); }},
        {"outside the image", [&](KitImage& i) { i.set_fat(s + 1, 0xC000 | 1804); }},
        {"reserved sector", [&](KitImage& i) { i.set_fat(s + 1, 0xC000 | 10); }},
        {"first sector outside", [&](KitImage& i) { i.set_word(11 * 1024 + 2 * 32 + 30, 5000); }},
        {"first sector free", [&](KitImage& i) { i.set_word(11 * 1024 + 2 * 32 + 30, 1000); }},
        {"length beyond the chain", [&](KitImage& i) { i.entry(2)[25] = 0x0C; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        KitImage image = good;
        c.damage(image);
        const int length = image.entry(2)[24] | (image.entry(2)[25] << 8);
        const std::string second = "Processing >>> second - " + std::to_string(length) + " bytes\n";
        expect_run_stops_after(dir, image, second + "Disk error!!!\n",
                               {tap_file(0, "first", pattern_bytes(700))});

        // Kept going, the run passes over the broken file alone and still fails.
        const Bytes old_tape = tap_block(0xFF, {1});
        test::write_bytes(dir.file("t.tap"), old_tape);
        const auto rescued =
            run_program("unvault", {dir.file("d.mbd"), "--keep-going", "3", dir.file("t.tap")});
        EXPECT_EQ(rescued.exit_code, 5);
        EXPECT_EQ(rescued.out, banner + "Processing >>> first - 700 bytes\n" + second +
                                   "Processing >>> third - 10 bytes\n\n");
        // A length beyond the chain also disagrees with the header, which a line says first.
        EXPECT_TRUE(rescued.err.ends_with("unvault: warning: " + dir.file("d.mbd") +
                                          ": directory 3 entry 2 \"second\" skipped: its chain "
                                          "is broken\nunvault: " +
                                          dir.file("d.mbd") + ": 1 broken file skipped\n"))
            << rescued.err;
        EXPECT_EQ(test::read_bytes(dir.file("t.tap")),
                  concat({old_tape, tap_file(0, "first", pattern_bytes(700)),
                          tap_file(3, "third", pattern_bytes(10, 2))}));
    }
}

// A directory whose chain cannot be followed whole refuses the image; kept going, the run takes
// the entries of the sectors before the fault, and fails all the same.
TEST(UnvaultExtract, KeepGoingTakesTheEntriesADamagedDirectoryChainReaches) {
    TempDir dir;
    const KitImage good = three_files(dir);
    const std::vector<Bytes> files = {tap_file(0, "first", pattern_bytes(700)),
                                      tap_file(3, "second", pattern_bytes(2500, 1)),
                                      tap_file(3, "third", pattern_bytes(10, 2))};
    const std::string lines = "Processing >>> first - 700 bytes\n"
                              "Processing >>> second - 2500 bytes\n"
                              "Processing >>> third - 10 bytes\n";
    const struct {
        const char* what;
        std::function<void(KitImage&)> damage;
        std::string why;
        bool entries_taken;
    } cases[] = {
        {"a loop", [](KitImage& i) { i.set_fat(11, 0xC000 | 11); }, "loops", true},
        {"a free sector", [](KitImage& i) { i.set_fat(11, 0xC000 | 1000); },
         "reaches a free sector", true},
        {"a first sector outside", [](KitImage& i) { i.set_word(10 * 1024 + 14, 0x8000 | 1804); },
         "names a sector outside the image", false},
    };
    const Bytes old_tape = tap_block(0xFF, {1});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        KitImage image = good;
        c.damage(image);
        image.save(dir.file("d.mbd"));
        test::write_bytes(dir.file("t.tap"), old_tape);
        ASSERT_EQ(run_program("unvault", {dir.file("d.mbd"), "3", dir.file("t.tap")}).exit_code, 3);
        const auto result =
            run_program("unvault", {"--keep-going", dir.file("d.mbd"), "3", dir.file("t.tap")});
        EXPECT_EQ(result.exit_code, 5);
        EXPECT_EQ(result.out, banner + (c.entries_taken ? lines : "") + "\n");
        EXPECT_EQ(result.err, "unvault: warning: " + dir.file("d.mbd") +
                                  ": the chain of directory 3 " + c.why +
                                  "; the entries before that are taken\n");
        EXPECT_EQ(test::read_bytes(dir.file("t.tap")),
                  c.entries_taken ? concat({old_tape, files[0], files[1], files[2]}) : old_tape);
    }
}

TEST(UnvaultExtract, EveryDirectoryInOrderWhenNoneIsNamed) {
    TempDir dir;
    const std::string image = dir.file("d.mbd");
    test::write_bytes(dir.file("b.tap"), tap_file(0, "in 200", {2}));
    test::write_bytes(dir.file("a.tap"), tap_block(0xFF, {1}));
    std::string names[2];
    for (const auto& [tape, number] : {std::pair{"b.tap", "200"}, {"a.tap", "0"}}) {
        const std::string path = dir.file(tape);
        ASSERT_EQ(run_program("reelkit", {path, number, image}).exit_code, 0);
    }
    const auto result = run_program("unvault", {image, dir.file("t.tap")});
    EXPECT_EQ(result.exit_code, 0);
    const std::string a = directory_name(dir.file("a.tap")), b = directory_name(dir.file("b.tap"));
    EXPECT_EQ(result.out, banner + "Directory 0: " + a + "\nProcessing >>> ..noname.. - 1 bytes\n" +
                              "Directory 200: " + b + "\nProcessing >>> in 200 - 1 bytes\n" +
                              "Finished successfull.\n\n");
    EXPECT_EQ(test::read_bytes(dir.file("t.tap")),
              concat({tap_block(0xFF, {1}), tap_file(0, "in 200", {2})}));
}

// What the directories' own chains and headers say when every directory is extracted: a
// directory is announced by its first entry's name even when that entry is no header, and one
// whose chain reaches another directory's sector is damage.
TEST(UnvaultExtract, DirectoriesAsTheirChainsAndFirstEntriesHaveThem) {
    TempDir dir;
    const std::string path = dir.file("d.mbd");
    test::write_bytes(dir.file("b.tap"), tap_file(0, "in 200", {2}));
    test::write_bytes(dir.file("a.tap"), tap_block(0xFF, {1}));
    for (const auto& [tape, number] : {std::pair{"b.tap", "200"}, {"a.tap", "0"}}) {
        ASSERT_EQ(run_program("reelkit", {dir.file(tape), number, path}).exit_code, 0);
    }
    const KitImage made{test::read_bytes(path)};
    const std::size_t slot0 = 10 * 1024, slot200 = 10 * 1024 + 4 * 200;
    const std::size_t sector0 = (made.bytes[slot0 + 2] | (made.bytes[slot0 + 3] << 8)) & 0x3FFF;
    const std::string b = directory_name(dir.file("b.tap"));
    struct Case {
        const char* what;
        std::function<void(KitImage&)> damage;
        int code;
        std::string out;
        std::string err;
        std::vector<std::string> options = {};
    };
    const auto into_directory_0 = [&](KitImage& i) {
        i.bytes[slot200 + 2] = i.bytes[slot0 + 2];
        i.bytes[slot200 + 3] = i.bytes[slot0 + 3];
    };
    const std::string a = directory_name(dir.file("a.tap"));
    const Case cases[] = {
        {"directory 0 starts with a free entry", [&](KitImage& i) { i.bytes[sector0 * 1024] = 0; },
         0,
         "Directory 0: " + a + "\nProcessing >>> ..noname.. - 1 bytes\nDirectory 200: " + b +
             "\nProcessing >>> in 200 - 1 bytes\nFinished successfull.\n",
         ""},
        {"directory 200 starts in directory 0's sector", into_directory_0, 3,
         "'" + path + "' is damaged MB-02 disk image!\n",
         "unvault: '" + path +
             "': the chain of directory 200 reaches a sector another directory holds\n"},
        // Kept going, none of directory 0's entries comes a second time as directory 200's.
        {"directory 200 starts in directory 0's sector, kept going past",
         into_directory_0,
         5,
         "Directory 0: " + a + "\nProcessing >>> ..noname.. - 1 bytes\nDirectory 200: " + a + "\n",
         "unvault: warning: " + path +
             ": the chain of directory 200 reaches a sector another directory holds; the "
             "entries before that are taken\n",
         {"--keep-going"}},
    };
    for (const Case& c : cases) {
        KitImage image = made;
        c.damage(image);
        image.save(path);
        std::remove(dir.file("t.tap").c_str());
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {path, dir.file("t.tap")});
        const auto result = run_program("unvault", args);
        EXPECT_EQ(result.exit_code, c.code) << c.what;
        EXPECT_EQ(result.out, banner + c.out + "\n") << c.what;
        EXPECT_EQ(result.err, c.err) << c.what;
    }
}

// A write for each file of a full image cost more than the rest of the run: the tape file
// takes its blocks a large piece at a time, whatever the tape's format.
TEST(UnvaultTape, AFullImageGoesOntoATapeFileInAFewWrites) {
    TempDir dir;
    std::vector<Bytes> files;
    for (int i = 0; i < 1200; ++i) {
        char name[8];
        std::snprintf(name, sizeof name, "f%d", i);
        files.push_back(tap_file(3, name, pattern_bytes(1024, static_cast<std::uint8_t>(i))));
    }
    Bytes tape;
    for (const Bytes& file : files) {
        tape.insert(tape.end(), file.begin(), file.end());
    }
    const KitImage image = KitImage::from_tape(dir, tape);
    for (const char* path : {"t.tap", "t.tzx"}) {
        SCOPED_TRACE(path);
        MemoryFileSystem fs;
        fs.put("kit.mbd", image.bytes);
        // The old tape (nothing), the first MiB and the rest; a fourth write fails.
        fs.faults.write_fails_at = 3;
        std::istringstream in;
        std::ostringstream out, err;
        EXPECT_EQ(run_unvault({"unvault", "-q", "kit.mbd", "3", path}, {in, out, err}, fs), 0);
        EXPECT_EQ(err.str(), "");
        const Bytes written = fs.find(path)->bytes;
        EXPECT_EQ(Bytes(formats::tape_format_of(written).codec->read(written).tap), tape);
        EXPECT_EQ(&formats::tape_format_of(written), formats::tape_format_named_by(path));
    }
}

TEST(UnvaultTape, OnlyWholeTapesAreAppendedTo) {
    TempDir dir;
    const Bytes file = tap_file(3, "x", {1, 2});
    KitImage::from_tape(dir, file).save(dir.file("d.mbd"));
    const Bytes whole = concat({tap_block(0xFF, {1}), tap_block(0x00, {})});
    const struct {
        const char* what;
        Bytes tape;
        int code;
        std::string err;
    } cases[] = {
        {"empty", {}, 0, ""},
        {"whole", whole, 0, ""},
        {"cut inside a block", concat({whole, Bytes{5, 0, 0xFF, 1}}), 3,
         "unvault: '%s' is not a whole TAP tape: it stops being one at offset 9\n"},
        {"one stray byte", concat({whole, Bytes{0}}), 3,
         "unvault: '%s' is not a whole TAP tape: it stops being one at offset 9\n"},
    };
    for (const auto& c : cases) {
        const std::string tape = dir.file("t.tap");
        test::write_bytes(tape, c.tape);
        const auto result = run_program("unvault", {dir.file("d.mbd"), tape});
        EXPECT_EQ(result.exit_code, c.code) << c.what;
        EXPECT_EQ(result.err, format(c.err.c_str(), tape)) << c.what;
        EXPECT_EQ(test::read_bytes(tape), c.code == 0 ? concat({c.tape, file}) : c.tape) << c.what;
    }
}

TEST(UnvaultTape, TargetsThatAreNotPlainWritableTapes) {
    TempDir dir;
    const Bytes file = tap_file(3, "x", {1, 2});
    const KitImage image = KitImage::from_tape(dir, file);
    image.save(dir.file("d.mbd"));

    // The image itself as the tape, under another name too.
    ASSERT_EQ(symlink(dir.file("d.mbd").c_str(), dir.file("link.tap").c_str()), 0);
    for (const std::string& tape : {dir.file("d.mbd"), dir.file("link.tap")}) {
        const auto result = run_program("unvault", {dir.file("d.mbd"), "3", tape});
        EXPECT_EQ(result.exit_code, 1) << tape;
        EXPECT_EQ(result.err, format("unvault: '%s' is the disk image itself, not a tape\n", tape));
        EXPECT_EQ(test::read_bytes(dir.file("d.mbd")), image.bytes);
    }

    // Another image as the tape.
    image.save(dir.file("other.mbd"));
    const auto other = run_program("unvault", {dir.file("d.mbd"), "3", dir.file("other.mbd")});
    EXPECT_EQ(other.exit_code, 3);
    EXPECT_EQ(other.err,
              format("unvault: '%s' is an MB-02 disk image, not a tape\n", dir.file("other.mbd")));
    EXPECT_EQ(test::read_bytes(dir.file("other.mbd")), image.bytes);

    // A directory, and a tape the user may not write.
    ASSERT_EQ(mkdir(dir.file("dir.tap").c_str(), 0755), 0);
    test::write_bytes(dir.file("ro.tap"), {});
    ASSERT_EQ(chmod(dir.file("ro.tap").c_str(), 0444), 0);
    for (const std::string& tape : {dir.file("dir.tap"), dir.file("ro.tap")}) {
        if (tape.ends_with("ro.tap") && geteuid() == 0 && !test::programs_are_windows()) {
            continue; // root may write it on Linux
        }
        const auto result = run_program("unvault", {dir.file("d.mbd"), tape});
        EXPECT_EQ(result.exit_code, 6) << tape;
        EXPECT_TRUE(result.out.ends_with(format("Can't create TAP file '%s'!\n\n", tape)))
            << result.out;
    }
    EXPECT_EQ(test::read_bytes(dir.file("ro.tap")), Bytes{});

    // A character device and a FIFO take the blocks straight and stay what they are.
    REEL_SKIP_ON_WINDOWS("Unix device nodes and FIFOs");
    const auto to_stdout = run_program("unvault", {dir.file("d.mbd"), "3", "/dev/stdout"});
    EXPECT_EQ(to_stdout.exit_code, 0);
    // Standard output is the tape: it holds nothing else, and the lines go to standard error.
    EXPECT_EQ(to_stdout.out, std::string(file.begin(), file.end()));
    EXPECT_EQ(to_stdout.err, banner + "Processing >>> x - 2 bytes\nFinished successfull.\n\n");
    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0644), 0);
    auto reader =
        std::async(std::launch::async, [&] { return test::read_bytes(dir.file("fifo")); });
    EXPECT_EQ(run_program("unvault", {dir.file("d.mbd"), dir.file("fifo")}).exit_code, 0);
    EXPECT_EQ(reader.get(), file);
    struct stat info;
    ASSERT_EQ(stat(dir.file("fifo").c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
}

} // namespace
} // namespace reel

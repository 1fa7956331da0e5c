// reeldisk cp as a user runs it: tapes into images and back, images into images, many sources
// into one destination, the rescue of a damaged disk, and what it refuses with nothing written.

#include "d80/layout.hpp"
#include "d80/volume.hpp"
#include "formats/registry.hpp"
#include "programs/reeldisk/file_names.hpp"
#include "tests/support/support.hpp"
#include "tests/support/tape_build.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>

namespace reel {
namespace {

using test::Bytes;
using test::concat;
using test::pattern_bytes;
using test::read_bytes;
using test::run_program;
using test::RunResult;
using test::tap_block;
using test::tap_file;
using test::TempDir;
using test::write_bytes;

std::string text(const Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

RunResult reeldisk(const std::vector<std::string>& args,
                   const std::optional<std::string>& input = std::nullopt) {
    return run_program("reeldisk", args, input);
}

// Files that every disk keeps exactly: BASIC, CODE, arrays, a headerless block of flag 0xFF.
Bytes plain_tape() {
    return concat({tap_file(0, "loader", pattern_bytes(300, 1), 10, 300),
                   tap_file(3, "screen", pattern_bytes(6912, 2), 16384, 32768),
                   tap_file(1, "numbers", pattern_bytes(50, 3), 0x8100, 32768),
                   tap_file(2, "letters", pattern_bytes(40, 4), 0xC200, 32768),
                   tap_block(0xFF, pattern_bytes(1000, 5))});
}

// A tape shaped like real ones: a custom loader's 34-byte flag-0 block and its long data under
// another flag, the same name twice, a header whose data block is cut at the tape's end.
Bytes real_tape() {
    Bytes tape =
        concat({tap_file(0, "loader", pattern_bytes(300, 1), 10, 300),
                tap_block(0x00, pattern_bytes(32, 3)), tap_block(0x5A, pattern_bytes(4000, 4)),
                tap_file(3, "twice", pattern_bytes(10, 5), 32768, 32768),
                tap_file(3, "twice", pattern_bytes(20, 6), 32768, 32768),
                tap_file(3, "cut", pattern_bytes(900, 7), 32768, 32768)});
    tape.resize(tape.size() - 100);
    return tape;
}

// Where each writable disk format puts the files of a cp.
std::vector<std::string> writable_destinations() {
    std::vector<std::string> places;
    for (const formats::Format& row : formats::all_formats()) {
        if (row.disk != nullptr && row.disk->capabilities().writable) {
            places.push_back("disk" + std::string(row.extensions.front()) +
                             (row.disk->capabilities().directories ? ":3/" : ""));
        }
    }
    return places;
}

std::string image_of(const std::string& place) {
    return place.substr(0, place.find(':'));
}

TEST(ReeldiskCopy, TapeToEveryImageAndBackIsByteForByte) {
    for (const std::string& place : writable_destinations()) {
        for (const std::string tape : {"in.tap", "in.tzx"}) {
            SCOPED_TRACE(place + " " + tape);
            TempDir dir;
            write_bytes(dir.file("in.tap"), plain_tape());
            if (std::string(tape) == "in.tzx") {
                ASSERT_EQ(reeldisk({"cp", dir.file("in.tap"), dir.file("in.tzx")}).exit_code, 0);
            }
            const RunResult in = reeldisk({"cp", dir.file(tape), dir.file(place)});
            ASSERT_EQ(in.exit_code, 0) << in.err;
            EXPECT_EQ(in.err, "");
            const std::string from =
                dir.file(image_of(place)) + ":" + (place.back() == '/' ? "3/*" : "*");
            const RunResult out = reeldisk({"cp", from, dir.file("out.tap")});
            ASSERT_EQ(out.exit_code, 0) << out.err;
            EXPECT_EQ(read_bytes(dir.file("out.tap")), plain_tape());
        }
    }
}

// A program's lines as reeldisk's: its name replaced at the start of each.
std::string in_reeldisk_words(std::string lines, const std::string& program) {
    for (std::size_t at = 0; (at = lines.find(program + ": ", at)) != std::string::npos;) {
        lines.replace(at, program.size(), "reeldisk");
    }
    return lines;
}

// cp stores as the converters store and takes out as the extractors do: the same files, the
// same warnings, the same tape back.
TEST(ReeldiskCopy, StoresAndTakesOutAsTheConvertersAndExtractors) {
    const struct {
        std::string converter;
        std::string image;                // what the converter makes
        std::vector<std::string> convert; // after the tape
        std::string place;
        std::string extractor;
        std::vector<std::string> extract; // before the tape
    } cases[] = {
        {"reelkit",
         "conv.mbd",
         {"3", "conv.mbd", "-n", "in"},
         "cp.mbd:3/",
         "unvault",
         {"conv.mbd", "3"}},
        {"reelcopy", "conv.d80", {"conv.d80"}, "cp.d80", "unreel", {"conv.d80"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.converter);
        TempDir dir;
        write_bytes(dir.file("in.tap"), real_tape());
        // A directory number stays as typed; a file is in the test's directory.
        const auto place = [&](const std::string& arg) {
            return arg.find('.') == std::string::npos ? arg : dir.file(arg);
        };
        std::vector<std::string> args = {"-q", dir.file("in.tap")};
        for (const std::string& arg : c.convert) {
            args.push_back(place(arg));
        }
        const RunResult converted = run_program(c.converter, args);
        ASSERT_EQ(converted.exit_code, 0) << converted.err;
        const RunResult copied = reeldisk({"cp", dir.file("in.tap"), dir.file(c.place)});
        ASSERT_EQ(copied.exit_code, 0) << copied.err;
        EXPECT_NE(copied.err, "");
        EXPECT_EQ(copied.err, in_reeldisk_words(converted.err, c.converter));
        const std::string conv_image = dir.file(c.image);
        const std::string cp_image = dir.file(image_of(c.place));
        EXPECT_EQ(reeldisk({"ls", cp_image}).out, reeldisk({"ls", conv_image}).out);
        std::vector<std::string> extract = {"-q"};
        for (const std::string& arg : c.extract) {
            extract.push_back(place(arg));
        }
        extract.push_back(dir.file("extracted.tap"));
        ASSERT_EQ(run_program(c.extractor, extract).exit_code, 0);
        const std::string from = cp_image + (c.place.back() == '/' ? ":3/*" : ":*");
        ASSERT_EQ(reeldisk({"cp", from, dir.file("copied.tap")}).exit_code, 0);
        EXPECT_EQ(read_bytes(dir.file("copied.tap")), read_bytes(dir.file("extracted.tap")));
    }
}

TEST(ReeldiskCopy, ImageToImageKeepsEveryFilesHeaderFlagAndBytes) {
    TempDir dir;
    write_bytes(dir.file("in.tap"), plain_tape());
    ASSERT_EQ(reeldisk({"cp", dir.file("in.tap"), dir.file("old.d80")}).exit_code, 0);
    // D80 to MB-02, into a directory that the copy makes, and back to a new D80.
    const RunResult migrated = reeldisk({"cp", dir.file("old.d80:*"), dir.file("new.mbd:5/")});
    ASSERT_EQ(migrated.exit_code, 0) << migrated.err;
    // The headerless file keeps the name the D80 gave it.
    EXPECT_EQ(migrated.out, "5/loader\tProgram\t300\tline 10, program 300\n"
                            "5/screen\tBytes\t6912\tstart 16384\n"
                            "5/numbers\tNum array\t50\tvariable a\n"
                            "5/letters\tChr array\t40\tvariable b$\n"
                            "5/BODY     A\tHeaderless\t1000\tflag 0xFF\n");
    ASSERT_EQ(reeldisk({"cp", dir.file("new.mbd:5/"), dir.file("back.d80")}).exit_code, 0);
    for (const std::string image : {"old.d80:*", "new.mbd:5/*", "back.d80:*"}) {
        SCOPED_TRACE(image);
        const std::string tape = dir.file(image.substr(0, 3) + ".tap");
        ASSERT_EQ(reeldisk({"cp", dir.file(image), tape}).exit_code, 0);
        EXPECT_EQ(read_bytes(tape), plain_tape());
    }
    // One file alone may take a new name.
    const RunResult renamed =
        reeldisk({"cp", dir.file("new.mbd:5/screen"), dir.file("back.d80:picture")});
    ASSERT_EQ(renamed.exit_code, 0) << renamed.err;
    EXPECT_EQ(renamed.out, "picture\tBytes\t6912\tstart 16384\n");
    EXPECT_EQ(reeldisk({"get", dir.file("back.d80"), "picture", "-"}).out,
              reeldisk({"get", dir.file("new.mbd"), "5/screen", "-"}).out);
}

TEST(ReeldiskCopy, ManySourcesGoIntoOneDestinationInOneRun) {
    TempDir dir;
    write_bytes(dir.file("one.tap"), tap_file(3, "first", {1, 2, 3}, 32768, 32768));
    write_bytes(dir.file("two.tap"), tap_file(3, "second", {4, 5}, 32768, 32768));
    const RunResult both =
        reeldisk({"cp", dir.file("one.tap"), dir.file("two.tap"), dir.file("disk.mbd:7/")});
    ASSERT_EQ(both.exit_code, 0) << both.err;
    EXPECT_EQ(both.out, "7/first\tBytes\t3\tstart 32768\n7/second\tBytes\t2\tstart 32768\n");
    // A directory per tape, each the next free one, named after its tape.
    const RunResult apart = reeldisk(
        {"cp", "--dir-per-tape", dir.file("one.tap"), dir.file("two.tap"), dir.file("disk.mbd")});
    ASSERT_EQ(apart.exit_code, 0) << apart.err;
    const std::string listing = reeldisk({"ls", dir.file("disk.mbd")}).out;
    EXPECT_NE(listing.find("0/\tDirectory\t1\tone\n0/first\t"), std::string::npos) << listing;
    EXPECT_NE(listing.find("1/\tDirectory\t1\ttwo\n1/second\t"), std::string::npos) << listing;
    // Tapes into a tape: appended in order.
    ASSERT_EQ(
        reeldisk({"cp", dir.file("one.tap"), dir.file("two.tap"), dir.file("all.tzx")}).exit_code,
        0);
    ASSERT_EQ(reeldisk({"cp", dir.file("all.tzx"), dir.file("all.tap")}).exit_code, 0);
    EXPECT_EQ(read_bytes(dir.file("all.tap")),
              concat({read_bytes(dir.file("one.tap")), read_bytes(dir.file("two.tap"))}));
}

// A D80 whose file "b" has a broken chain, between two whole files.
std::string broken_d80(TempDir& dir) {
    write_bytes(dir.file("in.tap"), concat({tap_file(3, "a", pattern_bytes(600, 1), 1, 32768),
                                            tap_file(3, "b", pattern_bytes(600, 2), 2, 32768),
                                            tap_file(3, "c", pattern_bytes(600, 3), 3, 32768)}));
    const std::string path = dir.file("broken.d80");
    EXPECT_EQ(reeldisk({"cp", dir.file("in.tap"), path}).exit_code, 0);
    const Bytes bytes = read_bytes(path);
    d80::D80Image image = d80::load_d80_image(std::span(bytes), bytes.size());
    const auto& format = *formats::format(formats::FormatId::d80).disk;
    const auto opened = format.open(ByteBuffer(bytes));
    const auto entries = opened.image->entries();
    d80::d80_fat_set(image, d80::entry_at(bytes, entries[1].offset).first_sector, 0xDFF);
    write_bytes(path, Bytes(image.bytes.begin(), image.bytes.end()));
    return path;
}

TEST(ReeldiskCopy, KeepGoingRescuesEveryWholeFileOfADamagedDisk) {
    TempDir dir;
    const std::string broken = broken_d80(dir);
    const std::string rescued = dir.file("new.d80");
    const RunResult stopped = reeldisk({"cp", broken + ":*", rescued});
    EXPECT_EQ(stopped.exit_code, 5);
    EXPECT_EQ(stopped.err, "reeldisk: " + broken +
                               ":b: Disk error: its chain is broken; nothing was copied "
                               "(--keep-going copies the other files)\n");
    EXPECT_FALSE(std::filesystem::exists(rescued));
    const RunResult rescue = reeldisk({"cp", "--keep-going", broken + ":*", rescued});
    EXPECT_EQ(rescue.exit_code, 5);
    EXPECT_EQ(rescue.err, "reeldisk: warning: " + broken +
                              ":b: skipped: its chain is broken\n"
                              "reeldisk: " +
                              rescued + ": 1 broken file skipped; every other file was copied\n");
    EXPECT_EQ(rescue.out, "a\tBytes\t600\tstart 1\nc\tBytes\t600\tstart 3\n");
    // get takes the whole files the same way.
    const RunResult got = reeldisk({"get", "--keep-going", broken, "*", dir.path()});
    EXPECT_EQ(got.exit_code, 5);
    EXPECT_EQ(read_bytes(dir.file("a")), pattern_bytes(600, 1));
    EXPECT_EQ(read_bytes(dir.file("c")), pattern_bytes(600, 3));
    EXPECT_FALSE(std::filesystem::exists(dir.file("b")));
    // Writing into a damaged image stays refused.
    write_bytes(dir.file("t.tap"), tap_file(3, "d", {1}, 1, 32768));
    const Bytes before = read_bytes(broken);
    EXPECT_EQ(reeldisk({"cp", dir.file("t.tap"), broken}).exit_code, 3);
    EXPECT_EQ(read_bytes(broken), before);
}

TEST(ReeldiskCopy, StrictFailsACopyThatDoesNotKeepEveryField) {
    TempDir dir;
    // A header of type 5, which a D80 gives back as 3.
    write_bytes(dir.file("in.tap"), concat({tap_file(5, "odd", {1, 2}, 1, 2)}));
    ASSERT_EQ(reeldisk({"cp", dir.file("in.tap"), dir.file("d.mbd:1/")}).exit_code, 0);
    const RunResult lax = reeldisk({"cp", dir.file("d.mbd:1/*"), dir.file("lax.d80")});
    EXPECT_EQ(lax.exit_code, 0);
    EXPECT_EQ(lax.err, "reeldisk: warning: " + dir.file("d.mbd") +
                           ":1/odd: a D80 image gives back its header's type 5 as 3\n");
    const RunResult strict =
        reeldisk({"cp", "--strict", dir.file("d.mbd:1/*"), dir.file("strict.d80")});
    EXPECT_EQ(strict.exit_code, 8);
    EXPECT_EQ(read_bytes(dir.file("strict.d80")).size(), read_bytes(dir.file("lax.d80")).size());
    EXPECT_EQ(reeldisk({"ls", dir.file("strict.d80")}).out,
              reeldisk({"ls", dir.file("lax.d80")}).out);
    // From a tape, what the converters warn of counts: here a cut block completed with zeros,
    // into an image and into another tape; a tape copied whole counts nothing.
    write_bytes(dir.file("real.tap"), real_tape());
    EXPECT_EQ(reeldisk({"cp", "--strict", dir.file("real.tap"), dir.file("d.mbd:2/")}).exit_code,
              8);
    EXPECT_EQ(reeldisk({"cp", "--strict", dir.file("real.tap"), dir.file("real.tzx")}).exit_code,
              8);
    EXPECT_EQ(reeldisk({"cp", "--strict", dir.file("in.tap"), dir.file("in.tzx")}).exit_code, 0);
    // A D80 entry of a letter no tape file has stays on its disk, said and counted.
    Bytes image = read_bytes(dir.file("lax.d80"));
    const std::string name = "odd"; // the entry's name; its letter stands before it
    *(std::search(image.begin(), image.end(), name.begin(), name.end()) - 1) = 'S';
    write_bytes(dir.file("letter.d80"), image);
    const RunResult letter =
        reeldisk({"cp", "--strict", dir.file("letter.d80"), dir.file("letter.tap")});
    EXPECT_EQ(letter.exit_code, 8);
    EXPECT_EQ(letter.err, "reeldisk: warning: " + dir.file("letter.d80") +
                              ":odd: not copied: its type letter is none a tape file has; "
                              "reeldisk get takes out its bytes\n"
                              "reeldisk: " +
                              dir.file("letter.tap") +
                              ": --strict: 1 file was not kept as it was\n");
}

TEST(ReeldiskCopy, WrongCopiesAreRefusedWithNothingWritten) {
    TempDir dir;
    write_bytes(dir.file("in.tap"), plain_tape());
    write_bytes(dir.file("junk.bin"), Bytes(3000, 0x41));
    ASSERT_EQ(reeldisk({"cp", dir.file("in.tap"), dir.file("disk.mbd:3/")}).exit_code, 0);
    ASSERT_EQ(reeldisk({"cp", dir.file("in.tap"), dir.file("disk.d80")}).exit_code, 0);
    const std::string mbd = dir.file("disk.mbd");
    const std::string d80 = dir.file("disk.d80");
    const struct {
        std::vector<std::string> args;
        int code;
        std::string err;
    } cases[] = {
        {{mbd + ":3/zz*", d80}, 1, "reeldisk: " + mbd + ": no file matches 'zz*'\n"},
        {{mbd + ":9/", d80}, 1, "reeldisk: " + mbd + ": no directory 9\n"},
        {{dir.file("in.tap"), d80 + ":3/"}, 1, "reeldisk: a D80 image has no directories\n"},
        {{dir.file("in.tap"), mbd},
         1,
         "reeldisk: '" + mbd + "' has directories: name one as " + mbd +
             ":N/, or give --dir-per-tape\n"},
        {{dir.file("in.tap"), dir.file("in.tap")},
         1,
         "reeldisk: '" + dir.file("in.tap") + "' is the destination itself\n"},
        {{dir.file("in.tap"), dir.file("out.txt")},
         1,
         "reeldisk: '" + dir.file("out.txt") +
             "' names no tape or image: end it in .tzx or .pzx or .tap for a tape, .mbd or .d80 or "
             ".d40 "
             "for an image\n"},
        {{dir.file("in.tap"), dir.file("t.tap:x")},
         1,
         "reeldisk: '" + dir.file("t.tap") + "' is a tape, which has no places inside\n"},
        {{dir.file("junk.bin"), d80},
         3,
         "reeldisk: '" + dir.file("junk.bin") + "' is not a TAP, TZX or PZX tape: "},
        {{mbd + ":3/*", d80 + ":x"},
         1,
         "reeldisk: 'x': a new name is for one file of an image copied alone, of at most 10 "
         "characters\n"},
    };
    const Bytes mbd_before = read_bytes(mbd);
    const Bytes d80_before = read_bytes(d80);
    for (const auto& c : cases) {
        std::vector<std::string> args = {"cp"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(args[1] + " " + args[2]);
        const RunResult run = reeldisk(args);
        EXPECT_EQ(run.exit_code, c.code);
        EXPECT_EQ(run.err.substr(0, c.err.size()), c.err);
        EXPECT_EQ(read_bytes(mbd), mbd_before);
        EXPECT_EQ(read_bytes(d80), d80_before);
        EXPECT_FALSE(std::filesystem::exists(dir.file("out.txt")));
        EXPECT_FALSE(std::filesystem::exists(dir.file("t.tap")));
    }
}

TEST(ReeldiskCopy, PutOfATapeStoresItsFilesAndRawStoresTheTape) {
    TempDir dir;
    write_bytes(dir.file("in.tap"), plain_tape());
    ASSERT_EQ(reeldisk({"cp", dir.file("in.tap"), dir.file("d.d80")}).exit_code, 0);
    ASSERT_EQ(reeldisk({"rm", dir.file("d.d80"), "loader", "screen", "numbers", "letters", "#4"})
                  .exit_code,
              0);
    const RunResult imported = reeldisk({"put", dir.file("d.d80"), "-"}, text(plain_tape()));
    ASSERT_EQ(imported.exit_code, 0) << imported.err;
    EXPECT_EQ(imported.out.substr(0, imported.out.find('\n')),
              "loader\tProgram\t300\tline 10, program 300");
    const RunResult raw = reeldisk({"put", "--raw", dir.file("d.d80"), dir.file("in.tap")});
    ASSERT_EQ(raw.exit_code, 0) << raw.err;
    EXPECT_EQ(raw.out, "in\tBytes\t" + std::to_string(plain_tape().size()) + "\tstart 32768\n");
    // The image from standard input, for ls and get.
    const std::string image = text(read_bytes(dir.file("d.d80")));
    EXPECT_EQ(reeldisk({"ls", "-"}, image).out, reeldisk({"ls", dir.file("d.d80")}).out);
    EXPECT_EQ(reeldisk({"get", "-", "in", "-"}, image).out, text(plain_tape()));
}

TEST(ReeldiskWildcards, MatchAsTheShellDoes) {
    const struct {
        std::string pattern;
        std::string name;
        bool matches;
    } cases[] = {
        {"*", "anything", true},    {"GAME*", "GAME2", true},   {"GAME*", "game2", false},
        {"?AME", "GAME", true},     {"?AME", "AME", false},     {"*.B", "X.B", true},
        {"[A-C]*", "BOOT", true},   {"[!A-C]*", "BOOT", false}, {"a*b*c", "aXbYbZc", true},
        {"a*b*c", "aXbYbZ", false}, {"[x", "[x", true},         {"", "", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(reeldisk::matches_wildcard(c.pattern, c.name), c.matches)
            << c.pattern << " " << c.name;
    }
}

// Every form ls prints names its file, be its name a pattern: a wildcard matches only where no
// file is called so.
TEST(ReeldiskWildcards, ANameThatLooksLikeAPatternIsItsFileFirst) {
    TempDir dir;
    write_bytes(dir.file("in.tap"),
                concat({tap_file(3, "g[m]*", {1, 2}, 1, 32768), tap_file(3, "gm", {3}, 2, 32768)}));
    ASSERT_EQ(reeldisk({"cp", dir.file("in.tap"), dir.file("d.d80")}).exit_code, 0);
    EXPECT_EQ(reeldisk({"get", dir.file("d.d80"), "g[m]*", "-"}).out, text({1, 2}));
    const RunResult both = reeldisk({"cp", dir.file("d.d80:g*"), dir.file("out.tap")});
    ASSERT_EQ(both.exit_code, 0) << both.err;
    EXPECT_EQ(read_bytes(dir.file("out.tap")), read_bytes(dir.file("in.tap")));
    ASSERT_EQ(reeldisk({"cp", dir.file("d.d80:g[m]*"), dir.file("one.tap")}).exit_code, 0);
    EXPECT_EQ(read_bytes(dir.file("one.tap")), tap_file(3, "g[m]*", {1, 2}, 1, 32768));
}

} // namespace
} // namespace reel

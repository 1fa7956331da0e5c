// The built programs, run as a user runs them.

#include "d80/layout.hpp"
#include "programs/reelcopy/reelcopy.hpp"
#include "programs/reelkit/reelkit.hpp"
#include "programs/reelvault/reelvault.hpp"
#include "programs/unreel/unreel.hpp"
#include "programs/unvault/unvault.hpp"
#include "tests/reelkit/sample_tape.hpp"
#include "tests/support/images.hpp"
#include "tests/support/support.hpp"
#include "tests/support/tape_build.hpp"
#include "tests/support/tzx_build.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <sstream>

namespace reel {
namespace {

using test::Bytes;
using test::TempDir;

const std::string kSample = std::string(REEL_SOURCE_DIR) + "/samples/sample.tap";
const std::string kUsageTail = " <tapfile.tap> <number of directory> <mbdfile.mbd>\n";

TEST(Programs, BundledSampleIsWhatTheGeneratorWrites) {
    TempDir dir;
    ASSERT_TRUE(write_sample_tape(dir.file("sample.tap")));
    EXPECT_EQ(test::read_bytes(dir.file("sample.tap")), test::read_bytes(kSample));
}

TEST(Programs, ConvertSampleTape) {
    const std::string blocks =
        "Processing >>> HEADER: length=19 bytes, flag=0x0, name: hello     \n"
        "Processing >>> DATABLOCK: length=60 bytes, flag=0xff\n"
        "Processing >>> HEADER: length=19 bytes, flag=0x0, name: code      \n"
        "Processing >>> DATABLOCK: length=1500 bytes, flag=0xff\n"
        "Processing >>> DATABLOCK: length=300 bytes, flag=0xff\n"
        "Finished successfull.\n";
    struct Case {
        const char* program;
        std::string banner;
        std::size_t size;
    };
    for (const Case& c :
         {Case{"reelkit", "REELKIT 1.3 stable\n\n", 1847296},
          Case{"reelvault", "REELVAULT 0.0 beta\nREELKIT 1.2 stable\n\n", 2097152}}) {
        TempDir dir;
        const auto r = test::run_program(c.program, {kSample, "5", dir.file("out.mbd")});
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.out, c.banner + blocks);
        // The directory is named after the tape's whole path, which no user means as a name.
        EXPECT_EQ(r.err, std::string(c.program) + ": warning: new directory 5 named '" +
                             kSample.substr(0, std::min(kSample.find('.'), std::size_t{10})) +
                             "' after the path '" + kSample + "'; choose a name with -n NAME\n");
        const Bytes image = test::read_bytes(dir.file("out.mbd"));
        ASSERT_EQ(image.size(), c.size);
        EXPECT_TRUE(test::sound_mb02_image(image));
        // hello, code and the headerless block in directory 5, sector 11.
        EXPECT_EQ(image[11 * 1024 + 32], 0xB0);
        EXPECT_EQ(image[11 * 1024 + 64], 0xB0);
        EXPECT_EQ(image[11 * 1024 + 96], 0xA0);
        EXPECT_EQ(image[10 * 1024 + 20], 0x80);
    }
}

std::uint16_t word_at(const Bytes& image, std::size_t offset) {
    return static_cast<std::uint16_t>(image[offset] | image[offset + 1] << 8);
}

TEST(Programs, ImagesOfRawpackAreExtendedAndTheOtherWayRound) {
    TempDir dir;
    Bytes code(3000);
    for (std::size_t i = 0; i < code.size(); ++i) {
        code[i] = static_cast<std::uint8_t>(i * 5);
    }
    test::write_bytes(dir.file("code.bin"), code);
    const std::string image_path = dir.file("disk.mbd");
    auto r = test::run_program("rawpack", {"-o", image_path, dir.file("code.bin")});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const Bytes made = test::read_bytes(image_path);
    ASSERT_EQ(made.size(), 1847296u);

    // Into rawpack's own directory 0 and into a new directory 4.
    for (const char* directory : {"0", "4"}) {
        r = test::run_program("reelkit", {kSample, directory, image_path});
        EXPECT_EQ(r.exit_code, 0) << r.out;
    }
    const Bytes image = test::read_bytes(image_path);
    ASSERT_EQ(image.size(), made.size());
    const std::uint32_t rawpack_dir = word_at(made, 10 * 1024 + 2) & 0x3FFF;
    // rawpack's boot sector, its directory's header and file entry, and its data stay as
    // they were; the tape's three files follow its entry.
    EXPECT_EQ(Bytes(image.begin(), image.begin() + 1024), Bytes(made.begin(), made.begin() + 1024));
    const std::size_t dir_at = rawpack_dir * 1024;
    EXPECT_EQ(Bytes(image.begin() + dir_at, image.begin() + dir_at + 64),
              Bytes(made.begin() + dir_at, made.begin() + dir_at + 64));
    const std::uint16_t data_first = word_at(made, dir_at + 32 + 30);
    EXPECT_EQ(Bytes(image.begin() + data_first * 1024, image.begin() + data_first * 1024 + 1024),
              Bytes(code.begin(), code.begin() + 1024));
    for (std::size_t i = 2; i <= 4; ++i) {
        EXPECT_TRUE(image[dir_at + 32 * i] == 0xB0 || image[dir_at + 32 * i] == 0xA0) << i;
    }
    EXPECT_EQ(image[10 * 1024 + 16], 0x80);
    EXPECT_EQ(image[2 * 1024], made[2 * 1024]) << "FAT byte 0 is kept";
    unsigned sum = 0;
    for (std::size_t i = 2; i < 4096; ++i) {
        sum += image[2048 + i];
    }
    EXPECT_EQ(image[2048 + 1], static_cast<std::uint8_t>(sum));
    EXPECT_EQ(Bytes(image.begin() + 2048, image.begin() + 6144),
              Bytes(image.begin() + 6144, image.begin() + 10240));

    // rawpack adds to an image that reelkit made.
    r = test::run_program("rawpack", {"-d", "4", "-o", image_path, dir.file("code.bin")});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    r = test::run_program("reelkit", {kSample, "4", image_path});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_TRUE(test::sound_mb02_file(image_path));
}

// Recomputes the FAT checksum and the second copy of reelkit's image, so that only the planted
// change is wrong.
void seal(Bytes& image) {
    unsigned sum = 0;
    for (std::size_t i = 2 * 1024 + 2; i < 6 * 1024; ++i) {
        sum += image[i];
    }
    image[2 * 1024 + 1] = static_cast<std::uint8_t>(sum);
    std::copy_n(image.begin() + 2 * 1024, 4 * 1024, image.begin() + 6 * 1024);
}

void set_word(Bytes& image, std::size_t offset, std::uint16_t word) {
    image[offset] = static_cast<std::uint8_t>(word);
    image[offset + 1] = static_cast<std::uint8_t>(word >> 8);
}

TEST(Programs, WritersRefuseDamageWhereTheyWouldWrite) {
    TempDir dir;
    // Directory 5 in sector 11: "hello" in 128, "code" in 129-130, the headerless file in 131.
    ASSERT_EQ(test::run_program("reelkit", {kSample, "5", dir.file("base.mbd")}).exit_code, 0);
    const Bytes base = test::read_bytes(dir.file("base.mbd"));
    test::write_bytes(dir.file("x.bin"), Bytes(3000, 0x5A));
    struct Case {
        const char* name;
        void (*plant)(Bytes&);
        const char* directory;
        const char* found; // what the checker says, a line each; empty when the image is written
    };
    const Case cases[] = {
        // Directory 7's slot names "code"'s data: its files would go into another file.
        {"a directory in a file's sectors",
         [](Bytes& i) {
             i[10 * 1024 + 7 * 4] = 0x80;
             set_word(i, 10 * 1024 + 7 * 4 + 2, 0x8000 | 129);
         },
         "7",
         "directory 7: the chain ends in sector 130 with the word 0x81DC\n"
         "directory 7, entry 0: the first entry (sector 129) is not a directory header\n"
         "directory 5, entry 2: sector 129 also belongs to directory 7"},
        // A file whose chain runs through a sector the FAT calls free: that sector would be
        // handed out again, whichever directory is written.
        {"a file through a free sector",
         [](Bytes& i) {
             set_word(i, 2 * 1024 + 2 * 129, 0xC000 | 600);
             seal(i);
         },
         "3", "directory 5, entry 2: the chain runs into sector 600, which is marked free"},
        // Damage that a write neither builds on nor hides is left alone. (A stale checksum is
        // refused: sealing the FAT would hide it.)
        {"a lost sector",
         [](Bytes& i) {
             set_word(i, 2 * 1024 + 2 * 500, 0x8400);
             seal(i);
         },
         "5", ""},
        // An entry in use of a kind no program here knows is kept, not taken for a free one.
        {"an entry of an unknown kind", [](Bytes& i) { i[11 * 1024 + 4 * 32] = 0xB1; }, "5", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes planted = base;
        c.plant(planted);
        for (const std::string program : {"reelkit", "rawpack"}) {
            SCOPED_TRACE(program);
            const std::string image = dir.file("disk.mbd");
            test::write_bytes(image, planted);
            const auto run = program == "reelkit"
                                 ? test::run_program("reelkit", {kSample, c.directory, image})
                                 : test::run_program("rawpack", {"-d", c.directory, "-o", image,
                                                                 dir.file("x.bin")});
            const Bytes after = test::read_bytes(image);
            if (*c.found == 0) {
                EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
                // The first file lands in entry 4 unless that one is kept.
                const bool kept = planted[11 * 1024 + 4 * 32] == 0xB1;
                EXPECT_EQ(after[11 * 1024 + 4 * 32], kept ? 0xB1 : 0xB0);
                if (kept) {
                    EXPECT_EQ(after[11 * 1024 + 5 * 32], 0xB0);
                }
                continue;
            }
            std::string found;
            std::istringstream lines(c.found);
            for (std::string line; std::getline(lines, line);) {
                found += program + ": " + image + ": " + line + "\n";
            }
            if (program == "reelkit") {
                EXPECT_EQ(run.exit_code, 3);
                EXPECT_TRUE(run.out.ends_with("Input file '" + image + "' is not MB-02+ image!\n"))
                    << run.out;
                EXPECT_EQ(run.err, found);
            } else {
                EXPECT_EQ(run.exit_code, 2);
                EXPECT_EQ(run.err, "Output image is damaged!\n" + found);
            }
            EXPECT_EQ(after, planted);
        }
    }
}

TEST(Programs, UsageNamesTheProgram) {
    auto r = test::run_program("reelkit", {"a", "b"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "REELKIT 1.3 stable\n\nSyntax: reelkit" + kUsageTail);
    r = test::run_program("reelvault", {"a", "b", "c", "d"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "REELVAULT 0.0 beta\nREELKIT 1.2 stable\n\nSyntax: " +
                         test::invoked_path("reelvault") + kUsageTail);
}

// --strict in every converter and extractor: the same work, the same lines and the same files as
// without it, and only the exit code tells whether everything was kept as it was.
TEST(Programs, StrictEndsARunThatDidNotKeepEverythingWithItsOwnCode) {
    using test::concat;
    using test::pattern_bytes;
    using test::tap_block;
    using test::tap_file;
    using Run = std::function<int(const std::vector<std::string>&, Streams)>;
    const std::map<std::string, Run> programs = {
        {"reelkit",
         [](const auto& a, Streams io) { return run_reelkit(a, io, os_file_system(), 7); }},
        {"reelvault",
         [](const auto& a, Streams io) { return run_reelvault(a, io, os_file_system(), 7); }},
        {"reelcopy",
         [](const auto& a, Streams io) { return run_reelcopy(a, io, os_file_system(), 7); }},
        {"unreel", [](const auto& a, Streams io) { return run_unreel(a, io, os_file_system()); }},
        {"unvault", [](const auto& a, Streams io) { return run_unvault(a, io, os_file_system()); }},
    };
    TempDir dir;
    // A D80 image of two files as reelcopy makes it, the first in sector 14, the second in 15.
    std::istringstream no_input;
    std::ostringstream ignored;
    test::write_bytes(dir.file("in.tap"),
                      concat({tap_file(3, "one", {1}), tap_file(3, "two", {2})}));
    ASSERT_EQ(run_reelcopy({"reelcopy", "-q", dir.file("in.tap"), dir.file("base.d80")},
                           {no_input, ignored, ignored}, os_file_system(), 7),
              0);
    const Bytes d80 = test::read_bytes(dir.file("base.d80"));
    const std::size_t slot = d80::directory_slot_offsets()[0];
    const auto with = [](Bytes bytes, std::size_t at, std::uint8_t value) {
        bytes[at] = value;
        return bytes;
    };
    const Bytes unknown_type = with(d80, slot, 'Q');
    const Bytes erased = with(d80, slot, 0x00);
    const Bytes cut = Bytes(unknown_type.begin(), unknown_type.begin() + 15 * 512);
    Bytes full; // one file more than a D80 directory holds, the first with a wrong checksum
    for (int i = 0; i < 129; ++i) {
        Bytes block = tap_block(0xFF, {static_cast<std::uint8_t>(i)});
        block.back() ^= i == 0 ? 1 : 0;
        full.insert(full.end(), block.begin(), block.end());
    }
    const Bytes clean = tap_file(3, "code", pattern_bytes(10));
    const Bytes standard = test::tzx::standard(tap_block(0xFF, pattern_bytes(10)));
    const Bytes tzx_skipped =
        concat({test::tzx::header(), standard, test::tzx::direct_recording(8)});
    const Bytes tzx_newer = concat({test::tzx::header(2, 0), standard});

    const struct Case {
        const char* what;
        const char* program;
        std::vector<std::string> args; // "IN" and "OUT" are files of `dir`
        Bytes in;
        int code;
        int strict;
    } cases[] = {
        {"every change of a lossy tape", "reelkit", {"IN", "3", "OUT"}, test::lossy_tape(), 0, 8},
        {"a clean tape", "reelvault", {"IN", "0", "OUT"}, clean, 0, 0},
        {"only a name the directory holds twice",
         "reelkit",
         {"IN", "3", "OUT"},
         concat({tap_file(3, "same", {1}), tap_file(3, "same", {2})}),
         0,
         0},
        {"a header type a D80 disk gives back as 3",
         "reelcopy",
         {"IN", "OUT"},
         tap_file(4, "four", {1}),
         0,
         8},
        {"a TZX block skipped", "reelcopy", {"IN", "OUT"}, tzx_skipped, 0, 8},
        {"a newer TZX version, every block read", "reelkit", {"IN", "3", "OUT"}, tzx_newer, 0, 0},
        {"a full directory after a wrong checksum", "reelcopy", {"IN", "OUT"}, full, 5, 5},
        {"a slot of a type no tape file has", "unreel", {"IN", "OUT"}, unknown_type, 0, 8},
        {"an erased slot", "unreel", {"IN", "OUT"}, erased, 0, 0},
        {"a broken file kept going past", "unreel", {"--keep-going", "IN", "OUT"}, cut, 5, 5},
        {"an MB-02 image", "unvault", {"IN", "OUT"}, {}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const bool image_in = std::string(c.program).starts_with("un");
        const std::string in = dir.file(image_in ? "in.img" : "in.tap");
        const std::string out = dir.file(image_in ? "out.tap" : "out.img");
        if (c.in.empty()) {
            // An MB-02 image that reelkit made of the clean tape.
            test::write_bytes(dir.file("clean.tap"), clean);
            std::remove(in.c_str());
            ASSERT_EQ(programs.at("reelkit")({"reelkit", "-q", dir.file("clean.tap"), "3", in},
                                             {no_input, ignored, ignored}),
                      0);
        } else {
            test::write_bytes(in, c.in);
        }
        struct Ran {
            int code;
            std::string out, err;
            Bytes written;
        };
        const auto run = [&](bool strict) {
            std::remove(out.c_str());
            std::vector<std::string> args{c.program};
            for (const std::string& arg : c.args) {
                args.push_back(arg == "IN" ? in : arg == "OUT" ? out : arg);
            }
            if (strict) {
                args.push_back("--strict");
            }
            std::ostringstream stdout_text, stderr_text;
            const int code = programs.at(c.program)(args, {no_input, stdout_text, stderr_text});
            return Ran{code, stdout_text.str(), stderr_text.str(),
                       test::file_exists(out) ? test::read_bytes(out) : Bytes{}};
        };
        const Ran plain = run(false);
        const Ran strict = run(true);
        EXPECT_EQ(plain.code, c.code);
        EXPECT_EQ(strict.code, c.strict);
        EXPECT_EQ(strict.out, plain.out);
        EXPECT_EQ(strict.err, plain.err);
        EXPECT_EQ(strict.written, plain.written);
    }
}

} // namespace
} // namespace reel

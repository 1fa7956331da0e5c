// The built programs at the edges of their command lines and inputs, run as a user runs them.

#include "common/version.hpp"
#include "d80/layout.hpp"
#include "tests/support/support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>

#include <sys/stat.h>

namespace reel {
namespace {

using test::Bytes;
using test::TempDir;

const std::string kSample = std::string(REEL_SOURCE_DIR) + "/samples/sample.tap";

struct Program {
    const char* name;
    std::string banner; // empty for lineswap
    std::string usage;
};

const std::vector<Program>& programs() {
    static const std::vector<Program> all = {
        {"reelkit", "REELKIT 1.3 stable\n",
         "Syntax: reelkit <tapfile.tap> <number of directory> <mbdfile.mbd>\n"},
        {"reelvault", "REELVAULT 0.0 beta\nREELKIT 1.2 stable\n",
         "Syntax: " + test::invoked_path("reelvault") +
             " <tapfile.tap> <number of directory> <mbdfile.mbd>\n"},
        {"reelcopy", "REELCOPY 1.2 stable\n",
         "Syntax: reelcopy <tapfile.tap> <d80file.d80> [p/P]\n        [p/P] - PAUSE\n"},
        {"unreel", "UNREEL 1.3 stable\n",
         "Syntax: unreel <d80file.d80> <tapfile.tap> [p/P]\n        [p/P] - PAUSE\n"},
        {"unvault", "UNVAULT 1.0 stable\n",
         "Syntax: unvault <mbdfile.mbd> [number of directory] <tapfile.tap> [p/P]\n"
         "        [p/P] - PAUSE\n"},
        {"lineswap", "",
         "Usage: " + test::invoked_path("lineswap") +
             " <datastring> <addrstring> <infile> <outfile>\n   or: " +
             test::invoked_path("lineswap") + " \"--divide\" [\"--reverse\"] <infile> <outfile>\n"},
    };
    return all;
}

// GNU's convention: help and version go to standard output with exit 0, -V as --version. The
// tape programs take them anywhere among other arguments (their options are GNU's); lineswap,
// whose "--divide" is an operand, only alone.
TEST(Edges, HelpAndVersionSucceed) {
    for (const Program& p : programs()) {
        SCOPED_TRACE(p.name);
        const bool lineswap = p.banner.empty();
        for (const char* option : {"-h", "--help"}) {
            const auto r = test::run_program(p.name, {option});
            EXPECT_EQ(r.exit_code, 0);
            EXPECT_EQ(r.err, "");
            if (lineswap) {
                EXPECT_TRUE(r.out.starts_with(p.usage)) << r.out;
            } else {
                EXPECT_TRUE(r.out.starts_with(p.banner + "\nUsage: " + p.name + " [OPTION]... "))
                    << r.out;
                // Both ways of a tape program take TZX, and "-" is standard input or output.
                EXPECT_NE(r.out.find("TZX"), std::string::npos) << r.out;
                EXPECT_NE(r.out.find("- for standard"), std::string::npos) << r.out;
                EXPECT_NE(r.out.find("-q, --quiet"), std::string::npos) << r.out;
            }
            EXPECT_NE(r.out.find("-h, --help"), std::string::npos) << r.out;
            EXPECT_NE(r.out.find("-V, --version"), std::string::npos) << r.out;
        }
        for (const char* option : {"-V", "--version"}) {
            const auto version = test::run_program(p.name, {option});
            EXPECT_EQ(version.exit_code, 0);
            EXPECT_EQ(version.out,
                      std::string(lineswap ? "lineswap 1.0\n" : p.banner) + kSuiteVersionLine);
            EXPECT_EQ(version.err, "");
        }
        const auto mixed = test::run_program(p.name, {"a", "--help", "b", "c"});
        if (lineswap) {
            EXPECT_EQ(mixed.exit_code, 1);
            EXPECT_TRUE(mixed.out.ends_with(p.usage)) << mixed.out;
        } else {
            EXPECT_EQ(mixed.exit_code, 0);
            EXPECT_EQ(mixed.out, test::run_program(p.name, {"--help"}).out);
        }
    }
    // The two programs with help texts of their own.
    for (const char* name : {"rawpack", "reelinfo"}) {
        SCOPED_TRACE(name);
        const auto version = test::run_program(name, {"--version"});
        EXPECT_EQ(version.exit_code, 0);
        EXPECT_EQ(test::run_program(name, {"-V"}).out, version.out);
        const auto help = test::run_program(name, {"--help"});
        EXPECT_NE(help.out.find("-V"), std::string::npos) << help.out;
    }
}

// A wrong command line keeps its own text on standard output and adds, on standard error, what
// is wrong and where help is, as GNU tools do.
TEST(Edges, WrongCommandLinesSayWhereHelpIs) {
    for (const Program& p : programs()) {
        SCOPED_TRACE(p.name);
        const std::string try_help =
            "Try '" + std::string(p.name) + " --help' for more information.\n";
        const std::string head = p.banner.empty() ? "" : p.banner + "\n";
        const auto count = test::run_program(p.name, {"a"});
        EXPECT_EQ(count.exit_code, 1);
        EXPECT_EQ(count.out, head + p.usage);
        EXPECT_EQ(count.err, try_help);
        if (p.banner.empty()) {
            continue;
        }
        for (const auto& [args, why] :
             std::vector<std::pair<std::vector<std::string>, std::string>>{
                 {{"-x", "a", "b", "c"}, "unknown option '-x'"},
                 {{"a", "b", "--frobnicate", "c"}, "unknown option '--frobnicate'"},
                 {{"a", "b", "--version=2", "c"}, "option '--version' takes no value"}}) {
            const auto r = test::run_program(p.name, args);
            EXPECT_EQ(r.exit_code, 1);
            EXPECT_EQ(r.out, head + p.usage);
            EXPECT_EQ(r.err, std::string(p.name) + ": " + why + "\n" + try_help);
        }
    }
}

// The programs that may pause share one frame: operands of a wrong shape print the banner and
// the usage (exit 1, nothing written); p or P waits for ENTER after the empty line that ends the
// output, when the run succeeds and when it fails, and without input the wait ends at once.
TEST(Edges, PausedProgramsShareOneFrame) {
    TempDir dir;
    ASSERT_EQ(test::run_program("reelkit", {kSample, "3", dir.file("in.mbd")}).exit_code, 0);
    ASSERT_EQ(test::run_program("reelcopy", {kSample, dir.file("in.d80")}).exit_code, 0);
    const std::string mbd = dir.file("in.mbd"), d80 = dir.file("in.d80");
    const std::string out_d80 = dir.file("out.d80"), tape = dir.file("out.tap");
    struct Case {
        const char* program;
        std::vector<std::string> sound;
        std::vector<std::string> failing; // exit 2: its input cannot be opened
        std::vector<std::vector<std::string>> wrong;
    };
    const std::vector<Case> cases = {
        {"reelcopy",
         {kSample, out_d80},
         {dir.file("none.tap"), out_d80},
         {{},
          {kSample},
          {kSample, out_d80, "x"},
          {kSample, out_d80, "pp"},
          {kSample, out_d80, ""},
          {kSample, out_d80, "p", "p"}}},
        {"unreel",
         {d80, tape},
         {dir.file("none.d80"), tape},
         {{}, {d80}, {d80, tape, "q"}, {d80, tape, "Pause"}, {d80, tape, "p", "x"}}},
        {"unvault",
         {mbd, "3", tape},
         {dir.file("none.mbd"), tape},
         {{}, {mbd}, {mbd, "3", tape, "q"}, {mbd, "3", tape, "p", "x"}}},
    };
    const std::string pause = "\n\nPress ENTER to continue . . .\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        const Program& p =
            *std::find_if(programs().begin(), programs().end(),
                          [&](const Program& one) { return std::string(one.name) == c.program; });
        for (const auto& args : c.wrong) {
            SCOPED_TRACE(args.size());
            const auto r = test::run_program(c.program, args);
            EXPECT_EQ(r.exit_code, 1);
            EXPECT_EQ(r.out, p.banner + "\n" + p.usage);
            EXPECT_EQ(r.err, "Try '" + std::string(c.program) + " --help' for more information.\n");
        }
        EXPECT_FALSE(test::file_exists(out_d80));
        EXPECT_FALSE(test::file_exists(tape));
        for (const char* letter : {"p", "P"}) {
            std::vector<std::string> args = c.sound;
            args.push_back(letter);
            for (const std::optional<std::string>& input :
                 {std::optional<std::string>("\n"), std::optional<std::string>()}) {
                const auto r = test::run_program(c.program, args, input);
                EXPECT_EQ(r.exit_code, 0);
                EXPECT_TRUE(r.out.ends_with("Finished successfull." + pause)) << r.out;
            }
            args = c.failing;
            args.push_back(letter);
            const auto failed = test::run_program(c.program, args, "\n");
            EXPECT_EQ(failed.exit_code, 2);
            EXPECT_TRUE(failed.out.ends_with("'!" + pause)) << failed.out;
        }
        std::remove(out_d80.c_str());
        std::remove(tape.c_str());
    }
}

// Swapped arguments: a disk image given as the tape is named and refused before anything is
// written, and the "image" argument (here an existing tape) stays as it was.
TEST(Edges, DiskImageGivenAsTheTapeIsRefused) {
    TempDir dir;
    ASSERT_EQ(test::run_program("reelkit", {kSample, "1", dir.file("disk.mbd")}).exit_code, 0);
    ASSERT_EQ(test::run_program("reelvault", {kSample, "1", dir.file("big.mbd")}).exit_code, 0);
    ASSERT_EQ(test::run_program("reelcopy", {kSample, dir.file("disk.d80")}).exit_code, 0);
    const Bytes tape = test::read_bytes(kSample);
    test::write_bytes(dir.file("out.tap"), tape);
    struct Case {
        const char* program;
        std::string image;
        std::string kind;
    };
    for (const Case& c : {Case{"reelkit", "disk.mbd", "an MB-02 disk image"},
                          Case{"reelvault", "big.mbd", "an MB-02 disk image"},
                          Case{"reelkit", "disk.d80", "a D80 disk image"},
                          Case{"reelcopy", "disk.mbd", "an MB-02 disk image"},
                          Case{"reelcopy", "disk.d80", "a D80 disk image"}}) {
        SCOPED_TRACE(std::string(c.program) + " " + c.image);
        const std::string image = dir.file(c.image);
        const std::vector<std::string> args =
            std::string(c.program) == "reelcopy"
                ? std::vector<std::string>{image, dir.file("out.tap")}
                : std::vector<std::string>{image, "3", dir.file("out.tap")};
        const auto r = test::run_program(c.program, args);
        EXPECT_EQ(r.exit_code, 3);
        EXPECT_EQ(r.err, std::string(c.program) + ": '" + image + "' is " + c.kind +
                             ", not a tape; expected a TAP, TZX or PZX tape\n");
        EXPECT_EQ(r.out.find("Processing"), std::string::npos) << r.out;
        EXPECT_EQ(test::read_bytes(dir.file("out.tap")), tape);
    }
    // A cut image is no whole image, and no tape either: refused as such, not named an image.
    Bytes cut = test::read_bytes(dir.file("disk.d80"));
    cut.resize(cut.size() - 512);
    test::write_bytes(dir.file("cut.d80"), cut);
    const auto r = test::run_program("reelcopy", {dir.file("cut.d80"), dir.file("x.d80")});
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_TRUE(r.err.starts_with("reelcopy: '" + dir.file("cut.d80") +
                                  "' is not a TAP, TZX or PZX tape: its first block"))
        << r.err;
    EXPECT_FALSE(test::file_exists(dir.file("x.d80")));
}

// An image path that names a directory or a FIFO is refused before the walk, untouched.
TEST(Edges, ImagePathThatIsNoFileIsRefusedBeforeTheWalk) {
    TempDir dir;
    ASSERT_EQ(mkdir(dir.file("dir").c_str(), 0755), 0);
    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0644), 0);
    for (const char* target : {"dir", "fifo"}) {
        for (const char* program : {"reelkit", "reelvault", "reelcopy"}) {
            SCOPED_TRACE(std::string(program) + " " + target);
            const std::string path = dir.file(target);
            const bool d80 = std::string(program) == "reelcopy";
            const auto r = d80 ? test::run_program(program, {kSample, path})
                               : test::run_program(program, {kSample, "1", path});
            EXPECT_EQ(r.exit_code, 6);
            EXPECT_EQ(r.out.find("Processing"), std::string::npos) << r.out;
            EXPECT_NE(r.out.find(std::string("Can't create ") + (d80 ? "D80" : "MB-02") +
                                 " image file '" + path + "'!\n"),
                      std::string::npos)
                << r.out;
        }
    }
    struct stat info;
    ASSERT_EQ(stat(dir.file("fifo").c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"dir", "fifo"}));
    EXPECT_TRUE(test::directory_entries(dir.file("dir")).empty());
}

// An image shorter than its geometry is read as it always was, and what it lacks is said on
// standard error. A cut that took files' sectors away is refused by every writer with what the
// checker finds (completing it with zeros would make those files zeros that look whole);
// unvault finds it damaged, unreel keeps the files the image holds whole and stops at the first
// that reaches past its end.
TEST(Edges, CutImagesAreMeasured) {
    TempDir dir;
    const std::string hello = std::string(REEL_SOURCE_DIR) + "/samples/hello.bin";
    ASSERT_EQ(test::run_program("reelkit", {kSample, "1", dir.file("kit.mbd")}).exit_code, 0);
    ASSERT_EQ(test::run_program("reelvault", {kSample, "1", dir.file("vault.mbd")}).exit_code, 0);
    ASSERT_EQ(test::run_program("reelcopy", {kSample, dir.file("copy.d80")}).exit_code, 0);
    ASSERT_EQ(test::run_program("rawpack", {"-o", dir.file("raw.mbd"), hello}).exit_code, 0);
    const std::string tape = dir.file("out.tap");

    struct Case {
        const char* program;
        const char* image;
        // 20 MB-02 sectors keep the layout and the directories; 7500 D80 bytes the directory
        // and the first file's sector, not the second's.
        std::size_t cut_to;
        std::vector<std::string> args; // "IMAGE" stands for the image's path
        int exit_code;
        std::string err_after; // standard error after the warning
        std::string out_end;
        std::string err_whole = ""; // standard error of the whole image
    };
    // D80 directories are one per disk: the sample's names are there already.
    std::string held;
    for (const auto& [block, name] : {std::pair{1, "hello"}, {3, "code"}, {5, "BODY     A"}}) {
        held += "reelcopy: warning: " + kSample + ": block " + std::to_string(block) +
                ": the directory already holds a file of its type and name \"" + name +
                "\"; both are kept\n";
    }
    // What the checker finds in an MB-02 image of `sectors` cut to its first 20.
    const auto cut_mb02 = [&](const std::string& program, const std::string& image, int sectors) {
        const std::string about = program + ": " + dir.file("cut-" + image) + ": ";
        std::string lines = about + "the geometry counts " + std::to_string(sectors) +
                            " sectors but the image holds 20\n";
        if (program != "rawpack") {
            sectors = image == "vault.mbd" ? 2048 : sectors;
            lines += about + std::to_string(sectors - 20) +
                     " FAT words from sector 20 on describe sectors the image does not have but "
                     "are not 0xFFFF\n";
            for (const int entry : {1, 2, 3}) {
                lines += about + "directory 1, entry " + std::to_string(entry) +
                         ": the chain names sector " +
                         std::to_string(entry == 3 ? 131 : entry + 127) +
                         ", which the image or its FAT lacks\n";
            }
        } else {
            lines += about + "1784 FAT words from sector 20 on describe sectors the image does "
                             "not have but are not 0xFFFF\n";
        }
        return lines;
    };
    const std::vector<Case> cases = {
        {"reelkit",
         "kit.mbd",
         20480,
         {"-n", "sample", kSample, "2", "IMAGE"},
         3,
         cut_mb02("reelkit", "kit.mbd", 1804),
         "Input file '" + dir.file("cut-kit.mbd") + "' is not MB-02+ image!\n"},
        {"reelvault",
         "vault.mbd",
         20480,
         {"-n", "sample", kSample, "2", "IMAGE"},
         3,
         cut_mb02("reelvault", "vault.mbd", 2032),
         "Input file '" + dir.file("cut-vault.mbd") + "' is not MB-02+ image!\n"},
        {"reelcopy",
         "copy.d80",
         7500,
         {kSample, "IMAGE"},
         3,
         "reelcopy: '" + dir.file("cut-copy.d80") +
             "': the geometry gives 737280 bytes but the image holds 7500\n",
         "'" + dir.file("cut-copy.d80") + "' is damaged D80 disk image!\n\n",
         held},
        {"rawpack",
         "raw.mbd",
         20480,
         {"-n", "hello", "-o", "IMAGE", hello},
         2,
         "Output image is damaged!\n" + cut_mb02("rawpack", "raw.mbd", 1804),
         ""},
        {"unvault",
         "kit.mbd",
         20480,
         {"IMAGE", "1", tape},
         3,
         "",
         " is damaged MB-02 disk image!\n\n"},
        {"unreel",
         "copy.d80",
         7500,
         {"IMAGE", tape},
         5,
         "",
         "\nProcessing >>> hello.P - 60 bytes\nProcessing >>> code.B - 1500 bytes\n"
         "Disk error!!!\n\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        const Bytes whole = test::read_bytes(dir.file(c.image));
        const std::string path = dir.file(std::string("cut-") + c.image);
        const auto run = [&] {
            std::vector<std::string> args = c.args;
            std::replace(args.begin(), args.end(), std::string("IMAGE"), path);
            std::remove(tape.c_str());
            return test::run_program(c.program, args);
        };

        test::write_bytes(path, whole);
        EXPECT_EQ(run().err, c.err_whole) << "the whole image";

        const Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(c.cut_to));
        test::write_bytes(path, cut);
        const auto r = run();
        EXPECT_EQ(r.exit_code, c.exit_code);
        EXPECT_TRUE(r.out.ends_with(c.out_end)) << r.out;
        EXPECT_EQ(r.err, std::string(c.program) + ": warning: " + path + ": image cut short: " +
                             std::to_string(whole.size() - cut.size()) + " of its " +
                             std::to_string(whole.size()) + " bytes missing\n" + c.err_after);
        EXPECT_EQ(test::read_bytes(path), cut);
    }
    // unreel's tape holds the first file, whose bytes lie whole in the image, and nothing else.
    const Bytes sample = test::read_bytes(kSample);
    EXPECT_EQ(test::read_bytes(tape), Bytes(sample.begin(), sample.begin() + 85));

    // A directory entry the image holds only in part is no whole file either, even one of
    // length 0 that reads no sector: here the second entry keeps its letter and a bit of its
    // name, and the first is made an empty file so that it is whole.
    Bytes image = test::read_bytes(dir.file("copy.d80"));
    image[6 * 512 + 11] = 0;
    image[6 * 512 + 12] = 0;
    image.resize(6 * 512 + 32 + 5);
    test::write_bytes(dir.file("entry.d80"), image);
    std::remove(tape.c_str());
    const auto r = test::run_program("unreel", {dir.file("entry.d80"), tape});
    EXPECT_EQ(r.exit_code, 5);
    EXPECT_TRUE(r.out.ends_with("Processing >>> hello.P - 0 bytes\n"
                                "Processing >>> code.B - 0 bytes\nDisk error!!!\n\n"))
        << r.out;
    EXPECT_EQ(test::read_bytes(tape).size(), 21u + 4u); // hello's header and empty data block
}

// A D80 disk has a second side only when bit 4 of byte 177 says so: the reader and the checker
// measure an image by that one rule, so a single-sided image of exactly its size is whole to
// both, and any other length is cut (or too long) to both.
TEST(Edges, D80ImagesAreMeasuredByTheirSides) {
    TempDir dir;
    ASSERT_EQ(test::run_program("reelcopy", {kSample, dir.file("copy.d80")}).exit_code, 0);
    const Bytes two_sides = test::read_bytes(dir.file("copy.d80"));
    // The same disk with one side: half the sectors, the rest marked unavailable.
    Bytes one_side = two_sides;
    one_side[d80::kFlagsOffset] &= static_cast<std::uint8_t>(~d80::kTwoSidesFlag);
    for (std::uint32_t n = 720; n < 1440; ++n) {
        d80::set_table_value(one_side, n, d80::kFatUnavailable);
    }
    const struct {
        const char* what;
        const Bytes& image;
        std::size_t length;
        std::size_t whole; // what the geometry gives
        const char* geometry;
    } cases[] = {
        {"one side, whole", one_side, 720 * 512, 720 * 512, "80 x 9 x 1 = 720"},
        {"one side, a sector short", one_side, 719 * 512, 720 * 512, "80 x 9 x 1 = 720"},
        {"one side, two sides long", one_side, 1440 * 512, 720 * 512, "80 x 9 x 1 = 720"},
        {"two sides, whole", two_sides, 1440 * 512, 1440 * 512, "80 x 9 x 2 = 1440"},
        {"two sides, one side long", two_sides, 720 * 512, 1440 * 512, "80 x 9 x 2 = 1440"},
    };
    const std::string path = dir.file("disk.d80");
    const std::string tape = dir.file("out.tap");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes image = c.image;
        image.resize(c.length, 0);
        test::write_bytes(path, image);

        const auto info = test::run_program("reelinfo", {path});
        EXPECT_EQ(info.exit_code, c.length == c.whole ? 0 : 3) << info.out;
        EXPECT_NE(info.out.find(c.geometry), std::string::npos) << info.out;
        EXPECT_EQ(info.out.find("image_length") != std::string::npos, c.length != c.whole)
            << info.out;

        std::remove(tape.c_str());
        const auto unreel = test::run_program("unreel", {path, tape});
        EXPECT_EQ(unreel.exit_code, 0) << unreel.out;
        EXPECT_EQ(unreel.err, c.length < c.whole
                                  ? "unreel: warning: " + path +
                                        ": image cut short: " + std::to_string(c.whole - c.length) +
                                        " of its " + std::to_string(c.whole) + " bytes missing\n"
                                  : "");
        EXPECT_EQ(test::read_bytes(tape), test::read_bytes(kSample));
    }
}

// A program that a signal ended says so in every check of its run, with the signal's name: a
// bare code would leave a failure under load without a clue.
TEST(Edges, ARunEndedByASignalNamesIt) {
    const auto r = test::run_command({"sh", "-c", "echo said; kill -KILL $$"});
    EXPECT_EQ(r.exit_code, -SIGKILL);
    EXPECT_EQ(r.out, "said\n");
    EXPECT_EQ(r.err, "[ended by signal 9: " + std::string(strsignal(SIGKILL)) + "]\n");
}

// An endless input (or one larger than any tape) is refused once the limit is read, never read
// until memory runs out; nothing is written, and a tape to append to stays as it was.
TEST(Edges, EndlessOrHugeInputsAreRefusedAtTheirLimit) {
    REEL_SKIP_ON_WINDOWS("/dev/zero");
    TempDir dir;
    const std::string limit = "' is 256 MiB or more, larger than any tape";
    for (const char* program : {"reelkit", "reelvault", "reelcopy"}) {
        SCOPED_TRACE(program);
        const std::string image = dir.file("z.img");
        const auto r = std::string(program) == "reelcopy"
                           ? test::run_program(program, {"/dev/zero", image})
                           : test::run_program(program, {"/dev/zero", "0", image});
        EXPECT_EQ(r.exit_code, 3);
        EXPECT_EQ(r.err, std::string(program) + ": '/dev/zero" + limit +
                             "; expected a TAP, TZX or PZX tape\n");
        EXPECT_EQ(r.out.find("Processing"), std::string::npos) << r.out;
        EXPECT_FALSE(test::file_exists(image));
    }

    // A tape to append to of 256 MiB (a sparse file: it takes no room).
    const std::string big = dir.file("big.tap");
    {
        std::FILE* f = std::fopen(big.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(std::fseek(f, (256L << 20) - 1, SEEK_SET), 0);
        ASSERT_EQ(std::fputc(0, f), 0);
        ASSERT_EQ(std::fclose(f), 0);
    }
    ASSERT_EQ(test::run_program("reelcopy", {kSample, dir.file("d.d80")}).exit_code, 0);
    ASSERT_EQ(test::run_program("reelkit", {kSample, "1", dir.file("k.mbd")}).exit_code, 0);
    for (const auto& [program, args] :
         {std::pair<const char*, std::vector<std::string>>{"unreel", {dir.file("d.d80"), big}},
          {"unvault", {dir.file("k.mbd"), "1", big}}}) {
        SCOPED_TRACE(program);
        const auto r = test::run_program(program, args);
        EXPECT_EQ(r.exit_code, 3);
        EXPECT_EQ(r.err, std::string(program) + ": '" + big + limit + "\n");
        struct stat st {};
        ASSERT_EQ(stat(big.c_str(), &st), 0);
        EXPECT_EQ(st.st_size, 256L << 20);
    }

    // rawpack's binary: a device is read up to the room the image has, no further.
    const auto r = test::run_program("rawpack", {"-o", dir.file("g.mbd"), "/dev/zero"});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.err, "No free space at output image!\n");
    EXPECT_FALSE(test::file_exists(dir.file("g.mbd")));

    // A pipe, which has no length to look at, is stored as a file of its bytes is.
    TempDir piped;
    TempDir plain;
    test::write_bytes(plain.file("hello.bin"), {'h', 'e', 'l', 'l', 'o'});
    const auto from_pipe =
        test::run_program("rawpack", {"-o", piped.file("g.mbd"), "/dev/stdin"}, "hello");
    ASSERT_EQ(from_pipe.exit_code, 0) << from_pipe.err;
    ASSERT_EQ(test::run_program("rawpack", {"-o", plain.file("g.mbd"), plain.file("hello.bin")})
                  .exit_code,
              0);
    EXPECT_EQ(test::read_bytes(piped.file("g.mbd")), test::read_bytes(plain.file("g.mbd")));
}

// Output that never arrived fails the run, as it does for GNU tools: a full disk or a closed
// standard output gives "NAME: write error: REASON" on standard error and the program's code for
// it, while a run that failed anyway keeps its own code and a run that prints nothing succeeds.
TEST(Edges, LostStandardOutputFailsTheRun) {
    TempDir dir;
    ASSERT_EQ(test::run_program("reelkit", {kSample, "3", dir.file("in.mbd")}).exit_code, 0);
    ASSERT_EQ(test::run_program("reelcopy", {kSample, dir.file("in.d80")}).exit_code, 0);
    struct Case {
        const char* program;
        std::vector<std::string> args;
        int code; // when standard output is lost
    };
    const std::vector<Case> cases = {
        {"reelkit", {kSample, "3", dir.file("kit.mbd")}, 6},
        {"reelvault", {kSample, "3", dir.file("vault.mbd")}, 6},
        {"reelcopy", {kSample, dir.file("copy.d80")}, 6},
        {"unreel", {dir.file("in.d80"), dir.file("unreel.tap")}, 6},
        {"unvault", {dir.file("in.mbd"), "3", dir.file("unvault.tap")}, 6},
        {"reelinfo", {kSample}, 2},
        {"rawpack", {"--help"}, 2},
        {"lineswap", {"--help"}, 1},
        {"reelkit", {dir.file("nosuch.tap"), "3", dir.file("x.mbd")}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.program) + " " + c.args[0]);
        for (const char* place : {"/dev/full", "closed"}) {
            SCOPED_TRACE(place);
            const bool full = std::string(place) == "/dev/full";
            if (full && !test::file_exists("/dev/full")) {
                continue;
            }
            const auto r =
                test::run_program(c.program, c.args, std::nullopt,
                                  {{1, full ? std::optional<std::string>(place) : std::nullopt}});
            EXPECT_EQ(r.exit_code, c.code);
            EXPECT_TRUE(r.err.ends_with(
                std::string(c.program) +
                ": write error: " + (full ? "No space left on device\n" : "Bad file descriptor\n")))
                << r.err;
        }
    }
    // The extractors' tapes hold exactly the blocks of both runs, whatever became of the lines.
    const Bytes sample = test::read_bytes(kSample);
    Bytes twice = sample;
    twice.insert(twice.end(), sample.begin(), sample.end());
    EXPECT_EQ(test::read_bytes(dir.file("unreel.tap")), twice);
    EXPECT_EQ(test::read_bytes(dir.file("unvault.tap")), twice);
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"copy.d80", "in.d80", "in.mbd", "kit.mbd",
                                                       "unreel.tap", "unvault.tap", "vault.mbd"}));
    const auto quiet = test::run_program("rawpack", {"-o", dir.file("raw.mbd")}, std::nullopt,
                                         {{1, std::nullopt}});
    EXPECT_EQ(quiet.exit_code, 0);
    EXPECT_EQ(quiet.err, "");
}

// A closed standard descriptor is no free number for the files a program opens: its own lines
// never land in the tape or image it writes, and writing them still fails.
TEST(Edges, ClosedStandardDescriptorsStayOutOfTheFiles) {
    REEL_SKIP_ON_WINDOWS("Unix descriptor numbers");
    TempDir dir;
    ASSERT_EQ(test::run_program("reelkit", {kSample, "3", dir.file("in.mbd")}).exit_code, 0);
    // Stray bytes after the last block: a warning on standard error.
    Bytes odd = test::read_bytes(kSample);
    odd.insert(odd.end(), {1, 2, 3});
    test::write_bytes(dir.file("odd.tap"), odd);

    const auto out_closed = test::run_program(
        "unvault", {dir.file("in.mbd"), "3", dir.file("new.tap")}, std::nullopt, {{1, {}}});
    EXPECT_EQ(out_closed.exit_code, 6);
    EXPECT_EQ(test::read_bytes(dir.file("new.tap")), test::read_bytes(kSample));

    const auto err_closed = test::run_program(
        "reelkit", {dir.file("odd.tap"), "4", dir.file("in.mbd")}, std::nullopt, {{2, {}}});
    EXPECT_EQ(err_closed.exit_code, 6) << "the warning was lost";
    EXPECT_TRUE(err_closed.out.ends_with("Finished successfull.\n")) << err_closed.out;
    const auto listed = test::run_program("reelinfo", {dir.file("in.mbd")});
    EXPECT_EQ(listed.exit_code, 0) << listed.out;
    EXPECT_NE(listed.out.find("Directory 4"), std::string::npos) << listed.out;

    // With standard input closed too, the pause of reelcopy reads nothing and does not wait.
    const auto all_closed = test::run_program("reelcopy", {kSample, dir.file("new.d80"), "p"},
                                              std::nullopt, {{0, {}}, {1, {}}});
    EXPECT_EQ(all_closed.exit_code, 6);
    EXPECT_EQ(test::run_program("reelinfo", {dir.file("new.d80")}).exit_code, 0);
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"in.mbd", "new.d80", "new.tap", "odd.tap"}));
}

// -n/--name names what a run creates, a directory of an MB-02 image or a D80 disk, in its ten
// bytes; what exists already keeps its name, with a warning.
TEST(Edges, NamesChosenOnTheCommandLine) {
    TempDir dir;
    const auto name_at = [](const Bytes& image, std::size_t offset) {
        return std::string(image.begin() + static_cast<std::ptrdiff_t>(offset),
                           image.begin() + static_cast<std::ptrdiff_t>(offset) + 10);
    };
    // Directory 3 of a new MB-02 image is made in sector 11, its name at +6; a D80 disk's name is
    // at 192.
    struct Case {
        const char* program;
        std::vector<std::string> options;
        std::string image;
        std::size_t offset;
        std::string name; // as stored, ten bytes
    };
    const std::string utf8 = "\xC3\xA9t\xC3\xA9 \xC3\xA0"; // 9 bytes, 6 characters
    for (const Case& c : {
             Case{"reelkit",
                  {"-n", "GAMES 1.2"},
                  "a.mbd",
                  11 * 1024 + 6,
                  std::string("GAMES 1.2\0", 10)},
             Case{"reelkit", {"--name=ABCDEFGHIJ"}, "b.mbd", 11 * 1024 + 6, "ABCDEFGHIJ"},
             Case{"reelvault",
                  {"--name", "x"},
                  "c.mbd",
                  11 * 1024 + 6,
                  std::string("x\0\0\0\0\0\0\0\0\0", 10)},
             Case{"reelcopy",
                  {"-n" + utf8},
                  "d.d80",
                  192,
                  std::string("\xC3\xA9t\xC3\xA9 \xC3\xA0\0", 10)},
             Case{"reelcopy", {}, "e.d80", 192, dir.file("e").substr(0, 10)},
         }) {
        SCOPED_TRACE(std::string(c.program) + " " + c.image);
        const std::string image = dir.file(c.image);
        std::vector<std::string> args = c.options;
        args.push_back(kSample);
        if (std::string(c.program) != "reelcopy") {
            args.push_back("3");
        }
        args.push_back(image);
        const auto first = test::run_program(c.program, args);
        EXPECT_EQ(first.exit_code, 0) << first.out;
        // Unnamed, the disk is named after its whole path, which the user hears of.
        EXPECT_EQ(first.err, !c.options.empty()
                                 ? ""
                                 : std::string(c.program) + ": warning: new disk named '" + c.name +
                                       "' after the path '" + image +
                                       "'; choose a name with -n NAME\n");
        EXPECT_EQ(name_at(test::read_bytes(image), c.offset), c.name);
        if (c.options.empty()) {
            continue;
        }
        // Once more into the same image: the name stays, and the user hears that it was not used.
        const auto again = test::run_program(c.program, args);
        EXPECT_EQ(again.exit_code, 0);
        const std::string given = c.options.size() == 2                 ? c.options[1]
                                  : c.options[0].starts_with("--name=") ? c.options[0].substr(7)
                                                                        : c.options[0].substr(2);
        const std::string what = std::string(c.program) == "reelcopy"
                                     ? "'" + image + "'"
                                     : "directory 3 of '" + image + "'";
        // Its first line; warnings about the files stored twice follow.
        EXPECT_TRUE(again.err.starts_with(std::string(c.program) + ": warning: name '" + given +
                                          "' not used: " + what +
                                          " exists already and keeps its own\n"))
            << again.err;
        EXPECT_EQ(name_at(test::read_bytes(image), c.offset), c.name);
    }
}

// An image of another kind than the program takes is named after the program's own refusal, and
// a file that cannot be read or written comes with the system's reason.
TEST(Edges, RefusalsSayWhatTheFileIs) {
    TempDir dir;
    ASSERT_EQ(test::run_program("reelkit", {kSample, "1", dir.file("disk.mbd")}).exit_code, 0);
    ASSERT_EQ(test::run_program("reelcopy", {kSample, dir.file("disk.d80")}).exit_code, 0);
    const std::string tap = dir.file("game.tap");
    test::write_bytes(tap, test::read_bytes(kSample));
    const std::string mbd = dir.file("disk.mbd"), d80 = dir.file("disk.d80");
    struct Case {
        const char* program;
        std::vector<std::string> args;
        std::string out; // the program's own refusal, after the banner
        std::string err;
    };
    const auto kind = [](const char* program, const std::string& path, const char* found,
                         const char* expected) {
        return std::string(program) + ": '" + path + "' is " + found + ", not " + expected + "\n";
    };
    const std::string missing = dir.file("none/x");
    for (const Case& c : {
             Case{"reelkit",
                  {tap, "1", d80},
                  "Input file '" + d80 + "' is not MB-02+ image!\n",
                  kind("reelkit", d80, "a D80 disk image", "an MB-02 disk image")},
             Case{"reelvault",
                  {kSample, "1", tap},
                  "Input file '" + tap + "' is not MB-02+ image!\n",
                  kind("reelvault", tap, "a TAP tape", "an MB-02 disk image")},
             Case{"reelcopy",
                  {tap, mbd},
                  "'" + mbd + "' is not D80 disk image!\n\n",
                  kind("reelcopy", mbd, "an MB-02 disk image", "a D80 disk image")},
             Case{"unreel",
                  {mbd, dir.file("o.tap")},
                  "'" + mbd + "' is not D80 disk image!\n\n",
                  kind("unreel", mbd, "an MB-02 disk image", "a D80 disk image")},
             Case{"unreel",
                  {tap, dir.file("o.tap")},
                  "'" + tap + "' is not D80 disk image!\n\n",
                  kind("unreel", tap, "a TAP tape", "a D80 disk image")},
             Case{"unvault",
                  {d80, dir.file("o.tap")},
                  "'" + d80 + "' is not MB-02 disk image!\n\n",
                  kind("unvault", d80, "a D80 disk image", "an MB-02 disk image")},
             Case{"unreel",
                  {missing, dir.file("o.tap")},
                  "Can't open input D80 image file '" + missing + "'!\n\n",
                  test::reason_line("unreel", missing, ENOENT)},
             Case{"unreel",
                  {d80, missing},
                  "Can't create TAP file '" + missing + "'!\n\n",
                  "unreel: " + missing + ": " + test::cannot_create_in(dir.file("none"), ENOENT) +
                      "\n"},
             Case{"reelcopy",
                  {missing, d80},
                  "Can't open input file '" + missing + "'!\n\n",
                  test::reason_line("reelcopy", missing, ENOENT)},
         }) {
        SCOPED_TRACE(std::string(c.program) + " " + c.args[0]);
        const auto r = test::run_program(c.program, c.args);
        EXPECT_NE(r.exit_code, 0);
        const auto banner_end = r.out.find("\n\n");
        ASSERT_NE(banner_end, std::string::npos) << r.out;
        EXPECT_EQ(r.out.substr(banner_end + 2), c.out);
        EXPECT_TRUE(test::matches_reasons(r.err, c.err)) << r.err;
    }
    EXPECT_FALSE(test::file_exists(dir.file("o.tap")));
    // rawpack says all it says on standard error, and keeps the file it refused as it was. A
    // file of another kind is not called damaged.
    const Bytes before = test::read_bytes(d80);
    const auto raw = test::run_program("rawpack", {"-o", d80, tap});
    EXPECT_EQ(raw.exit_code, 2);
    EXPECT_EQ(raw.out, "");
    EXPECT_EQ(raw.err, "Output file is not an MB-02 image!\n" +
                           kind("rawpack", d80, "a D80 disk image", "an MB-02 disk image"));
    EXPECT_EQ(test::read_bytes(d80), before);
}

} // namespace
} // namespace reel

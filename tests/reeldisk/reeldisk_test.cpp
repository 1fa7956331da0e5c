// reeldisk as a user runs it: its command line, the listing and the forms it prints, files taken
// out and put in, deleted, renamed, directories and labels, and the images it refuses to change.

#include "common/version.hpp"
#include "tests/support/images.hpp"
#include "tests/support/support.hpp"
#include "tests/support/tape_build.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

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
using test::tap_header;
using test::TempDir;
using test::write_bytes;

const std::string kTry = "Try 'reeldisk --help' for more information.\n";

// A tape shaped like real ones: a BASIC loader, a CODE file, a custom loader's 34-byte flag-0
// block and its long data under another flag, the same name twice, a name that starts like a
// number form and one holding a backslash and a control byte.
Bytes real_tape() {
    return concat({tap_file(0, "loader", pattern_bytes(300, 1), 10, 300),
                   tap_file(3, "screen", pattern_bytes(6912, 2), 16384, 32768),
                   tap_block(0x00, pattern_bytes(32, 3)), tap_block(0x5A, pattern_bytes(4000, 4)),
                   tap_file(3, "twice", pattern_bytes(10, 5), 32768, 32768),
                   tap_file(3, "twice", pattern_bytes(20, 6), 32768, 32768),
                   tap_file(3, "#7", pattern_bytes(5, 7), 40000, 32768),
                   tap_file(3, std::string("a\\b\x01"), pattern_bytes(3, 8), 1, 32768)});
}

// An image of each format made by its converter from a tape, as the tests' starting point.
struct Images {
    TempDir dir;
    std::string mbd = dir.file("disk.mbd");
    std::string d80 = dir.file("disk.d80");

    explicit Images(const Bytes& tape = real_tape()) {
        write_bytes(dir.file("in.tap"), tape);
        EXPECT_EQ(run_program("reelkit", {"-q", dir.file("in.tap"), "3", mbd}).exit_code, 0);
        EXPECT_EQ(run_program("reelcopy", {"-q", dir.file("in.tap"), d80}).exit_code, 0);
    }
    std::string image(bool mb02) const { return mb02 ? mbd : d80; }
};

RunResult reeldisk(const std::vector<std::string>& args,
                   const std::optional<std::string>& input = std::nullopt) {
    return run_program("reeldisk", args, input);
}

std::string text(const Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// The FILE column of every file line of a listing.
std::vector<std::string> listed_forms(const std::string& listing) {
    std::vector<std::string> forms;
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
        const std::string form = line.substr(0, line.find('\t'));
        if (form.back() != '/') {
            forms.push_back(form);
        }
    }
    return forms;
}

TEST(ReeldiskCommandLine, HelpVersionAndWrongCommandLines) {
    const RunResult help = reeldisk({"--help"});
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_EQ(help.out.rfind("Usage: reeldisk [OPTION]... COMMAND IMAGE [ARGUMENT]...\n", 0), 0u);
    for (const std::string option : {"--version", "-V"}) {
        const RunResult version = reeldisk({option});
        EXPECT_EQ(version.exit_code, 0);
        EXPECT_EQ(version.out, std::string("REELDISK 1.0 stable\n") + kSuiteVersionLine);
    }
    Images images;
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{}, "no command given"},
        {{"cat", images.mbd}, "unknown command 'cat'"},
        {{"ls"}, "ls: wrong number of arguments"},
        {{"mv", images.mbd, "3/twice"}, "mv: wrong number of arguments"},
        {{"ls", "-x", images.mbd}, "unknown option '-x'"},
        {{"ls", "--tap", images.mbd}, "option '--tap' is not for ls"},
        {{"put", "--code", "65536", images.mbd, "3", images.mbd},
         "--code '65536' is no address (0 to 65535)"},
        {{"put", "--code", "1", "--program", "2", images.mbd, images.mbd},
         "--code, --program and --headerless exclude each other"},
        {{"get", images.mbd, "twice"},
         "'twice': a file of an MB-02 image is named DIR/NAME or DIR/#N"},
        {{"get", images.mbd, "256/twice"}, "'256/twice': '256' is no directory number (0 to 255)"},
        {{"get", images.mbd, "3/elevenchars"},
         "'3/elevenchars': 'elevenchars' is longer than the 10 bytes of a name"},
        {{"ls", images.d80, "3"}, "a D80 image has no directories"},
        {{"mkdir", images.d80, "3"}, "a D80 image has no directories"},
    };
    const Bytes before = read_bytes(images.mbd);
    for (const auto& [args, why] : cases) {
        const RunResult run = reeldisk(args);
        EXPECT_EQ(run.exit_code, 1) << why;
        EXPECT_EQ(run.out, "") << why;
        EXPECT_EQ(run.err, "reeldisk: " + why + "\n" + kTry) << why;
    }
    EXPECT_EQ(read_bytes(images.mbd), before);
}

// What reelkit calls a new directory: the tape path up to its first dot, ten characters at most.
std::string directory_name(const std::string& tape_path) {
    return tape_path.substr(0, std::min<std::size_t>(tape_path.find('.'), 10));
}

TEST(ReeldiskList, EachFormatListsEveryFileInAFormGetTakes) {
    Images images;
    const RunResult mb02 = reeldisk({"ls", images.mbd});
    EXPECT_EQ(mb02.exit_code, 0) << mb02.err;
    // Names given twice, and no names at all, are listed by number; a name that starts like a
    // number, and bytes a terminal would take as commands, are escaped as reelinfo escapes them.
    EXPECT_EQ(mb02.out, "3/\tDirectory\t8\t" + directory_name(images.dir.file("in.tap")) +
                            "\n"
                            "3/loader\tProgram\t300\tline 10, program 300\n"
                            "3/screen\tBytes\t6912\tstart 16384\n"
                            "3/#3\tHeaderless\t32\tflag 0x00\n"
                            "3/#4\tHeaderless\t4000\tflag 0x5A\n"
                            "3/#5\tBytes\t10\tstart 32768\n"
                            "3/#6\tBytes\t20\tstart 32768\n"
                            "3/\\x237\tBytes\t5\tstart 40000\n"
                            "3/a\\\\b\\x01\tBytes\t3\tstart 1\n");
    EXPECT_EQ(reeldisk({"ls", images.mbd, "3/"}).out, mb02.out);
    const RunResult d80 = reeldisk({"ls", images.d80});
    EXPECT_EQ(d80.exit_code, 0) << d80.err;
    EXPECT_EQ(d80.out, "loader\tProgram\t300\tline 10, program 300\n"
                       "screen\tBytes\t6912\tstart 16384\n"
                       "BODY     A\tHeaderless\t32\tflag 0x00\n"
                       "BODY     B\tHeaderless\t4000\tflag 0x5A\n"
                       "#4\tBytes\t10\tstart 32768\n"
                       "#5\tBytes\t20\tstart 32768\n"
                       "\\x237\tBytes\t5\tstart 40000\n"
                       "a\\\\b\\x01\tBytes\t3\tstart 1\n");
    // Every form printed names its own file, whose bytes come out as the tape held them.
    const std::vector<Bytes> data = {
        pattern_bytes(300, 1), pattern_bytes(6912, 2), pattern_bytes(32, 3), pattern_bytes(4000, 4),
        pattern_bytes(10, 5),  pattern_bytes(20, 6),   pattern_bytes(5, 7),  pattern_bytes(3, 8)};
    for (const bool is_mb02 : {true, false}) {
        const auto forms = listed_forms(is_mb02 ? mb02.out : d80.out);
        ASSERT_EQ(forms.size(), data.size());
        for (std::size_t i = 0; i < forms.size(); ++i) {
            const RunResult got = reeldisk({"get", images.image(is_mb02), forms[i], "-"});
            EXPECT_EQ(got.exit_code, 0) << forms[i] << got.err;
            EXPECT_EQ(got.out, text(data[i])) << forms[i];
        }
    }
    const RunResult empty = reeldisk({"ls", images.mbd, "4"});
    EXPECT_EQ(empty.exit_code, 1);
    EXPECT_EQ(empty.err, "reeldisk: " + images.mbd + ": no directory 4\n");
}

TEST(ReeldiskGet, NamesAreFoundAsTyped) {
    Images images;
    const std::vector<std::tuple<std::string, std::string, int, std::string>> cases = {
        // A name matches without its trailing spaces, and \xNN is any byte in either case.
        {"3/screen   ", "", 0, text(pattern_bytes(6912, 2))},
        {"3/a\\\\b\\x01", "", 0, text(pattern_bytes(3, 8))},
        {"3/\\X237", "", 0, text(pattern_bytes(5, 7))},
        {"3/#1", "", 0, text(pattern_bytes(300, 1))},
        {"3/#7", "", 0, text(pattern_bytes(5, 7))},
        {"3/#0", "reeldisk: " + images.mbd + ": no file '3/#0'\n", 1, ""},
        {"3/Screen", "reeldisk: " + images.mbd + ": no file '3/Screen'\n", 1, ""},
        {"2/screen", "reeldisk: " + images.mbd + ": no file '2/screen'\n", 1, ""},
        {"3/twice",
         "reeldisk: " + images.mbd +
             ": '3/twice' names 2 files; name one by its number:\n"
             "  3/#5\tBytes\t10\tstart 32768\n"
             "  3/#6\tBytes\t20\tstart 32768\n",
         1, ""},
    };
    for (const auto& [file, err, code, out] : cases) {
        const RunResult got = reeldisk({"get", images.mbd, file, "-"});
        EXPECT_EQ(got.exit_code, code) << file;
        EXPECT_EQ(got.err, err) << file;
        EXPECT_EQ(got.out, out) << file;
    }
    const RunResult twice = reeldisk({"get", images.d80, "twice", "-"});
    EXPECT_EQ(twice.exit_code, 1);
    EXPECT_EQ(twice.err, "reeldisk: " + images.d80 +
                             ": 'twice' names 2 files; name one by its number:\n"
                             "  #4\tBytes\t10\tstart 32768\n"
                             "  #5\tBytes\t20\tstart 32768\n");
}

TEST(ReeldiskGet, TapesAreTheBlocksTheFileCameFrom) {
    Images images;
    const Bytes screen = tap_file(3, "screen", pattern_bytes(6912, 2), 16384, 32768);
    const Bytes custom = tap_block(0x5A, pattern_bytes(4000, 4));
    for (const bool is_mb02 : {true, false}) {
        const std::string image = images.image(is_mb02);
        const std::string out = images.dir.file(is_mb02 ? "m.tap" : "d.tap");
        EXPECT_EQ(reeldisk({"get", image, is_mb02 ? "3/screen" : "screen", out}).exit_code, 0);
        EXPECT_EQ(read_bytes(out), screen);
        const RunResult piped = reeldisk({"get", "--tap", image, is_mb02 ? "3/#4" : "#3", "-"});
        EXPECT_EQ(piped.exit_code, 0) << piped.err;
        EXPECT_EQ(piped.out, text(custom));
        // A TZX holds the same blocks as standard speed blocks; reelinfo reads it back.
        const std::string tzx = images.dir.file(is_mb02 ? "m.TZX" : "d.tzx");
        EXPECT_EQ(reeldisk({"get", image, is_mb02 ? "3/screen" : "screen", tzx}).exit_code, 0);
        const RunResult info = run_program("reelinfo", {tzx});
        EXPECT_EQ(info.exit_code, 0) << info.out;
        EXPECT_NE(info.out.find("2 blocks, no problems"), std::string::npos) << info.out;
    }
}

TEST(ReeldiskGet, AnExistingHostFileIsReplacedOnlyWhenForced) {
    Images images;
    const std::string out = images.dir.file("out.bin");
    write_bytes(out, {1, 2, 3});
    const RunResult refused = reeldisk({"get", images.mbd, "3/loader", out});
    EXPECT_EQ(refused.exit_code, 6);
    EXPECT_EQ(refused.err, "reeldisk: " + out + ": File exists; -f replaces it\n");
    EXPECT_EQ(read_bytes(out), (Bytes{1, 2, 3}));
    EXPECT_EQ(reeldisk({"get", "-f", images.mbd, "3/loader", out}).exit_code, 0);
    EXPECT_EQ(read_bytes(out), pattern_bytes(300, 1));
    // A directory takes the file under its own name; without OUT it lands where the run is.
    EXPECT_EQ(reeldisk({"get", images.d80, "screen", images.dir.path()}).exit_code, 0);
    EXPECT_EQ(read_bytes(images.dir.file("screen")), pattern_bytes(6912, 2));
    const RunResult here = test::run_in_shell("\"$@\" && cat loader.tap", images.dir.path(),
                                              "reeldisk", {"get", "--tap", "disk.mbd", "3/loader"});
    EXPECT_EQ(here.exit_code, 0) << here.err;
    EXPECT_EQ(here.out, text(tap_file(0, "loader", pattern_bytes(300, 1), 10, 300)));
    EXPECT_EQ(images.dir.entries(), (std::vector<std::string>{"disk.d80", "disk.mbd", "in.tap",
                                                              "loader.tap", "out.bin", "screen"}));
}

TEST(ReeldiskGet, ABrokenChainIsADiskError) {
    Images images;
    Bytes mbd = read_bytes(images.mbd);
    // The loader's one sector (128) claims to go on into sector 1, which is reserved.
    for (const std::size_t copy : {2, 6}) {
        mbd[copy * 1024 + 2 * 128] = 0x01;
        mbd[copy * 1024 + 2 * 128 + 1] = 0xC0;
    }
    write_bytes(images.mbd, mbd);
    const RunResult got = reeldisk({"get", images.mbd, "3/loader", "-"});
    EXPECT_EQ(got.exit_code, 5);
    EXPECT_EQ(got.out, "");
    EXPECT_EQ(got.err, "reeldisk: " + images.mbd +
                           ": '3/loader': Disk error: its chain is broken; reelinfo says where\n");
    // The other files are whole and come out.
    EXPECT_EQ(reeldisk({"get", images.mbd, "3/screen", "-"}).exit_code, 0);
}

// --- Changes ---

// The tape an extractor writes of every file of the image (MB-02: of directory 3).
Bytes extracted(const Images& images, bool is_mb02) {
    const std::string tape = images.dir.file("out.tap");
    std::remove(tape.c_str());
    const RunResult run = is_mb02 ? run_program("unvault", {"-q", images.mbd, "3", tape})
                                  : run_program("unreel", {"-q", images.d80, tape});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    return read_bytes(tape);
}

TEST(ReeldiskPut, FilesComeBackByteForByteAndLoadAsTheirHeaderSays) {
    for (const bool is_mb02 : {true, false}) {
        // reelkit makes directory 3 even for an empty tape.
        Images images(Bytes{});
        const std::string image = images.image(is_mb02);
        const std::string dir = is_mb02 ? "3/" : "";
        const std::vector<std::pair<std::string, std::size_t>> sizes = {
            {"empty.bin", 0},   {"one.bin", 1},     {"sector.bin", 1024}, {"more.bin", 1025},
            {"big.bin", 49152}, {"full.scr", 6912}, {"max.bin", 65535}};
        for (const auto& [name, size] : sizes) {
            const std::string host = images.dir.file(name);
            write_bytes(host, pattern_bytes(size, static_cast<std::uint8_t>(size)));
            std::vector<std::string> args = {"put", image};
            if (is_mb02) {
                args.push_back("3");
            }
            args.push_back(host);
            const RunResult put = reeldisk(args);
            EXPECT_EQ(put.exit_code, 0) << name << put.err;
            const std::string base = name.substr(0, name.find('.'));
            EXPECT_EQ(put.out, dir + base + "\tBytes\t" + std::to_string(size) + "\tstart 32768\n");
            const RunResult got = reeldisk({"get", image, dir + base, "-"});
            EXPECT_EQ(got.exit_code, 0) << got.err;
            EXPECT_EQ(got.out, text(pattern_bytes(size, static_cast<std::uint8_t>(size))));
        }
        EXPECT_TRUE(is_mb02 ? test::sound_mb02_file(image) : test::sound_d80_file(image));
        // The extractors write what LOAD "" CODE, a program and a headerless loader expect.
        Images fresh(Bytes{});
        const std::string target = fresh.image(is_mb02);
        const std::string host = fresh.dir.file("data");
        write_bytes(host, pattern_bytes(700, 9));
        const std::vector<std::vector<std::string>> puts = {
            {"--code", "0x6000", "-n", "code"},
            {"--program", "10", "--name", "prog"},
            {"--headerless", "0x5A", "-n", "block"},
        };
        for (std::vector<std::string> args : puts) {
            args.insert(args.begin(), {"put", target});
            if (is_mb02) {
                args.push_back("3");
            }
            args.push_back(host);
            EXPECT_EQ(reeldisk(args).exit_code, 0);
        }
        EXPECT_EQ(extracted(fresh, is_mb02),
                  concat({tap_file(3, "code", pattern_bytes(700, 9), 0x6000, 32768),
                          tap_file(0, "prog", pattern_bytes(700, 9), 10, 700),
                          tap_block(0x5A, pattern_bytes(700, 9))}));
    }
}

TEST(ReeldiskPut, RefusalsLeaveTheImageAsItWas) {
    Images images;
    const std::string host = images.dir.file("twice.bin");
    write_bytes(host, {1, 2, 3});
    const std::string big = images.dir.file("big.bin");
    write_bytes(big, pattern_bytes(65536));
    const Bytes mbd = read_bytes(images.mbd);
    const Bytes d80 = read_bytes(images.d80);
    const std::string at_mbd = "reeldisk: " + images.mbd + ": ";
    const std::vector<std::tuple<std::vector<std::string>, int, std::string>> cases = {
        {{"put", images.mbd, "3", host},
         1,
         at_mbd + "a file called 'twice' is there more than once; rm the one to replace\n"},
        {{"put", "-f", images.d80, host},
         1,
         "reeldisk: " + images.d80 +
             ": a file called 'twice' is there more than once; rm the one to replace\n"},
        {{"put", "-n", "loader", images.d80, host},
         1,
         "reeldisk: " + images.d80 +
             ": a file called 'loader' is there already; -f replaces it, --name gives another "
             "name\n"},
        {{"put", images.mbd, "3", big},
         1,
         "reeldisk: " + big + ": longer than the 65535 bytes a file of the disk can hold\n"},
        {{"put", images.mbd, "3", images.dir.file("none")},
         2,
         "reeldisk: " + images.dir.file("none") + ": No such file or directory\n"},
        {{"put", "-n", "", images.mbd, "3", host},
         1,
         "reeldisk: --name '' is no name of 1 to 10 characters\n" + kTry},
    };
    for (const auto& [args, code, err] : cases) {
        const RunResult run = reeldisk(args);
        EXPECT_EQ(run.exit_code, code) << err;
        // The system's reason for a file it cannot give is in its own words.
        const std::size_t compared = code == 2 ? err.rfind(": ") + 2 : err.size();
        EXPECT_EQ(run.err.substr(0, compared), err.substr(0, compared));
        EXPECT_EQ(run.out, "");
    }
    EXPECT_EQ(read_bytes(images.mbd), mbd);
    EXPECT_EQ(read_bytes(images.d80), d80);
    // -f puts the new bytes in the old file's place.
    for (const bool is_mb02 : {true, false}) {
        const std::string image = images.image(is_mb02);
        std::vector<std::string> args = {"put", "-f", "-n", "loader", image, host};
        if (is_mb02) {
            args.insert(args.end() - 1, "3");
        }
        const RunResult replaced = reeldisk(args);
        EXPECT_EQ(replaced.exit_code, 0) << replaced.err;
        EXPECT_EQ(replaced.out,
                  std::string(is_mb02 ? "3/" : "") + "loader\tBytes\t3\tstart 32768\n");
        EXPECT_EQ(reeldisk({"get", image, is_mb02 ? "3/loader" : "loader", "-"}).out, "\1\2\3");
        EXPECT_TRUE(is_mb02 ? test::sound_mb02_file(image) : test::sound_d80_file(image));
    }
}

TEST(ReeldiskPut, StandardInputNeedsAName) {
    Images images(Bytes{});
    const RunResult unnamed = reeldisk({"put", images.d80, "-"}, std::string("abc"));
    EXPECT_EQ(unnamed.exit_code, 1);
    EXPECT_EQ(unnamed.err, "reeldisk: '-' gives no name; give one with --name\n" + kTry);
    const RunResult named = reeldisk(
        {"put", "-q", "--headerless", "7", "-n", "piped", images.d80, "-"}, std::string("abc"));
    EXPECT_EQ(named.exit_code, 0) << named.err;
    EXPECT_EQ(named.out, "");
    EXPECT_EQ(reeldisk({"ls", images.d80}).out, "piped\tHeaderless\t3\tflag 0x07\n");
    EXPECT_EQ(extracted(images, false), tap_block(0x07, {'a', 'b', 'c'}));
}

std::string numbered(const char* name, std::size_t number) {
    std::string out = name;
    out += std::to_string(number);
    return out;
}

TEST(ReeldiskPut, AFullDiskOrDirectoryStopsWithNothingWritten) {
    Images images(Bytes{});
    const std::string host = images.dir.file("f");
    write_bytes(host, pattern_bytes(65535));
    // A D80 disk holds 1426 data sectors: eleven files of 128 sectors fill it but for 18.
    std::size_t stored = 0;
    for (;; ++stored) {
        const RunResult run = reeldisk({"put", "-n", numbered("f", stored), images.d80, host});
        if (run.exit_code != 0) {
            EXPECT_EQ(run.exit_code, 5);
            EXPECT_EQ(run.err, "reeldisk: " + images.d80 + ": Disk full!!!\n");
            break;
        }
    }
    EXPECT_EQ(stored, 11u);
    EXPECT_TRUE(test::sound_d80_file(images.d80));
    // 128 slots: small files fill the directory first.
    Images slots(Bytes{});
    write_bytes(host, {7});
    for (std::size_t i = 0; i < 128; ++i) {
        ASSERT_EQ(reeldisk({"put", "-q", "-n", numbered("f", i), slots.d80, host}).exit_code, 0);
    }
    const Bytes full = read_bytes(slots.d80);
    const RunResult run = reeldisk({"put", "-n", "last", slots.d80, host});
    EXPECT_EQ(run.exit_code, 5);
    EXPECT_EQ(run.err, "reeldisk: " + slots.d80 + ": Directory full!!!\n");
    EXPECT_EQ(read_bytes(slots.d80), full);
}

TEST(ReeldiskRemove, TheTapeWithoutTheFileComesBack) {
    const Bytes loader = tap_file(0, "loader", pattern_bytes(300, 1), 10, 300);
    const Bytes screen = tap_file(3, "screen", pattern_bytes(6912, 2), 16384, 32768);
    const Bytes custom =
        concat({tap_block(0x00, pattern_bytes(32, 3)), tap_block(0x5A, pattern_bytes(4000, 4))});
    const Bytes code = tap_file(3, "code", pattern_bytes(2000, 5), 32768, 32768);
    for (const bool is_mb02 : {true, false}) {
        Images images(concat({loader, screen, custom, code}));
        const std::string image = images.image(is_mb02);
        const std::string dir = is_mb02 ? "3/" : "";
        const RunResult run = reeldisk({"rm", image, dir + "screen", dir + "#3"});
        EXPECT_EQ(run.exit_code, 0) << run.err;
        EXPECT_EQ(run.out, "removed " + dir + "screen\nremoved " + dir + "#3\n");
        EXPECT_TRUE(is_mb02 ? test::sound_mb02_file(image) : test::sound_d80_file(image));
        // The custom loader's flag-0 block was a file of its own; its data block stays.
        const Bytes custom_data = tap_block(0x5A, pattern_bytes(4000, 4));
        const Bytes flag0 = tap_block(0x00, pattern_bytes(32, 3));
        EXPECT_EQ(extracted(images, is_mb02),
                  is_mb02 ? concat({loader, custom_data, code}) : concat({loader, flag0, code}));
        // Freed sectors hold nothing of the files that were there.
        const Bytes bytes = read_bytes(image);
        const Bytes gone = pattern_bytes(6912, 2);
        EXPECT_EQ(std::search(bytes.begin(), bytes.end(), gone.begin(), gone.begin() + 512),
                  bytes.end());
    }
}

TEST(ReeldiskRemove, AWrongNameChangesNothing) {
    Images images;
    const Bytes before = read_bytes(images.mbd);
    const RunResult run = reeldisk({"rm", images.mbd, "3/loader", "3/nothing"});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.err, "reeldisk: " + images.mbd + ": no file '3/nothing'\n");
    EXPECT_EQ(read_bytes(images.mbd), before);
}

TEST(ReeldiskRename, TheNewNameIsListedAndKept) {
    for (const bool is_mb02 : {true, false}) {
        Images images;
        const std::string image = images.image(is_mb02);
        const std::string dir = is_mb02 ? "3/" : "";
        const RunResult run = reeldisk({"mv", image, dir + "loader", "BOOT"});
        EXPECT_EQ(run.exit_code, 0) << run.err;
        EXPECT_EQ(run.out, dir + "loader -> " + dir + "BOOT\n");
        const RunResult listed = reeldisk({"ls", image});
        EXPECT_NE(listed.out.find(dir + "BOOT\tProgram\t300\tline 10, program 300\n"),
                  std::string::npos)
            << listed.out;
        // One of two files of a name takes another, and the other is named by its own again.
        EXPECT_EQ(reeldisk({"mv", image, dir + (is_mb02 ? "#6" : "#5"), "thrice"}).exit_code, 0);
        EXPECT_EQ(reeldisk({"get", image, dir + "twice", "-"}).out, text(pattern_bytes(10, 5)));
        EXPECT_EQ(reeldisk({"get", image, dir + "thrice", "-"}).out, text(pattern_bytes(20, 6)));
        const RunResult taken = reeldisk({"mv", image, dir + "BOOT", "screen   "});
        EXPECT_EQ(taken.exit_code, 1);
        EXPECT_EQ(taken.err, "reeldisk: " + image + ": a file called 'screen' is there already\n");
        EXPECT_TRUE(is_mb02 ? test::sound_mb02_file(image) : test::sound_d80_file(image));
    }
    Images images;
    EXPECT_EQ(reeldisk({"mv", images.mbd, "3/loader", "4/loader"}).err,
              "reeldisk: mv renames a file within its directory\n" + kTry);
    EXPECT_EQ(reeldisk({"mv", images.mbd, "3/loader", "3/start"}).exit_code, 0);
    EXPECT_EQ(reeldisk({"get", images.mbd, "3/start", "-"}).exit_code, 0);
}

TEST(ReeldiskDirectories, MadeFilledEmptiedAndRemoved) {
    Images images;
    const RunResult made = reeldisk({"mkdir", images.mbd, "200", "new one"});
    EXPECT_EQ(made.exit_code, 0) << made.err;
    EXPECT_EQ(made.out, "200/\tDirectory\t0\tnew one\n");
    const std::string host = images.dir.file("x.bin");
    write_bytes(host, pattern_bytes(3000));
    EXPECT_EQ(reeldisk({"put", images.mbd, "200", host}).exit_code, 0);
    EXPECT_EQ(reeldisk({"ls", images.mbd, "200"}).out,
              "200/\tDirectory\t1\tnew one\n200/x\tBytes\t3000\tstart 32768\n");
    const std::vector<std::tuple<std::vector<std::string>, std::string>> refused = {
        {{"mkdir", images.mbd, "3"}, "directory 3 exists\n"},
        {{"rmdir", images.mbd, "200"}, "directory 200 is not empty: it holds 1 file\n"},
        {{"rmdir", images.mbd, "7"}, "no directory 7\n"},
    };
    for (const auto& [args, err] : refused) {
        const RunResult run = reeldisk(args);
        EXPECT_EQ(run.exit_code, 1);
        EXPECT_EQ(run.err, "reeldisk: " + images.mbd + ": " + err);
    }
    EXPECT_EQ(reeldisk({"rm", images.mbd, "200/x"}).exit_code, 0);
    const RunResult removed = reeldisk({"rmdir", images.mbd, "200/"});
    EXPECT_EQ(removed.exit_code, 0) << removed.err;
    EXPECT_EQ(removed.out, "removed 200/\n");
    EXPECT_TRUE(test::sound_mb02_file(images.mbd));
    EXPECT_EQ(reeldisk({"ls", images.mbd}).out.find("200/"), std::string::npos);
}

TEST(ReeldiskLabel, ShownAndSet) {
    Images images;
    for (const bool is_mb02 : {true, false}) {
        const std::string image = images.image(is_mb02);
        EXPECT_EQ(reeldisk({"label", image, "Games \\x7F"}).exit_code, 0);
        EXPECT_EQ(reeldisk({"label", image}).out, "Games ©\n");
        EXPECT_TRUE(is_mb02 ? test::sound_mb02_file(image) : test::sound_d80_file(image));
        EXPECT_NE(run_program("reelinfo", {image}).out.find("Disk \"Games ©\""), std::string::npos);
    }
}

TEST(ReeldiskChanges, ADamagedImageIsRefusedSayingWhatIsWrong) {
    Images images;
    Bytes mbd = read_bytes(images.mbd);
    mbd[2 * 1024 + 1] ^= 0xFF; // the FAT checksum
    mbd[6 * 1024 + 1] ^= 0xFF;
    write_bytes(images.mbd, mbd);
    Bytes d80 = read_bytes(images.d80);
    d80[512 + 511] = 0x00; // the half byte of table sector 1 that no value owns
    write_bytes(images.d80, d80);
    const std::string host = images.dir.file("h");
    write_bytes(host, {1});
    for (const bool is_mb02 : {true, false}) {
        const std::string image = images.image(is_mb02);
        const std::string dir = is_mb02 ? "3/" : "";
        const std::vector<std::vector<std::string>> changes = {{"put", image, host},
                                                               {"rm", image, dir + "loader"},
                                                               {"mv", image, dir + "loader", "x"},
                                                               {"label", image, "x"}};
        for (const auto& args : changes) {
            const RunResult run = reeldisk(args);
            EXPECT_EQ(run.exit_code, 3) << args[0];
            EXPECT_EQ(run.err.rfind("reeldisk: " + image + ": damaged " +
                                        (is_mb02 ? "MB-02" : "D80") + " image, left as it is:\n",
                                    0),
                      0u)
                << run.err;
            EXPECT_NE(run.err.find(is_mb02 ? "checksum" : "spare half byte"), std::string::npos)
                << run.err;
        }
        EXPECT_EQ(read_bytes(image), is_mb02 ? mbd : d80);
        // Reading goes on as before.
        EXPECT_EQ(reeldisk({"get", image, dir + "loader", "-"}).out, text(pattern_bytes(300, 1)));
    }
    // A cut image is damaged for a change, and says so as reelinfo does.
    const Bytes cut(mbd.begin(), mbd.begin() + 20480);
    write_bytes(images.mbd, cut);
    const RunResult cut_run = reeldisk({"label", images.mbd, "x"});
    EXPECT_EQ(cut_run.exit_code, 3);
    EXPECT_EQ(
        cut_run.err.rfind("reeldisk: " + images.mbd + ": damaged MB-02 image, left as it is:\n", 0),
        0u)
        << cut_run.err;
    EXPECT_EQ(read_bytes(images.mbd), cut);
    EXPECT_EQ(reeldisk({"ls", images.mbd}).err,
              "reeldisk: " + images.mbd + ": damaged MB-02 image; reelinfo says what is wrong\n");
    write_bytes(images.mbd, Bytes(2000, 0x41));
    const RunResult none = reeldisk({"ls", images.mbd});
    EXPECT_EQ(none.exit_code, 3);
    EXPECT_EQ(none.err, "reeldisk: " + images.mbd + ": not an MB-02 or D80 image\n");
}

TEST(ReeldiskChanges, AnEntryOfAKindTheSuiteCannotInterpretIsListedAndKept) {
    Images images;
    Bytes mbd = read_bytes(images.mbd);
    // Entry 9 of directory 3 (sector 11), of a kind no program of the suite writes.
    const std::size_t at = 11 * 1024 + 9 * 32;
    mbd[at] = 0xB1;
    mbd[at + 6] = 'o';
    mbd[at + 7] = 'd';
    mbd[at + 8] = 'd';
    write_bytes(images.mbd, mbd);
    EXPECT_NE(reeldisk({"ls", images.mbd}).out.find("3/odd\tKind 0xB1\t0\t\n"), std::string::npos);
    const std::vector<std::pair<std::vector<std::string>, std::string>> refused = {
        {{"get", images.mbd, "3/odd", "-"}, "read"},
        {{"rm", images.mbd, "3/odd"}, "delete"},
        {{"mv", images.mbd, "3/odd", "even"}, "rename"},
    };
    for (const auto& [args, verb] : refused) {
        const RunResult run = reeldisk(args);
        EXPECT_EQ(run.exit_code, 3) << verb;
        EXPECT_EQ(run.err, "reeldisk: " + images.mbd +
                               ": '3/odd' is an entry of a kind reeldisk cannot " + verb + "\n");
    }
    const std::string host = images.dir.file("new.bin");
    write_bytes(host, pattern_bytes(100));
    EXPECT_EQ(reeldisk({"put", images.mbd, "3", host}).exit_code, 0);
    const Bytes after = read_bytes(images.mbd);
    EXPECT_TRUE(std::equal(after.begin() + at, after.begin() + at + 32, mbd.begin() + at));
}

TEST(ReeldiskNew, EachFormatAndGeometryGivesASoundBlankImageTheWritersChange) {
    struct Case {
        std::vector<std::string> options;
        std::string name;
        std::string made; // after "made PATH: "
        std::size_t size;
        std::string disk; // reelinfo's line of the disk
    };
    const std::vector<Case> cases = {
        {{},
         "blank.mbd",
         "an MB-02 image of 82 x 11 x 2 = 1804 sectors, 1836032 bytes free",
         1804 * 1024,
         "Disk \"blank\": 82 x 11 x 2 = 1804 sectors, the image holds 1804\n"},
        {{"--geometry", "127x8x2"},
         "vault.MBD",
         "an MB-02 image of 127 x 8 x 2 = 2032 sectors, 2085888 bytes free",
         2048 * 1024,
         "Disk \"vault\": 127 x 8 x 2 = 2032 sectors, the image holds 2048\n"},
        {{"--format", "mb02", "--geometry", "40x5x2", "--name", "Small one"},
         "small.img",
         "an MB-02 image of 40 x 5 x 2 = 400 sectors, 404480 bytes free",
         400 * 1024,
         "Disk \"Small one\": 40 x 5 x 2 = 400 sectors, the image holds 400\n"},
        {{},
         "blank.d80",
         "a D80 image of 80 x 9 x 2 = 1440 sectors, 730112 bytes free",
         1440 * 512,
         "Disk \"blank\": 80 x 9 x 2 = 1440 sectors, the image holds 1440; 1426 sectors free\n"},
        {{"--geometry", "40x9x1"},
         "d40.d80",
         "a D80 image of 40 x 9 x 1 = 360 sectors, 177152 bytes free",
         360 * 512,
         "Disk \"d40\": 40 x 9 x 1 = 360 sectors, the image holds 360; 346 sectors free\n"},
        {{"--geometry", "40x9x2"},
         "d40s2.d80",
         "a D80 image of 40 x 9 x 2 = 720 sectors, 361472 bytes free",
         720 * 512,
         "Disk \"d40s2\": 40 x 9 x 2 = 720 sectors, the image holds 720; 706 sectors free\n"},
        {{"--format", "d80", "--geometry", "94x9x2", "-n", "MDOS3"},
         "big.img",
         "a D80 image of 94 x 9 x 2 = 1692 sectors, 859136 bytes free",
         1692 * 512,
         "Disk \"MDOS3\": 94 x 9 x 2 = 1692 sectors, the image holds 1692; 1678 sectors free\n"},
    };
    TempDir dir;
    const std::string host = dir.file("f.bin");
    write_bytes(host, pattern_bytes(3000));
    for (const Case& c : cases) {
        const std::string path = dir.file(c.name);
        std::vector<std::string> args = {"new"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(path);
        const RunResult made = reeldisk(args);
        EXPECT_EQ(made.exit_code, 0) << made.err;
        EXPECT_EQ(made.err, "");
        EXPECT_EQ(made.out, "made " + path + ": " + c.made + "\n");
        const Bytes image = read_bytes(path);
        EXPECT_EQ(image.size(), c.size) << c.name;
        const RunResult info = run_program("reelinfo", {path});
        EXPECT_EQ(info.exit_code, 0) << info.out;
        EXPECT_NE(info.out.find(" image, " + std::to_string(c.size) + " bytes, no problems"),
                  std::string::npos)
            << info.out;
        EXPECT_NE(info.out.find(c.disk), std::string::npos) << info.out;

        // Every writer works on it, and every reader reads what they wrote.
        const bool is_mb02 = image[0] == 0x18;
        const std::string file = is_mb02 ? "1/f" : "f";
        if (is_mb02) {
            EXPECT_EQ(reeldisk({"-q", "mkdir", path, "1"}).exit_code, 0);
        }
        std::vector<std::string> put = {"-q", "put", path};
        if (is_mb02) {
            put.push_back("1");
        }
        put.push_back(host);
        EXPECT_EQ(reeldisk(put).exit_code, 0);
        EXPECT_EQ(reeldisk({"mv", path, file, "g"}).exit_code, 0);
        EXPECT_EQ(reeldisk({"label", path, "again"}).exit_code, 0);
        const std::string renamed = is_mb02 ? "1/g" : "g";
        EXPECT_EQ(reeldisk({"get", path, renamed, "-"}).out, text(pattern_bytes(3000)));
        EXPECT_TRUE(is_mb02 ? test::sound_mb02_file(path) : test::sound_d80_file(path));
        EXPECT_EQ(run_program("reelinfo", {path}).exit_code, 0);
        const std::string tape = dir.file("out.tap");
        std::remove(tape.c_str());
        const RunResult extracted =
            is_mb02 ? run_program("unvault", {path, "1", tape})
                    : run_program("unreel", {"-q", path, tape}, std::string("\n"));
        EXPECT_EQ(extracted.exit_code, 0) << extracted.out << extracted.err;
        EXPECT_EQ(read_bytes(tape), tap_file(3, "g", pattern_bytes(3000), 32768, 32768));
        EXPECT_EQ(reeldisk({"rm", path, renamed}).exit_code, 0);
        EXPECT_TRUE(is_mb02 ? test::sound_mb02_file(path) : test::sound_d80_file(path));
    }
    // A D40's disk says so: 40 tracks (byte 178) made by a 40-track drive (bit 3 of byte 177, and
    // the drive's own bytes 181-183), on one side (bit 4 clear).
    const Bytes d40 = read_bytes(dir.file("d40.d80"));
    EXPECT_EQ(Bytes(d40.begin() + 177, d40.begin() + 184), (Bytes{0x08, 40, 9, 0x00, 0x08, 40, 9}));
    const Bytes d40s2 = read_bytes(dir.file("d40s2.d80"));
    EXPECT_EQ(Bytes(d40s2.begin() + 177, d40s2.begin() + 184),
              (Bytes{0x18, 40, 9, 0x00, 0x18, 40, 9}));
    // reelcopy's own disk keeps the bytes reelcopy writes.
    const Bytes d80 = read_bytes(dir.file("blank.d80"));
    EXPECT_EQ(Bytes(d80.begin() + 176, d80.begin() + 184),
              (Bytes{0x81, 0x18, 80, 9, 0x00, 0x18, 80, 9}));
}

TEST(ReeldiskNew, RefusalsMakeNoFile) {
    TempDir dir;
    const std::string d80 = dir.file("disk.d80");
    const std::string mbd = dir.file("disk.mbd");
    const std::string img = dir.file("disk.img");
    const std::string unnamed = "'" + img + "' names no disk image format by its ending";
    const std::vector<std::pair<std::vector<std::string>, std::string>> usage = {
        {{"new", "--geometry", "40x10x2", d80},
         "--geometry '40x10x2': D80 disks have 9 sectors a track"},
        {{"new", "--geometry", "95x9x2", d80},
         "--geometry '95x9x2': D80 disks have 2 to 94 tracks"},
        {{"new", "--geometry", "1x9x1", d80}, "--geometry '1x9x1': D80 disks have 2 to 94 tracks"},
        {{"new", "--geometry", "80x9x3", d80}, "--geometry '80x9x3': D80 disks have 1 or 2 sides"},
        {{"new", "--geometry", "2x2x1", mbd},
         "--geometry '2x2x1': MB-02 disks have 5 to 16384 sectors"},
        {{"new", "--geometry", "4294967295x4294967295x2", mbd},
         "--geometry '4294967295x4294967295x2': MB-02 disks have 5 to 16384 sectors"},
        {{"new", "--geometry", "257x32x2", mbd},
         "--geometry '257x32x2': MB-02 disks have 5 to 16384 sectors"},
        {{"new", "--geometry", "80x9", mbd}, "--geometry '80x9' is not TRACKSxSECTORSxSIDES"},
        {{"new", "--geometry", "80x9x2x1", mbd},
         "--geometry '80x9x2x1' is not TRACKSxSECTORSxSIDES"},
        {{"new", "--geometry", "80x-9x2", mbd}, "--geometry '80x-9x2' is not TRACKSxSECTORSxSIDES"},
        {{"new", "--format", "trd", d80}, "--format 'trd' is no disk image format: mb02 or d80"},
        {{"new", "--format", "tap", d80}, "--format 'tap' is no disk image format: mb02 or d80"},
        {{"new", img}, unnamed + "; --format mb02 or d80 chooses one"},
        {{"new", "--name", "ELEVENCHARS", d80},
         "'ELEVENCHARS' is longer than the 10 bytes of a name"},
        {{"new", "--tap", d80}, "option '--tap' is not for new"},
        {{"new", d80, mbd}, "new: wrong number of arguments"},
    };
    for (const auto& [args, why] : usage) {
        const RunResult run = reeldisk(args);
        EXPECT_EQ(run.exit_code, 1) << why;
        EXPECT_EQ(run.out, "") << why;
        EXPECT_EQ(run.err, "reeldisk: " + why + "\n" + kTry) << why;
    }
    EXPECT_EQ(dir.entries(), std::vector<std::string>{});

    // An existing file is replaced only when forced, and then whole.
    write_bytes(d80, pattern_bytes(10));
    const RunResult kept = reeldisk({"new", d80});
    EXPECT_EQ(kept.exit_code, 6);
    EXPECT_EQ(kept.err, "reeldisk: " + d80 + ": File exists; -f replaces it\n");
    EXPECT_EQ(read_bytes(d80), pattern_bytes(10));
    const RunResult forced = reeldisk({"new", "-q", "-f", "--geometry", "40x9x2", d80});
    EXPECT_EQ(forced.exit_code, 0) << forced.err;
    EXPECT_EQ(forced.out, "");
    EXPECT_EQ(read_bytes(d80).size(), 720u * 512);
    EXPECT_TRUE(test::sound_d80_file(d80));
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"disk.d80"});
}

TEST(ReeldiskDirectories, MvRenamesADirectoryAndKeepsItsFiles) {
    Images images;
    const std::string before = reeldisk({"ls", images.mbd, "3"}).out;
    const RunResult renamed = reeldisk({"mv", images.mbd, "3/", "Games \\x7F"});
    EXPECT_EQ(renamed.exit_code, 0) << renamed.err;
    EXPECT_EQ(renamed.out, "3/ -> Games ©\n");
    const std::string after = reeldisk({"ls", images.mbd, "3"}).out;
    EXPECT_EQ(after.substr(0, after.find('\n')), "3/\tDirectory\t8\tGames ©");
    EXPECT_EQ(after.substr(after.find('\n')), before.substr(before.find('\n')));
    EXPECT_TRUE(test::sound_mb02_file(images.mbd));
    EXPECT_EQ(reeldisk({"get", images.mbd, "3/screen", "-"}).out, text(pattern_bytes(6912, 2)));

    const Bytes untouched = read_bytes(images.mbd);
    const std::vector<std::tuple<std::vector<std::string>, int, std::string>> refused = {
        {{"mv", images.d80, "3/", "x"}, 1, "reeldisk: a D80 image has no directories\n" + kTry},
        {{"mv", images.mbd, "7/", "x"}, 1, "reeldisk: " + images.mbd + ": no directory 7\n"},
        {{"mv", images.mbd, "3/", "ELEVENCHARS"},
         1,
         "reeldisk: 'ELEVENCHARS' is longer than the 10 bytes of a name\n" + kTry},
    };
    for (const auto& [args, code, err] : refused) {
        const RunResult run = reeldisk(args);
        EXPECT_EQ(run.exit_code, code) << err;
        EXPECT_EQ(run.err, err);
    }
    EXPECT_EQ(read_bytes(images.mbd), untouched);
}

} // namespace
} // namespace reel

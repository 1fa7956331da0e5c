// The programs in pipelines and scripts: a tape on standard output or from standard input,
// quiet runs, a forgotten argument taken for a tape, and bytes from tapes and paths that would
// drive a terminal.

#include "programs/reelkit/reelkit.hpp"
#include "programs/unreel/unreel.hpp"
#include "programs/unvault/unvault.hpp"
#include "testing/memory_file_system.hpp"
#include "tests/support/support.hpp"
#include "tests/support/tape_build.hpp"
#include "tests/support/tzx_build.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <sstream>

namespace reel {
namespace {

using test::Bytes;
using test::concat;
using test::pattern_bytes;
using test::read_bytes;
using test::run_in_shell;
using test::run_program;
using test::tap_block;
using test::tap_file;
using test::TempDir;
using test::write_bytes;

std::string text(const Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// A tape as real ones come: a BASIC loader, a custom loader's own 34-byte flag-0 "header" and
// the long block it loads (flag 0x5A), a headerless screen of odd length, then a CODE file.
Bytes real_shaped_tape() {
    return concat({tap_file(0, "loader", pattern_bytes(123), 10, 123),
                   tap_block(0x00, pattern_bytes(32, 1)), tap_block(0x5A, pattern_bytes(9001, 2)),
                   tap_block(0xFF, pattern_bytes(6917, 3)),
                   tap_file(3, "code", pattern_bytes(1500, 4), 32768, 32768)});
}

// A directory holding that tape, a D80 image and an MB-02 image made from it.
struct Media {
    TempDir dir;
    Media() {
        write_bytes(dir.file("game.tap"), real_shaped_tape());
        EXPECT_EQ(run_program("reelcopy", {dir.file("game.tap"), dir.file("games.d80")}).exit_code,
                  0);
        EXPECT_EQ(
            run_program("reelkit", {dir.file("game.tap"), "3", dir.file("games.mbd")}).exit_code,
            0);
    }
    std::string file(const std::string& name) const { return dir.file(name); }
};

struct Extractor {
    std::string program;
    std::vector<std::string> image_args; // the image, and a directory number where there is one
};

std::vector<Extractor> extractors(const Media& media) {
    return {{"unreel", {media.file("games.d80")}}, {"unvault", {media.file("games.mbd"), "3"}}};
}

std::vector<std::string> with(std::vector<std::string> args, const std::string& last) {
    args.push_back(last);
    return args;
}

TEST(TapeOnStandardOutput, HoldsExactlyTheTapeAFileWouldHold) {
    const Media media;
    for (const Extractor& e : extractors(media)) {
        SCOPED_TRACE(e.program);
        const auto to_file = run_program(e.program, with(e.image_args, media.file("out.tap")));
        ASSERT_EQ(to_file.exit_code, 0);
        const Bytes tape = read_bytes(media.file("out.tap"));
        ASSERT_GT(tape.size(), 8000u);
        // The lines the file run printed all go to standard error instead.
        for (const std::string& name : {std::string("-"), std::string("/dev/stdout")}) {
            if (name != "-" && test::programs_are_windows()) {
                continue; // a Unix device node
            }
            SCOPED_TRACE(name);
            const auto piped = run_program(e.program, with(e.image_args, name));
            EXPECT_EQ(piped.exit_code, 0);
            EXPECT_EQ(piped.out, text(tape));
            EXPECT_EQ(piped.err, to_file.out);
        }
        std::vector<std::string> args = e.image_args;
        args.push_back("-");
        const auto through_cat =
            run_in_shell("\"$@\" 2>/dev/null | cat > piped.tap", media.dir.path(), e.program, args);
        EXPECT_EQ(through_cat.exit_code, 0);
        EXPECT_EQ(read_bytes(media.file("piped.tap")), tape);
        std::remove(media.file("out.tap").c_str());
    }
}

TEST(TapeOnStandardOutput, AFileThatIsStandardOutputGetsOnlyTheTape) {
    REEL_SKIP_ON_WINDOWS("Wine does not give a redirected standard output the file's identity");
    const Media media;
    for (const Extractor& e : extractors(media)) {
        SCOPED_TRACE(e.program);
        ASSERT_EQ(run_program(e.program, with(e.image_args, media.file("want.tap"))).exit_code, 0);
        const Bytes tape = read_bytes(media.file("want.tap"));
        // Redirected to the tape itself: new, then appended to as a tape file is.
        const auto fresh = run_in_shell("\"$@\" > same.tap", media.dir.path(), e.program,
                                        with(e.image_args, "same.tap"));
        EXPECT_EQ(fresh.exit_code, 0);
        EXPECT_NE(fresh.err.find("Finished successfull.\n"), std::string::npos);
        EXPECT_EQ(read_bytes(media.file("same.tap")), tape);
        const auto appended = run_in_shell("\"$@\" >> same.tap", media.dir.path(), e.program,
                                           with(e.image_args, "same.tap"));
        EXPECT_EQ(appended.exit_code, 0);
        EXPECT_EQ(read_bytes(media.file("same.tap")), concat({tape, tape}));
        std::remove(media.file("want.tap").c_str());
        std::remove(media.file("same.tap").c_str());
    }
}

TEST(TapeOnStandardOutput, AFailureIsToldOnStandardErrorAndLeavesNoLineInTheTape) {
    const Media media;
    const auto missing = run_program("unreel", {media.file("nosuch.d80"), "-"});
    EXPECT_EQ(missing.exit_code, 2);
    EXPECT_EQ(missing.out, "");
    EXPECT_TRUE(test::matches_reasons(
        missing.err, "UNREEL 1.3 stable\n\nCan't open input D80 image file '" +
                         media.file("nosuch.d80") + "'!\n" +
                         test::reason_line("unreel", media.file("nosuch.d80"), ENOENT) + "\n"))
        << missing.err;
    const auto no_directory = run_program("unvault", {media.file("games.mbd"), "9", "-"});
    EXPECT_EQ(no_directory.exit_code, 3);
    EXPECT_EQ(no_directory.out, "");
    EXPECT_EQ(no_directory.err, "UNVAULT 1.0 stable\n\nDirectory 9 not found!\n\n");
}

TEST(TapeFromStandardInput, ConvertersStoreItAsTheSameTapeFromAFile) {
    const Media media;
    // A TZX with a turbo block, and a tape cut inside its last block: both need the whole file
    // before the walk.
    const Bytes tzx =
        concat({test::tzx::header(), test::tzx::standard(test::tap_header(3, "turbo", 700, 40000)),
                test::tzx::turbo(tap_block(0xFF, pattern_bytes(700, 5)))});
    Bytes cut = real_shaped_tape();
    cut.resize(cut.size() - 100);
    write_bytes(media.file("empty.tap"), {});
    ASSERT_EQ(run_program("reelcopy", {media.file("empty.tap"), media.file("base.d80")}).exit_code,
              0);
    for (const Bytes& tape : {tzx, cut}) {
        write_bytes(media.file("t.tzx"), tape);
        for (const std::string& image : {std::string("games.mbd"), std::string("base.d80")}) {
            SCOPED_TRACE(image);
            const bool d80 = image == "base.d80";
            write_bytes(media.file("a-" + image), read_bytes(media.file(image)));
            write_bytes(media.file("b-" + image), read_bytes(media.file(image)));
            const std::string program = d80 ? "reelcopy" : "reelkit";
            const auto args = [&](const std::string& tape_arg, const std::string& prefix) {
                return d80 ? std::vector<std::string>{tape_arg, media.file(prefix + image)}
                           : std::vector<std::string>{tape_arg, "3", media.file(prefix + image)};
            };
            const auto from_file = run_program(program, args(media.file("t.tzx"), "a-"));
            const auto from_pipe = run_program(program, args("-", "b-"), text(tape));
            EXPECT_EQ(from_file.exit_code, 0);
            EXPECT_EQ(from_pipe.exit_code, 0);
            EXPECT_EQ(from_pipe.out, from_file.out);
            EXPECT_EQ(read_bytes(media.file("b-" + image)), read_bytes(media.file("a-" + image)));
        }
    }
    const auto nothing = run_program("reelkit", {"-", "3", media.file("games.mbd")}, "");
    EXPECT_EQ(nothing.exit_code, 0) << nothing.out;
}

TEST(TapeFromStandardInput, ReelinfoListsIt) {
    const Media media;
    const auto from_file = run_program("reelinfo", {media.file("game.tap")});
    const auto from_pipe = run_program("reelinfo", {"-"}, text(real_shaped_tape()));
    EXPECT_EQ(from_pipe.exit_code, 0);
    // The same listing, under the name "-".
    std::string expected = from_file.out.substr(media.file("game.tap").size());
    expected.insert(expected.begin(), '-');
    EXPECT_EQ(from_pipe.out, expected);
}

struct QuietCase {
    std::string program;
    std::vector<std::string> args; // with -q somewhere; relative to the media directory
    int code;
    std::string err; // what is left to say, all on standard error
};

TEST(QuietRuns, SayNothingButWhatWentWrongAndExitAsBefore) {
    const Media media;
    const std::string d = media.dir.path() + "/";
    const std::string usage_kit =
        "Syntax: reelkit <tapfile.tap> <number of directory> <mbdfile.mbd>\n";
    const std::string try_kit = "Try 'reelkit --help' for more information.\n";
    const std::vector<QuietCase> cases = {
        {"reelkit", {"-q", d + "game.tap", "4", d + "games.mbd"}, 0, ""},
        {"reelkit", {d + "game.tap", "5", d + "games.mbd", "--quiet"}, 0, ""},
        {"reelkit",
         {"-q", d + "game.tap", "256", d + "games.mbd"},
         1,
         "Wrong number of directory!!!\nreelkit: invalid directory number '256': it must be 0 to "
         "255\n" +
             try_kit},
        {"reelkit", {"-q", d + "game.tap"}, 1, usage_kit + try_kit},
        {"reelkit",
         {"-q", d + "nosuch.tap", "3", d + "games.mbd"},
         2,
         "Can't open input file '" + d + "nosuch.tap'!\n" +
             test::reason_line("reelkit", d + "nosuch.tap", ENOENT)},
        {"reelvault",
         {"-q", d + "game.tap", "3", d + "games.mbd"},
         4,
         "Existing MB-02+ image in '" + d + "games.mbd' is not supported!\n"},
        {"reelcopy", {"-q", d + "game.tap", d + "new.d80"}, 0, ""},
        {"reelcopy",
         {"-q", d + "games.mbd", d + "x.d80"},
         3,
         ""}, // refused on stderr, checked below
        {"unreel", {"-q", d + "games.d80", d + "back.tap"}, 0, ""},
        {"unreel",
         {"-q", d + "nosuch.d80", d + "back.tap"},
         2,
         "Can't open input D80 image file '" + d + "nosuch.d80'!\n" +
             test::reason_line("unreel", d + "nosuch.d80", ENOENT)},
        {"unvault", {"-q", d + "games.mbd", "3", d + "back2.tap"}, 0, ""},
        {"unvault", {"-q", d + "games.mbd", "7", d + "back3.tap"}, 3, "Directory 7 not found!\n"},
        {"unvault",
         {"-q", d + "games.mbd", "x", d + "back3.tap"},
         1,
         "Wrong number of directory!!!\nunvault: invalid directory number 'x': it must be 0 to "
         "255\nTry 'unvault --help' for more information.\n"},
        {"rawpack", {"-q", "-o", d + "raw.mbd", d + "game.tap"}, 0, ""},
        {"rawpack",
         {"-q", "-nt", "x", d + "game.tap"},
         1,
         "Invalid no. of tracks!\nTry 'rawpack --help' for more information.\n"},
    };
    for (const QuietCase& c : cases) {
        SCOPED_TRACE(c.program + " " + c.args.front() + " " + c.args[1]);
        const auto result = run_program(c.program, c.args);
        EXPECT_EQ(result.exit_code, c.code);
        EXPECT_EQ(result.out, "");
        if (c.program == "reelcopy" && c.code == 3) {
            EXPECT_NE(result.err.find("not a tape"), std::string::npos) << result.err;
        } else {
            EXPECT_TRUE(test::matches_reasons(result.err, c.err)) << result.err;
        }
    }
    // What the quiet runs wrote is what loud ones write.
    ASSERT_EQ(run_program("unreel", {d + "games.d80", d + "loud.tap"}).exit_code, 0);
    EXPECT_EQ(read_bytes(d + "back.tap"), read_bytes(d + "loud.tap"));
    const auto listing = run_program("reelinfo", {d + "games.mbd"});
    EXPECT_NE(listing.out.find("Directory 5 \"/"), std::string::npos) << listing.out;
}

TEST(QuietRuns, ABrokenFileIsNamedWithItsError) {
    const Media media;
    // The first file's entry in directory 3 (sector 11, after the directory's own entry) made a
    // kind no tape carries: unvault skips it, which fails the run.
    Bytes image = read_bytes(media.file("games.mbd"));
    image[11 * 1024 + 32] = 0xC0;
    write_bytes(media.file("odd.mbd"), image);
    const auto loud = run_program("unvault", {media.file("odd.mbd"), "3", media.file("a.tap")});
    const auto quiet =
        run_program("unvault", {media.file("odd.mbd"), "3", media.file("b.tap"), "-q"});
    EXPECT_EQ(loud.exit_code, 5);
    EXPECT_EQ(quiet.exit_code, 5);
    EXPECT_EQ(quiet.out, "");
    EXPECT_EQ(quiet.err, "Processing >>> loader - SKIPED (entry kind 0xC0 is not a tape file)\n");
    EXPECT_NE(loud.out.find(quiet.err), std::string::npos);
    EXPECT_EQ(read_bytes(media.file("a.tap")), read_bytes(media.file("b.tap")));
}

TEST(ForgottenArguments, ANumberThatIsNoFileIsNoTape) {
    const Media media;
    for (const Extractor& e : extractors(media)) {
        SCOPED_TRACE(e.program);
        for (const std::string number : {"3", "0", "255", "007"}) {
            // unvault IMAGE 3 with the tape forgotten
            const auto result =
                run_in_shell("\"$@\"", media.dir.path(), e.program, {e.image_args.front(), number});
            EXPECT_EQ(result.exit_code, 1);
            EXPECT_EQ(result.err, e.program + ": '" + number +
                                      "' is a number and no file: probably a forgotten argument, "
                                      "not a tape; to write a tape called " +
                                      number + ", give it as './" + number + "'\n");
            EXPECT_FALSE(test::file_exists(media.file(number)));
        }
        // Named so, or not a directory number at all, it is a tape.
        for (const std::string name : {"./3", "256", "3.tap"}) {
            EXPECT_EQ(run_in_shell("\"$@\" >/dev/null", media.dir.path(), e.program,
                                   with(e.image_args, name))
                          .exit_code,
                      0)
                << name;
        }
        // An existing tape called 3 is appended to.
        const Bytes before = read_bytes(media.file("3"));
        EXPECT_EQ(
            run_in_shell("\"$@\"", media.dir.path(), e.program, with(e.image_args, "3")).exit_code,
            0);
        EXPECT_GT(read_bytes(media.file("3")).size(), before.size());
        for (const std::string name : {"3", "256", "3.tap"}) {
            std::remove(media.file(name).c_str());
        }
    }
}

// --- Control bytes ---

const std::string kNastyName = std::string("a\x1b[2J\a\rb") + '\0' + "c";

Bytes nasty_tape() {
    Bytes payload = test::tap_header_payload(3, "", 4, 32768, 0);
    std::copy(kNastyName.begin(), kNastyName.end(), payload.begin() + 1);
    return concat({tap_block(0x00, payload), tap_block(0xFF, {1, 2, 3, 4})});
}

TEST(ControlBytes, ConvertersKeepNamesRawForScriptsAndEscapeThemOnATerminal) {
    TempDir dir;
    write_bytes(dir.file("n.tap"), nasty_tape());
    const std::string raw_line =
        "Processing >>> HEADER: length=19 bytes, flag=0x0, name: " + kNastyName + "\n";
    const auto piped = run_program("reelkit", {dir.file("n.tap"), "1", dir.file("n.mbd")});
    EXPECT_NE(piped.out.find(raw_line), std::string::npos);

    MemoryFileSystem fs;
    fs.put("n.tap", nasty_tape());
    std::istringstream in;
    std::ostringstream out, err;
    const int code =
        run_reelkit({"reelkit", "n.tap", "1", "n.mbd"}, {in, out, err, true, false}, fs, 1);
    EXPECT_EQ(code, 0);
    EXPECT_NE(out.str().find("name: a\\x1B[2J\\x07\\x0Db\\x00c\n"), std::string::npos) << out.str();

    // The extractors' lines too: the tape comes back raw, the names on the terminal escaped.
    std::ostringstream tape, lines;
    const int unvault_code =
        run_unvault({"unvault", "n.mbd", "1", "-"}, {in, tape, lines, false, true}, fs);
    EXPECT_EQ(unvault_code, 0);
    EXPECT_NE(lines.str().find("Processing >>> a\\x1B[2J\\x07\\x0Db\\x00c - 4 bytes\n"),
              std::string::npos)
        << lines.str();
    EXPECT_EQ(tape.str(), text(nasty_tape()));
}

TEST(ControlBytes, ReelinfoShowsPathsAndFieldsWithoutThem) {
    REEL_SKIP_ON_WINDOWS("file names with control characters");
    TempDir dir;
    // A carriage return and a C1 CSI that would rewrite the summary line.
    const std::string name = "x\r\xc2\x9b"
                             "2Kgood.tap: TAP tape\x7f.tap";
    // A number array whose letter byte is DEL (0x60 | 0x1F).
    const Bytes array = test::tap_header(1, "arr", 5, 0x1F00, 0);
    write_bytes(dir.file(name), concat({array, tap_block(0xFF, {1, 0, 1, 1, 0})}));
    const auto result = run_program("reelinfo", {dir.file(name)});
    EXPECT_EQ(result.exit_code, 0);
    const std::string shown = dir.file("x\\x0D\\xC2\\x9B2Kgood.tap: TAP tape\\x7F.tap");
    EXPECT_EQ(result.out.substr(0, shown.size() + 2), shown + ": ");
    EXPECT_NE(result.out.find("variable ©\n"), std::string::npos) << result.out;
    for (const char c : result.out) {
        const auto byte = static_cast<unsigned char>(c);
        EXPECT_TRUE(byte >= 0x20 || byte == '\n') << int{byte};
        EXPECT_NE(byte, 0x7F);
    }
    const auto missing = run_program("reelinfo", {dir.file("gone\r.tap")});
    EXPECT_EQ(missing.err.find('\r'), std::string::npos);
}

} // namespace
} // namespace reel

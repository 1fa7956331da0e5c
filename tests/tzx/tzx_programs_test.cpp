// TZX tapes through the programs as a user runs them: the converters store a TZX exactly as
// the equivalent TAP, the extractors write TZX that other tools read, and tools nobody here
// wrote agree on both directions.

#include "tests/support/support.hpp"
#include "tests/support/tzx_build.hpp"

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>

namespace reel {
namespace {

using test::Bytes;
using test::concat;
using test::run_program;
using test::tap_block;
using test::tap_file;
using test::TempDir;
namespace tzx = test::tzx;

// Runs a shell command; the tools it names must be installed (scripts/deps.sh does that).
void shell(const std::string& command) {
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

void require_tool(const std::string& tool) {
    ASSERT_EQ(std::system(("command -v " + tool + " >/dev/null").c_str()), 0)
        << tool << " is missing: scripts/deps.sh installs it";
}

void write_text(const std::string& path, const std::string& text) {
    std::ofstream(path) << text;
}

// The converters and the image each writes, and the argument list before the image.
struct Converter {
    const char* program;
    const char* image;
    bool with_directory;
};
constexpr Converter kConverters[] = {
    {"reelkit", "disk.mbd", true},
    {"reelvault", "disk.mbd", true},
    {"reelcopy", "disk.d80", false},
};

test::RunResult convert(const Converter& converter, const std::string& tape,
                        const std::string& image, const std::vector<std::string>& options = {}) {
    std::vector<std::string> args = options;
    args.push_back(tape);
    if (converter.with_directory) {
        args.push_back("7");
    }
    args.push_back(image);
    return run_program(converter.program, args);
}

// Stores `tap` and the same tape as TZX in two copies of one image (so that both carry the same
// disk ID) and expects the same image, the same standard output, and these warnings.
void expect_same_as_tap(const TempDir& dir, const std::string& tap, const std::string& tzx_file,
                        const std::vector<std::string>& warnings = {}) {
    for (const Converter& converter : kConverters) {
        SCOPED_TRACE(converter.program);
        const std::string base = dir.file(std::string("base-") + converter.image);
        const std::string from_tap = dir.file(std::string("tap-") + converter.image);
        const std::string from_tzx = dir.file(std::string("tzx-") + converter.image);
        test::write_bytes(dir.file("empty.tap"), {});
        std::remove(base.c_str());
        ASSERT_EQ(convert(converter, dir.file("empty.tap"), base).exit_code, 0);
        test::write_bytes(from_tap, test::read_bytes(base));
        test::write_bytes(from_tzx, test::read_bytes(base));
        const auto tap_run = convert(converter, tap, from_tap);
        const auto tzx_run = convert(converter, tzx_file, from_tzx);
        EXPECT_EQ(tap_run.exit_code, 0) << tap_run.out;
        EXPECT_EQ(tzx_run.exit_code, 0) << tzx_run.out;
        EXPECT_EQ(tzx_run.out, tap_run.out);
        std::string expected_err;
        for (const std::string& warning : warnings) {
            expected_err +=
                std::string(converter.program) + ": warning: " + tzx_file + ": " + warning + "\n";
        }
        EXPECT_EQ(tzx_run.err, expected_err);
        EXPECT_NE(tzx_run.out.find("Processing"), std::string::npos);
        EXPECT_TRUE(test::read_bytes(from_tzx) == test::read_bytes(from_tap));
    }
}

// Tapes made by zmakebas and pasmo, turned into TZX by tapeconv.
TEST(TzxPrograms, TapesFromOtherToolsStoreTheSameAsTzx) {
    for (const char* tool : {"zmakebas", "pasmo", "tapeconv"}) {
        require_tool(tool);
    }
    TempDir dir;
    write_text(dir.file("prog.bas"), "10 CLS\n20 PRINT \"HI\"\n30 GO TO 20\n");
    write_text(dir.file("game.asm"), "org 32768\n"
                                     "start: ld hl,table\n"
                                     "       ret\n"
                                     "table: defs 3000,0x5A\n"
                                     "end start\n");
    shell("cd '" + dir.path() + "' && zmakebas -a 10 -n prog -o prog.tap prog.bas");
    shell("cd '" + dir.path() + "' && pasmo --tapbas game.asm game.tap");
    shell("cd '" + dir.path() + "' && cat prog.tap game.tap > all.tap");
    for (const char* name : {"prog", "game", "all"}) {
        SCOPED_TRACE(name);
        const std::string tap = dir.file(std::string(name) + ".tap");
        const std::string tzx_file = dir.file(std::string(name) + ".tzx");
        shell("tapeconv '" + tap + "' '" + tzx_file + "'");
        expect_same_as_tap(dir, tap, tzx_file);
    }
}

// Hand-built blocks of every kind between the data: the data blocks are stored, the rest is
// skipped, with a warning where something that might be data is left out.
TEST(TzxPrograms, SkippedBlocksWarnOnStandardErrorAndStoreNothing) {
    TempDir dir;
    const Bytes program = tap_file(0, "prog", test::pattern_bytes(40), 10, 40);
    const Bytes code = tap_file(3, "code", test::pattern_bytes(700, 1), 32768);
    const Bytes headerless = tap_block(0xFF, test::pattern_bytes(300, 2));
    test::write_bytes(dir.file("t.tap"), concat({program, code, headerless}));
    const Bytes code_body(code.begin() + 21 + 2, code.end());
    test::write_bytes(
        dir.file("t.tzx"),
        concat({tzx::header(), tzx::text("hand made"), tzx::group_start("all"),
                tzx::standard(Bytes(program.begin(), program.begin() + 21)),
                tzx::standard(Bytes(program.begin() + 21, program.end())), tzx::pure_tone(),
                tzx::pulses(2), tzx::turbo(Bytes(code.begin() + 2, code.begin() + 21)),
                tzx::direct_recording(10), tzx::pure_data(code_body), tzx::group_end(),
                tzx::turbo(code_body, 7), tzx::unknown(0x4C, 3), tzx::loop_start(2),
                tzx::standard(headerless), tzx::loop_end(), tzx::glue()}));
    expect_same_as_tap(
        dir, dir.file("t.tap"), dir.file("t.tzx"),
        {"TZX block 8 (ID 0x15, direct recording) at offset 146 skipped: its contents cannot "
         "become a TAP block byte for byte",
         "TZX block 11 (ID 0x11, turbo speed data) at offset 879 skipped: its last byte uses 7 "
         "of 8 bits",
         "TZX block 12 (ID 0x4C, unknown) at offset 1600 skipped: an ID this reader does not "
         "know"});
}

// What a conversion changes names the TZX block as reelinfo lists it: its own number and offset,
// such as a trailing standard block of length 1 that no TAP block can be.
TEST(TzxPrograms, WarningsNameTheTzxBlock) {
    TempDir dir;
    test::write_bytes(dir.file("t.tzx"), concat({tzx::header(), tzx::text("x"),
                                                 tzx::standard(test::tap_header(3, "a", 3)),
                                                 tzx::standard(Bytes{1, 0, 0xFF})}));
    for (const Converter& converter : kConverters) {
        SCOPED_TRACE(converter.program);
        const std::string image = dir.file(converter.image);
        std::remove(image.c_str());
        const std::string warning =
            std::string(converter.program) + ": warning: " + dir.file("t.tzx") + ": ";
        // Named, so that the new directory or disk is not named after a path.
        const auto run = convert(converter, dir.file("t.tzx"), image, {"-n", "x"});
        EXPECT_EQ(run.exit_code, 0);
        EXPECT_EQ(run.err, warning +
                               "block 2 is a header that no data block follows; no file is stored "
                               "for it\n" +
                               warning +
                               "block 3 at offset 37 has the length 1, too short for a flag and a "
                               "checksum; not stored\n");
    }
}

// A TZX frames every block, so a cut one is certain damage: refused before anything is stored,
// whether the image is new or already there.
TEST(TzxPrograms, ADamagedTzxIsRefusedBeforeAnyBlockAndWritesNothing) {
    TempDir dir;
    // Its earlier blocks would earn warnings: the refusal stands alone all the same.
    const Bytes whole = concat({tzx::header(), tzx::direct_recording(10),
                                tzx::standard(test::tap_header(3, "a", 3)),
                                tzx::standard(tap_block(0xFF, {1, 2, 3}))});
    test::write_bytes(dir.file("cut.tzx"), Bytes(whole.begin(), whole.end() - 1));
    test::write_bytes(dir.file("ok.tap"), tap_file(3, "a", {1, 2, 3}));
    for (const Converter& converter : kConverters) {
        SCOPED_TRACE(converter.program);
        const std::string image = dir.file(converter.image);
        std::remove(image.c_str());
        const std::string message = std::string(converter.program) + ": " + dir.file("cut.tzx") +
                                    ": TZX block 3 (ID 0x10, standard speed data) at offset 53 "
                                    "runs past the end of the file\n";
        auto run = convert(converter, dir.file("cut.tzx"), image);
        EXPECT_EQ(run.exit_code, 3);
        EXPECT_EQ(run.out.find("Processing"), std::string::npos) << run.out;
        EXPECT_EQ(run.err, message);
        EXPECT_FALSE(test::file_exists(image));

        ASSERT_EQ(convert(converter, dir.file("ok.tap"), image).exit_code, 0);
        const Bytes before = test::read_bytes(image);
        run = convert(converter, dir.file("cut.tzx"), image);
        EXPECT_EQ(run.exit_code, 3);
        EXPECT_EQ(run.err, message);
        EXPECT_TRUE(test::read_bytes(image) == before);
    }
}

// An archive-info block whose length word disagrees with its own text strings, in a file whose
// blocks chain to its end by the strings, as tzxlist reads it: the converters skip that block with
// a warning and store the data; reelinfo still calls it malformed. When not even the strings make
// the blocks chain, the file is damaged as before.
TEST(TzxPrograms, AnArchiveInfoOfAWrongLengthIsSkippedAndTheDataStored) {
    require_tool("tzxlist");
    using tzx::le;
    using tzx::text_field;
    const Bytes strings = concat({{2}, {0x00}, text_field("Game"), {0x02}, text_field("Author")});
    const auto info = [&](std::size_t length) {
        return tzx::block(0x32, {le(static_cast<std::uint32_t>(length), 2), strings});
    };
    TempDir dir;
    const Bytes tape = tap_file(3, "code", test::pattern_bytes(300), 32768);
    test::write_bytes(dir.file("t.tap"), tape);
    const Bytes blocks = concat({tzx::standard(Bytes(tape.begin(), tape.begin() + 21)),
                                 tzx::standard(Bytes(tape.begin() + 21, tape.end()))});
    struct Case {
        std::size_t length;
        const char* says;
    };
    for (const Case& c : {Case{strings.size() + 4, "its length word says 19 bytes"},
                          Case{strings.size() - 7, "its length word says 8 bytes"}}) {
        SCOPED_TRACE(c.length);
        test::write_bytes(dir.file("t.tzx"), concat({tzx::header(), info(c.length), blocks}));
        const std::string block = "TZX block 1 (ID 0x32, archive info) at offset 10";
        const std::string fault = std::string(c.says) +
                                  ", but its 2 text strings end after 15; the blocks after it are "
                                  "read from there";
        expect_same_as_tap(dir, dir.file("t.tap"), dir.file("t.tzx"),
                           {block + " skipped: it is malformed: " + fault});
        const auto info_run = run_program("reelinfo", {dir.file("t.tzx")});
        EXPECT_EQ(info_run.exit_code, 3);
        EXPECT_TRUE(info_run.out.ends_with("problem malformed_block: " + block +
                                           " is malformed: " + fault + "\n"))
            << info_run.out;
        const auto listed = test::run_command({"tzxlist", dir.file("t.tzx")});
        EXPECT_EQ(listed.exit_code, 0);
        EXPECT_NE(listed.out.find("Block #2"), std::string::npos) << listed.out;
    }
    // Cut short: neither reading ends inside the file.
    const Bytes whole = concat({tzx::header(), info(strings.size() + 4), blocks});
    test::write_bytes(dir.file("cut.tzx"), Bytes(whole.begin(), whole.end() - 1));
    for (const Converter& converter : kConverters) {
        SCOPED_TRACE(converter.program);
        const std::string image = dir.file(converter.image);
        std::remove(image.c_str());
        const auto run = convert(converter, dir.file("cut.tzx"), image);
        EXPECT_EQ(run.exit_code, 3);
        EXPECT_TRUE(run.err.ends_with("runs past the end of the file\n")) << run.err;
        EXPECT_FALSE(test::file_exists(image));
    }
}

// A loop end without its start changes no data byte: tzxlist reads the file, reelinfo notes the
// block and calls the file sound, and the converters store the data with their warning.
TEST(TzxPrograms, ALoneLoopEndIsANoteNotAProblem) {
    require_tool("tzxlist");
    TempDir dir;
    const Bytes tape = tap_file(3, "code", test::pattern_bytes(30), 32768);
    test::write_bytes(dir.file("t.tap"), tape);
    test::write_bytes(
        dir.file("t.tzx"),
        concat({tzx::header(), tzx::standard(Bytes(tape.begin(), tape.begin() + 21)),
                tzx::standard(Bytes(tape.begin() + 21, tape.end())), tzx::loop_end()}));
    EXPECT_EQ(test::run_command({"tzxlist", dir.file("t.tzx")}).exit_code, 0);
    const auto info_run = run_program("reelinfo", {dir.file("t.tzx")});
    EXPECT_EQ(info_run.exit_code, 0);
    EXPECT_TRUE(info_run.out.ends_with(
        "note malformed_control: TZX block 3 (ID 0x25, loop end) at offset 71 is malformed: it "
        "ends a loop that no loop start began; it changes no data byte\n"))
        << info_run.out;
    expect_same_as_tap(dir, dir.file("t.tap"), dir.file("t.tzx"),
                       {"TZX block 3 (ID 0x25, loop end) at offset 71 skipped: it is malformed: it "
                        "ends a loop that no loop start began"});
}

// The extractors and the image each reads, made from `tap` by its converter.
struct Extractor {
    const char* program;
    const char* converter;
    const char* image;
};
constexpr Extractor kExtractors[] = {
    {"unreel", "reelcopy", "disk.d80"},
    {"unvault", "reelkit", "disk.mbd"},
};

test::RunResult extract(const Extractor& extractor, const TempDir& dir, const std::string& tape) {
    return run_program(extractor.program, {dir.file(extractor.image), tape});
}

// A tape of every kind of file, stored by each converter, comes back as TZX 1.20 when the new
// tape's name says so; tzxlist reads it, and tapeconv turns it back into the TAP the extractor
// writes under another name. Appending to it again keeps it TZX.
TEST(TzxPrograms, ExtractorsWriteTzxThatOtherToolsRead) {
    for (const char* tool : {"tzxlist", "tapeconv"}) {
        require_tool(tool);
    }
    TempDir dir;
    const Bytes tap = concat({tap_file(0, "prog", test::pattern_bytes(40), 10, 40),
                              tap_file(3, "code", test::pattern_bytes(7000, 1), 32768),
                              tap_block(0x42, test::pattern_bytes(300, 2))});
    test::write_bytes(dir.file("in.tap"), tap);
    for (const Extractor& extractor : kExtractors) {
        SCOPED_TRACE(extractor.program);
        const std::vector<std::string> args =
            std::string(extractor.converter) == "reelcopy"
                ? std::vector<std::string>{dir.file("in.tap"), dir.file(extractor.image)}
                : std::vector<std::string>{dir.file("in.tap"), "1", dir.file(extractor.image)};
        ASSERT_EQ(run_program(extractor.converter, args).exit_code, 0);
        for (const char* name : {"out.tap", "out.TZX", "back.tap"}) {
            std::remove(dir.file(name).c_str());
        }
        ASSERT_EQ(extract(extractor, dir, dir.file("out.tap")).exit_code, 0);
        ASSERT_TRUE(test::read_bytes(dir.file("out.tap")) == tap);

        const auto run = extract(extractor, dir, dir.file("out.TZX"));
        EXPECT_EQ(run.exit_code, 0) << run.out;
        EXPECT_EQ(run.err, "");
        Bytes expected = tzx::header(1, 20);
        for (std::size_t at = 0; at < tap.size(); at += 2 + tap[at] + 256 * tap[at + 1]) {
            const Bytes block(
                tap.begin() + static_cast<std::ptrdiff_t>(at),
                tap.begin() + static_cast<std::ptrdiff_t>(at + 2 + tap[at] + 256 * tap[at + 1]));
            expected = concat({expected, tzx::standard(block)});
        }
        EXPECT_TRUE(test::read_bytes(dir.file("out.TZX")) == expected);
        shell("tzxlist '" + dir.file("out.TZX") + "' >/dev/null");
        shell("tapeconv '" + dir.file("out.TZX") + "' '" + dir.file("back.tap") + "'");
        EXPECT_TRUE(test::read_bytes(dir.file("back.tap")) == tap);

        ASSERT_EQ(extract(extractor, dir, dir.file("out.TZX")).exit_code, 0);
        std::remove(dir.file("back.tap").c_str());
        shell("tapeconv '" + dir.file("out.TZX") + "' '" + dir.file("back.tap") + "'");
        EXPECT_TRUE(test::read_bytes(dir.file("back.tap")) == concat({tap, tap}));
    }
}

// An existing tape keeps its own format and header whatever its name; an empty one takes the
// format its name gives; a cut TZX is refused and left as it was.
TEST(TzxPrograms, ExtractorsAppendInTheExistingTapesFormat) {
    TempDir dir;
    const Bytes tap = tap_file(3, "code", test::pattern_bytes(500, 1), 32768);
    const Bytes header_block(tap.begin(), tap.begin() + 21);
    const Bytes data_block(tap.begin() + 21, tap.end());
    const Bytes as_tzx = concat({tzx::standard(header_block), tzx::standard(data_block)});
    test::write_bytes(dir.file("in.tap"), tap);
    ASSERT_EQ(run_program("reelcopy", {dir.file("in.tap"), dir.file("disk.d80")}).exit_code, 0);
    ASSERT_EQ(run_program("reelkit", {dir.file("in.tap"), "1", dir.file("disk.mbd")}).exit_code, 0);
    const Bytes version2 = concat({tzx::header(2, 0), tzx::text("kept")});
    const Bytes cut = concat({tzx::header(), tzx::standard(Bytes{5, 0, 0xFF, 1})});
    const struct {
        const char* what;
        const char* name;
        Bytes before;
        Bytes after; // empty: refused with this message, the tape untouched
        const char* refusal;
    } cases[] = {
        {"an empty file named .tzx", "e.tzx", {}, concat({tzx::header(), as_tzx}), ""},
        {"an empty file named .tap", "e.tap", {}, tap, ""},
        {"a TZX named .tap", "t.tap", version2, concat({version2, as_tzx}), ""},
        {"a TAP named .tzx", "t.tzx", tap, concat({tap, tap}), ""},
        {"a cut TZX",
         "c.tzx",
         cut,
         {},
         "is not a whole TZX tape: TZX block 1 (ID 0x10, standard speed data) at offset 10 "
         "runs past the end of the file"},
    };
    for (const Extractor& extractor : kExtractors) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(extractor.program) + ", " + c.what);
            const std::string tape = dir.file(c.name);
            test::write_bytes(tape, c.before);
            const auto run = extract(extractor, dir, tape);
            if (c.after.empty()) {
                EXPECT_EQ(run.exit_code, 3);
                EXPECT_EQ(run.err,
                          std::string(extractor.program) + ": '" + tape + "' " + c.refusal + "\n");
                EXPECT_TRUE(test::read_bytes(tape) == c.before);
            } else {
                EXPECT_EQ(run.exit_code, 0) << run.out;
                EXPECT_TRUE(test::read_bytes(tape) == c.after);
            }
        }
    }
}

} // namespace
} // namespace reel

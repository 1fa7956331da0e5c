// PZX tapes through the programs as a user runs them: a copy to PZX and back is the same TAP,
// tzxlist reads every PZX the suite writes with the same data, reelinfo lists a PZX block by
// block, and a damaged PZX is refused with nothing written.

#include "tests/support/pzx_build.hpp"
#include "tests/support/support.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

namespace reel {
namespace {

using test::Bytes;
using test::concat;
using test::pattern_bytes;
using test::run_program;
using test::tap_block;
using test::tap_file;
using test::TempDir;
namespace pzx = test::pzx;

void require_tool(const std::string& tool) {
    ASSERT_EQ(test::run_command({"sh", "-c", "command -v " + tool}).exit_code, 0)
        << tool << " is missing: scripts/deps.sh installs it";
}

// The lengths of the blocks of a TAP tape.
std::vector<std::size_t> block_lengths(const Bytes& tap) {
    std::vector<std::size_t> lengths;
    for (std::size_t at = 0; at + 2 <= tap.size(); at += 2 + tap[at] + 256 * tap[at + 1]) {
        lengths.push_back(tap[at] + 256 * tap[at + 1]);
    }
    return lengths;
}

// The data lengths tzxlist gives the data blocks of a tape, in order.
std::vector<std::size_t> tzxlist_lengths(const std::string& path) {
    const auto listed = test::run_command({"tzxlist", path});
    EXPECT_EQ(listed.exit_code, 0) << listed.err;
    std::vector<std::size_t> lengths;
    std::istringstream lines(listed.out);
    for (std::string line; std::getline(lines, line);) {
        constexpr std::string_view kData = "  Data length: ";
        if (line.starts_with(kData)) {
            lengths.push_back(std::stoul(line.substr(kData.size())));
        }
    }
    return lengths;
}

std::vector<std::pair<std::string, Bytes>> tapes() {
    std::vector<std::pair<std::string, Bytes>> tapes = {
        {"the sample", test::read_bytes(std::string(REEL_SOURCE_DIR) + "/samples/sample.tap")},
        {"a program, its code, a headerless block and an empty one",
         concat({tap_file(0, "loader", pattern_bytes(200, 2), 10, 200),
                 tap_file(3, "code", pattern_bytes(6912, 3), 16384, 32768),
                 tap_block(0x42, pattern_bytes(300, 4)), Bytes{0, 0}})},
    };
    for (auto& loader : test::custom_loader_tapes()) {
        tapes.push_back(std::move(loader));
    }
    return tapes;
}

TEST(PzxPrograms, EveryTapeGoesToPzxAndBackByteForByteAndTzxlistReadsTheSameData) {
    require_tool("tzxlist");
    TempDir dir;
    for (const auto& [what, tap] : tapes()) {
        SCOPED_TRACE(what);
        for (const char* name : {"out.pzx", "back.tap"}) {
            std::remove(dir.file(name).c_str());
        }
        test::write_bytes(dir.file("in.tap"), tap);
        const auto to_pzx =
            run_program("reeldisk", {"cp", dir.file("in.tap"), dir.file("out.pzx")});
        ASSERT_EQ(to_pzx.exit_code, 0) << to_pzx.err;
        EXPECT_EQ(to_pzx.err, "");
        const auto back =
            run_program("reeldisk", {"cp", dir.file("out.pzx"), dir.file("back.tap")});
        ASSERT_EQ(back.exit_code, 0) << back.err;
        EXPECT_EQ(back.err, "");
        EXPECT_TRUE(test::read_bytes(dir.file("back.tap")) == tap);
        // tzxlist counts flag and checksum as the TAP length word does.
        EXPECT_EQ(tzxlist_lengths(dir.file("out.pzx")), block_lengths(tap));
    }
}

// An extractor writes PZX where the new tape's name says so and appends to it as PZX whatever
// its name; the converters store from it what they store from the TAP.
TEST(PzxPrograms, ExtractorsWriteAndAppendPzxAndConvertersReadIt) {
    require_tool("tzxlist");
    TempDir dir;
    const Bytes tap = concat({tap_file(0, "prog", pattern_bytes(40), 10, 40),
                              tap_file(3, "code", pattern_bytes(7000, 1), 32768)});
    test::write_bytes(dir.file("in.tap"), tap);
    ASSERT_EQ(run_program("reelcopy", {dir.file("in.tap"), dir.file("disk.d80")}).exit_code, 0);
    ASSERT_EQ(run_program("unreel", {dir.file("disk.d80"), dir.file("out.Pzx")}).exit_code, 0);
    const Bytes once = test::read_bytes(dir.file("out.Pzx"));
    Bytes expected = pzx::header();
    for (std::size_t at = 0; at < tap.size(); at += 2 + tap[at] + 256 * tap[at + 1]) {
        const Bytes block(tap.begin() + static_cast<std::ptrdiff_t>(at),
                          tap.begin() +
                              static_cast<std::ptrdiff_t>(at + 2 + tap[at] + 256 * tap[at + 1]));
        expected = concat({expected, pzx::rom_block(block)});
    }
    EXPECT_TRUE(once == expected);
    EXPECT_EQ(tzxlist_lengths(dir.file("out.Pzx")), block_lengths(tap));

    std::rename(dir.file("out.Pzx").c_str(), dir.file("named.tap").c_str());
    ASSERT_EQ(run_program("unreel", {dir.file("disk.d80"), dir.file("named.tap")}).exit_code, 0);
    EXPECT_TRUE(test::read_bytes(dir.file("named.tap")) ==
                concat({once, Bytes(once.begin() + 10, once.end())}));

    const auto stored = run_program("reelcopy", {dir.file("named.tap"), dir.file("again.d80")});
    EXPECT_EQ(stored.exit_code, 0) << stored.err;
    ASSERT_EQ(run_program("unreel", {dir.file("again.d80"), dir.file("again.tap")}).exit_code, 0);
    EXPECT_TRUE(test::read_bytes(dir.file("again.tap")) == concat({tap, tap}));
}

TEST(PzxPrograms, ADamagedPzxIsRefusedWithNothingWritten) {
    TempDir dir;
    const Bytes good = concat({pzx::header(), pzx::rom_block(tap_block(0xFF, {1, 2}))});
    const struct {
        Bytes file;
        std::string why;
    } cases[] = {
        {Bytes(good.begin(), good.end() - 1),
         "PZX block 4 (PAUS) at offset 54 runs past the end of the file"},
        {concat({pzx::header(2, 0), good}),
         "PZX block 1 (PZXT) at offset 0 has version 2.0, which this reader does not know"},
        {concat({good, pzx::data({0xFF, 1}, {}, 17)}),
         "PZX block 5 (DATA) at offset 66 needs 3 bytes for its 17 bits but holds 2"},
        {concat({good, pzx::block("PULS", {0x05, 0x80})}),
         "PZX block 5 (PULS) at offset 66 ends inside its last pulse"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        test::write_bytes(dir.file("bad.pzx"), c.file);
        for (const char* out : {"out.tap", "out.d80"}) {
            const auto run = run_program("reeldisk", {"cp", dir.file("bad.pzx"), dir.file(out)});
            EXPECT_EQ(run.exit_code, 3);
            EXPECT_EQ(run.err, "reeldisk: " + dir.file("bad.pzx") + ": " + c.why + "\n");
            EXPECT_FALSE(test::file_exists(dir.file(out)));
        }
        const auto info = run_program("reelinfo", {dir.file("bad.pzx")});
        EXPECT_EQ(info.exit_code, 3);
        EXPECT_NE(info.out.find(c.why + "\n"), std::string::npos) << info.out;
    }
}

TEST(PzxPrograms, ReelinfoListsEveryBlockTheTitleAndTheTags) {
    TempDir dir;
    const Bytes header = test::tap_header(3, "code", 3, 32768);
    const Bytes body = tap_block(0xFF, {1, 2, 3});
    const Bytes turbo = tap_block(0xFF, pattern_bytes(10, 1));
    test::write_bytes(dir.file("t.pzx"),
                      concat({pzx::header(1, 0, "Game",
                                          {{"Author", "Some\x1B"
                                                      "one"}}),
                              pzx::rom_block(header), pzx::rom_block(body), pzx::rom_lead_in(false),
                              pzx::data(Bytes(turbo.begin() + 2, turbo.end()), {500, 1000}),
                              pzx::data({0xFF, 0x80}, {}, 9), pzx::block("XTRA", {1}),
                              pzx::block("BRWS", {'x'})}));
    const auto run = run_program("reelinfo", {dir.file("t.pzx")});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    // The maker's text cannot move the cursor; PULS and PAUS around the data say nothing.
    EXPECT_EQ(run.out,
              dir.file("t.pzx") +
                  ": PZX tape 1.0, 254 bytes, 12 blocks, no problems, 4 notes\n"
                  "Title: Game\n"
                  "Author: Some\\x1Bone\n"
                  "Block  Offset Tag  Length Flag Kind       Sum Type      Name          Data "
                  "Parameters\n"
                  "    1       0 PZXT\n"
                  "    2      30 PULS\n"
                  "    3      46 DATA     19 0x00 header     ok  Bytes     \"code\"           3 "
                  "start 32768\n"
                  "    4      89 PAUS\n"
                  "    5     101 PULS\n"
                  "    6     117 DATA      5 0xFF data       ok\n"
                  "    7     146 PAUS\n"
                  "    8     158 PULS\n"
                  "    9     174 DATA     12 0xFF headerless ok\n"
                  "   10     210 DATA\n"
                  "   11     236 XTRA\n"
                  "   12     245 BRWS\n"
                  "note turbo_timing: PZX block 9 (DATA) at offset 174 is taken without its "
                  "timing, which is not the ROM's\n"
                  "note skipped_partial_byte: PZX block 10 (DATA) at offset 210 skipped: its last "
                  "byte uses 1 of 8 bits\n"
                  "note skipped_unknown_tag: PZX block 11 (XTRA) at offset 236 skipped: a tag this "
                  "reader does not know\n"
                  "note skipped_no_data: PZX block 12 (BRWS) at offset 245 skipped: it carries no "
                  "data\n");
}

} // namespace
} // namespace reel

// Tape to D80 image and back: whatever reelcopy stores, unreel gives back block for block.

#include "tests/support/support.hpp"
#include "tests/support/tape_build.hpp"

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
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

// Stores `tape` in a new image and extracts it into a new tape; returns that tape.
Bytes round_trip(const TempDir& dir, const Bytes& tape) {
    test::write_bytes(dir.file("in.tap"), tape);
    const auto stored = run_program("reelcopy", {dir.file("in.tap"), dir.file("disk.d80")});
    EXPECT_EQ(stored.exit_code, 0) << stored.out;
    const auto extracted = run_program("unreel", {dir.file("disk.d80"), dir.file("out.tap")});
    EXPECT_EQ(extracted.exit_code, 0) << extracted.out;
    EXPECT_TRUE(extracted.out.ends_with("Finished successfull.\n\n")) << extracted.out;
    return test::read_bytes(dir.file("out.tap"));
}

TEST(RoundTrip, EveryTypeAndHeaderlessBlocksComeBackBlockForBlock) {
    const std::string zero_inside("AB\0CD", 5);
    const struct {
        Bytes in;
        Bytes back; // differs only where a type above 3 comes back as 3
    } files[] = {
        {tap_file(0, "prog", pattern_bytes(100, 1), 10, 100),
         tap_file(0, "prog", pattern_bytes(100, 1), 10, 100)},
        {tap_file(1, "numbers", pattern_bytes(513, 2), 0, 0x5C00),
         tap_file(1, "numbers", pattern_bytes(513, 2), 0, 0x5C00)},
        {tap_file(2, "ABCDEFGHIJ", {}, 0, 0xC000), tap_file(2, "ABCDEFGHIJ", {}, 0, 0xC000)},
        {tap_file(3, "screen", pattern_bytes(6912, 3), 16384, 32768),
         tap_file(3, "screen", pattern_bytes(6912, 3), 16384, 32768)},
        {tap_file(4, "four", pattern_bytes(512, 4), 1, 2),
         tap_file(3, "four", pattern_bytes(512, 4), 1, 2)},
        {tap_file(5, "five", {8}, 5, 6), tap_file(3, "five", {8}, 5, 6)},
        {tap_file(255, "max", {9}, 3, 4), tap_file(3, "max", {9}, 3, 4)},
        {tap_file(3, "", {1, 2}), tap_file(3, "", {1, 2})},
        {tap_file(3, zero_inside, {3}), tap_file(3, zero_inside, {3})},
        {tap_block(0xFF, pattern_bytes(1000, 5)), tap_block(0xFF, pattern_bytes(1000, 5))},
        {tap_block(0x55, {}), tap_block(0x55, {})},
        {tap_block(0x80, pattern_bytes(65533, 6)), tap_block(0x80, pattern_bytes(65533, 6))},
        // A headerless block with flag 0 before a header: the header stays a header.
        {tap_block(0x00, pattern_bytes(18, 7)), tap_block(0x00, pattern_bytes(18, 7))},
        {tap_file(0, "after", {1}), tap_file(0, "after", {1})},
        {tap_block(0x01, {0xFF}), tap_block(0x01, {0xFF})},
    };
    Bytes in, back;
    for (const auto& file : files) {
        in.insert(in.end(), file.in.begin(), file.in.end());
        back.insert(back.end(), file.back.begin(), file.back.end());
    }
    TempDir dir;
    EXPECT_TRUE(round_trip(dir, in) == back);
}

TEST(RoundTrip, CustomLoaderBlocksComeBackWhole) {
    for (const auto& [what, tape] : test::custom_loader_tapes()) {
        TempDir dir;
        EXPECT_TRUE(round_trip(dir, tape) == tape) << what;
    }
}

TEST(RoundTrip, BundledSampleTapeComesBackByteForByte) {
    const Bytes sample = test::read_bytes(std::string(REEL_SOURCE_DIR) + "/samples/sample.tap");
    TempDir dir;
    EXPECT_TRUE(round_trip(dir, sample) == sample);
}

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

// tzxlist's listing without the line naming the file.
std::string listing(const TempDir& dir, const std::string& tape) {
    const std::string out = dir.file("listing.txt");
    shell("tzxlist '" + tape + "' > '" + out + "'");
    std::ifstream in(out);
    std::string text, line;
    while (std::getline(in, line)) {
        if (!line.starts_with("Listing of")) {
            text += line + "\n";
        }
    }
    return text;
}

// Tapes made by tools nobody here wrote, stored and extracted again.
TEST(RoundTrip, TapesFromOtherToolsComeBackByteForByteAndListTheSame) {
    require_tool("zmakebas");
    require_tool("pasmo");
    require_tool("tzxlist");
    TempDir dir;
    std::string program;
    for (int line = 10; line <= 600; line += 10) {
        program += std::to_string(line) + " PRINT \"LINE " + std::to_string(line) + "\": LET a=a+" +
                   std::to_string(line) + "\n";
    }
    write_text(dir.file("long.bas"), program);
    write_text(dir.file("short.bas"), "10 CLS\n20 PRINT \"HI\"\n30 GO TO 20\n");
    write_text(dir.file("game.asm"), "org 32768\n"
                                     "start: ld hl,table\n"
                                     "       ld b,200\n"
                                     "loop:  ld a,(hl)\n"
                                     "       out (254),a\n"
                                     "       inc hl\n"
                                     "       djnz loop\n"
                                     "       ret\n"
                                     "table: defs 1500,0x5A\n"
                                     "       db 1,2,3,4,5\n"
                                     "end start\n");
    shell("cd '" + dir.path() + "' && zmakebas -a 10 -n longprog -o long.tap long.bas");
    shell("cd '" + dir.path() + "' && zmakebas -n hi -o short.tap short.bas");
    shell("cd '" + dir.path() + "' && pasmo --tap game.asm code.tap");
    shell("cd '" + dir.path() + "' && pasmo --tapbas game.asm loader.tap");
    shell("cd '" + dir.path() + "' && cat long.tap short.tap code.tap loader.tap > all.tap");

    for (const std::string name : {"long.tap", "short.tap", "code.tap", "loader.tap", "all.tap"}) {
        const Bytes original = test::read_bytes(dir.file(name));
        ASSERT_GT(original.size(), 40u) << name;
        TempDir work;
        const Bytes back = round_trip(work, original);
        EXPECT_TRUE(back == original) << name;
        test::write_bytes(dir.file("back.tap"), back);
        const std::string before = listing(dir, dir.file(name));
        EXPECT_NE(before.find("Block #1"), std::string::npos) << before;
        EXPECT_EQ(listing(dir, dir.file("back.tap")), before) << name;
    }
}

} // namespace
} // namespace reel

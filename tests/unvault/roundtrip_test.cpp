// Tape to MB-02 image and back: whatever reelkit, reelvault and rawpack store, unvault gives
// back as tape blocks.

#include "tests/support/support.hpp"
#include "tests/support/tape_build.hpp"

#include <gtest/gtest.h>

#include <random>

namespace reel {
namespace {

using test::Bytes;
using test::concat;
using test::pattern_bytes;
using test::run_program;
using test::tap_block;
using test::tap_file;
using test::TempDir;

// Stores `tape` in a new image with `program` and extracts it into a new tape.
Bytes round_trip(const TempDir& dir, const std::string& program, const Bytes& tape) {
    test::write_bytes(dir.file("in.tap"), tape);
    std::remove(dir.file("disk.mbd").c_str());
    std::remove(dir.file("out.tap").c_str());
    const auto stored = run_program(program, {dir.file("in.tap"), "7", dir.file("disk.mbd")});
    EXPECT_EQ(stored.exit_code, 0) << stored.out;
    const auto extracted = run_program("unvault", {dir.file("disk.mbd"), "7", dir.file("out.tap")});
    EXPECT_EQ(extracted.exit_code, 0) << extracted.out;
    EXPECT_TRUE(extracted.out.ends_with("Finished successfull.\n\n")) << extracted.out;
    return test::read_bytes(dir.file("out.tap"));
}

// A tape of ordinary structure: each header block (flag 0) followed by one data block of the
// length it announces, headerless data blocks, no data block with flag 0. Any byte may stand
// in the header's type, name and parameters and in a data block's flag.
Bytes ordinary_tape(std::mt19937& random, std::size_t max_bytes) {
    const auto pick = [&](std::uint32_t low, std::uint32_t high) {
        return std::uniform_int_distribution<std::uint32_t>(low, high)(random);
    };
    const auto byte = [&] { return static_cast<std::uint8_t>(pick(0, 255)); };
    Bytes tape;
    const std::uint32_t files = pick(0, 12);
    for (std::uint32_t i = 0; i < files; ++i) {
        const std::uint32_t size = pick(0, 3) == 0 ? pick(0, 65533) : pick(0, 3000);
        if (tape.size() + size > max_bytes) {
            break;
        }
        Bytes data(size);
        for (auto& b : data) {
            b = byte();
        }
        const std::uint8_t flag = static_cast<std::uint8_t>(pick(1, 255));
        if (pick(0, 3) == 0) {
            tape = concat({tape, tap_block(flag, data)});
            continue;
        }
        Bytes header{byte()};
        for (int n = 0; n < 10; ++n) {
            header.push_back(byte());
        }
        header.push_back(static_cast<std::uint8_t>(size));
        header.push_back(static_cast<std::uint8_t>(size >> 8));
        for (int n = 0; n < 4; ++n) {
            header.push_back(byte());
        }
        tape = concat({tape, tap_block(0x00, header), tap_block(flag, data)});
    }
    return tape;
}

TEST(UnvaultRoundTrip, CustomLoaderBlocksComeBackWhole) {
    TempDir dir;
    for (const auto& [what, tape] : test::custom_loader_tapes()) {
        for (const std::string program : {"reelkit", "reelvault"}) {
            EXPECT_TRUE(round_trip(dir, program, tape) == tape) << program << ": " << what;
        }
    }
}

TEST(UnvaultRoundTrip, GeneratedTapesComeBackByteForByte) {
    TempDir dir;
    for (std::uint32_t seed = 1; seed <= 12; ++seed) {
        std::mt19937 random(seed);
        const Bytes tape = ordinary_tape(random, 1'500'000);
        for (const std::string program : {"reelkit", "reelvault"}) {
            EXPECT_TRUE(round_trip(dir, program, tape) == tape) << program << " seed " << seed;
        }
    }
}

TEST(UnvaultRoundTrip, FullDisksOfTheLargestBlocks) {
    // 65533 bytes take 64 sectors. Beside its 11 reserved sectors and one directory sector,
    // reelkit's disk holds 28 such files; reelvault's 2048 sectors hold 31 and 51 sectors more
    // (its directory then takes two sectors).
    const struct {
        std::string program;
        int large_files;
        std::size_t rest;
    } disks[] = {{"reelkit", 28, 0}, {"reelvault", 31, 51 * 1024}};
    TempDir dir;
    for (const auto& disk : disks) {
        Bytes tape;
        for (int i = 0; i < disk.large_files; ++i) {
            const auto salt = static_cast<std::uint8_t>(i);
            tape = concat({tape, i % 2 ? tap_block(0x80, pattern_bytes(65533, salt))
                                       : tap_file(3, "big", pattern_bytes(65533, salt), i, 0)});
        }
        if (disk.rest > 0) {
            tape = concat({tape, tap_file(0, "rest", pattern_bytes(disk.rest, 99))});
        }
        EXPECT_TRUE(round_trip(dir, disk.program, tape) == tape) << disk.program;
        // Full indeed: not one byte more fits.
        test::write_bytes(dir.file("one.tap"), tap_block(0xFF, {1}));
        const auto more =
            run_program(disk.program, {dir.file("one.tap"), "7", dir.file("disk.mbd")});
        EXPECT_EQ(more.exit_code, 5) << disk.program << more.out;
    }
}

TEST(UnvaultRoundTrip, BundledSampleTape) {
    const Bytes sample = test::read_bytes(std::string(REEL_SOURCE_DIR) + "/samples/sample.tap");
    TempDir dir;
    for (const std::string program : {"reelkit", "reelvault"}) {
        EXPECT_TRUE(round_trip(dir, program, sample) == sample) << program;
    }
}

TEST(UnvaultRoundTrip, RawBinariesBecomeCodeFilesAtTheirLoadAddress) {
    const struct {
        std::vector<std::string> geometry;
        std::string address;
        std::uint16_t param1;
        std::size_t size;
    } cases[] = {
        {{}, "24576", 0x6000, 6912},
        {{"-nt", "80", "-ns", "11", "-nsur", "2"}, "32768", 0x8000, 65533},
        {{"-nt", "80", "-ns", "5", "-nsur", "1"}, "0", 0x0000, 1},
        // The larger converter's geometry, in a file of its own 2032 sectors.
        {{"-nt", "127", "-ns", "8", "-nsur", "2"}, "32768", 0x8000, 3000},
        // 0x4001 is what every file stored from tape carries, so it cannot tell a load address.
        {{"-nt", "8", "-ns", "1", "-nsur", "1"}, "16385", 0x8000, 0},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const Bytes data = pattern_bytes(c.size, 5);
        test::write_bytes(dir.file("code.bin"), data);
        std::vector<std::string> args = c.geometry;
        args.insert(args.end(),
                    {"-d", "9", "-a", c.address, "-o", dir.file("x.mbd"), dir.file("code.bin")});
        ASSERT_EQ(run_program("rawpack", args).exit_code, 0) << c.address;
        const auto result = run_program("unvault", {dir.file("x.mbd"), "9", dir.file("t.tap")});
        EXPECT_EQ(result.exit_code, 0) << result.out;
        // rawpack names the file after the image path, its first ten characters before a dot.
        const std::string path = dir.file("x");
        const std::string name = path.substr(0, 10);
        EXPECT_EQ(test::read_bytes(dir.file("t.tap")), tap_file(3, name, data, c.param1, 0x8000))
            << c.address;
    }
}

} // namespace
} // namespace reel

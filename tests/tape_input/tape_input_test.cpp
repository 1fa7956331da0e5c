// What the converters and reelinfo take for a tape: files that are plainly something else are
// refused by one rule, and nothing shaped like a real tape, whole or cut short, is.

#include "tests/support/support.hpp"
#include "tests/support/tape_build.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <random>
#include <string>
#include <vector>

namespace reel {
namespace {

using test::Bytes;
using test::concat;
using test::tap_block;
using test::tap_file;
using test::tap_header;
using test::TempDir;

const std::string kSample = std::string(REEL_SOURCE_DIR) + "/samples/sample.tap";

struct Converter {
    const char* program;
    const char* image;
};
constexpr Converter kConverters[] = {
    {"reelkit", "x.mbd"}, {"reelvault", "x.mbd"}, {"reelcopy", "x.d80"}};

test::RunResult convert(const Converter& c, const std::string& tape, const std::string& image,
                        const std::optional<std::string>& input = std::nullopt) {
    return std::string(c.program) == "reelcopy"
               ? test::run_program(c.program, {"-q", tape, image}, input)
               : test::run_program(c.program, {"-q", tape, "1", image}, input);
}

Bytes text_bytes(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

// What reelinfo --json makes of the file: its format and the messages of its problems.
std::pair<std::string, std::vector<std::string>> reelinfo_verdict(const std::string& path) {
    const auto r = test::run_program("reelinfo", {"--json", path});
    const nlohmann::json file = nlohmann::json::parse(r.out).at("files").at(0);
    std::vector<std::string> problems;
    for (const auto& problem : file.at("problems")) {
        problems.push_back(problem.at("kind").get<std::string>() + ": " +
                           problem.at("message").get<std::string>());
    }
    return {file.at("format"), problems};
}

// Archives of games hold text, pictures and programs beside their tapes: each is refused by
// every converter with the reason, nothing is written, and reelinfo says the same.
TEST(TapeInput, FilesThatArePlainlyNoTapeAreRefusedWithTheReason) {
    std::string text;
    while (text.size() < 2000) {
        text += "Games of the collection. Each tape loads with LOAD \"\" and ENTER.\n";
    }
    Bytes png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 0x0D, 'I', 'H', 'D', 'R'};
    png.resize(300, 0x33);
    // FF D8 FF: a data block with flag 0xFF, but longer than any loader could fill.
    Bytes jpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0};
    jpeg.resize(3000, 0x33);
    Bytes big_jpeg = jpeg;
    big_jpeg.resize(70000, 0x33);
    Bytes elf = {0x7F, 'E', 'L', 'F', 2, 1, 1, 0};
    elf.resize(4000, 0);
    Bytes random(5000);
    std::minstd_rand generate(1);
    for (std::uint8_t& byte : random) {
        byte = static_cast<std::uint8_t>(generate() >> 8);
    }
    Bytes short_blocks;
    for (int i = 0; i < 300; ++i) {
        short_blocks = concat({short_blocks, {0x01, 0x00, 0xAA}});
    }
    // A first block that fits, then text whose "length words" run past the end.
    const Bytes odd_then_cut = concat({tap_block(0x42, {1, 2, 3}), text_bytes("more text")});
    struct Case {
        const char* name;
        Bytes bytes;
        const char* reason;
    };
    const Case cases[] = {
        {"text", text_bytes(text),
         "its first block (length 24903, flag 0x6D) is neither a header block nor a data block "
         "with flag 0xFF that fits the 48 KiB of RAM, and it runs 22890 bytes past the end of the "
         "file"},
        {"PNG", png,
         "its first block (length 20617, flag 0x4E) is neither a header block nor a data block "
         "with flag 0xFF that fits the 48 KiB of RAM, and it runs 20319 bytes past the end of the "
         "file"},
        {"JPEG", jpeg,
         "its first block (length 55551, flag 0xFF) is neither a header block nor a data block "
         "with flag 0xFF that fits the 48 KiB of RAM, and it runs 52553 bytes past the end of the "
         "file"},
        {"JPEG longer than its first block", big_jpeg,
         "its first block (length 55551, flag 0xFF) is neither a header block nor a data block "
         "with flag 0xFF that fits the 48 KiB of RAM, and block 3 at offset 68662 runs 11771 "
         "bytes past the end of the file"},
        {"ELF", elf,
         "its first block (length 17791, flag 0x4C) is neither a header block nor a data block "
         "with flag 0xFF that fits the 48 KiB of RAM, and it runs 13793 bytes past the end of the "
         "file"},
        {"random bytes", random,
         "its first block (length 22460, flag 0x1F) is neither a header block nor a data block "
         "with flag 0xFF that fits the 48 KiB of RAM, and it runs 17462 bytes past the end of the "
         "file"},
        {"1000 zero bytes", Bytes(1000, 0), "it holds nothing but zero bytes"},
        {"blocks of length 1", short_blocks,
         "none of its blocks is long enough to hold a flag and a checksum"},
        {"three bytes", {0x41, 0x42, 0x43}, "it is too short to hold a block"},
        {"an odd block, then text", odd_then_cut,
         "its first block (length 5, flag 0x42) is neither a header block nor a data block "
         "with flag 0xFF that fits the 48 KiB of RAM, and block 2 at offset 7 runs 28518 bytes "
         "past the end of the file"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("file");
        test::write_bytes(path, c.bytes);
        for (const Converter& k : kConverters) {
            SCOPED_TRACE(k.program);
            const std::string image = dir.file(k.image);
            const auto r = convert(k, path, image);
            EXPECT_EQ(r.exit_code, 3);
            EXPECT_EQ(r.err, std::string(k.program) + ": '" + path +
                                 "' is not a TAP, TZX or PZX tape: " + c.reason + "\n");
            EXPECT_EQ(r.out, "");
            EXPECT_FALSE(test::file_exists(image));
        }
        const auto [format, problems] = reelinfo_verdict(path);
        EXPECT_EQ(format, "unknown");
        EXPECT_EQ(problems,
                  std::vector<std::string>{
                      std::string("unknown_format: neither a disk image nor a tape: ") + c.reason});
    }
    // Standard input is judged alike, and an image that is there stays as it was.
    ASSERT_EQ(test::run_program("reelkit", {"-q", kSample, "1", dir.file("k.mbd")}).exit_code, 0);
    const Bytes image = test::read_bytes(dir.file("k.mbd"));
    const auto r = convert(kConverters[0], "-", dir.file("k.mbd"), std::string(1000, '\0'));
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_EQ(r.err,
              "reelkit: '-' is not a TAP, TZX or PZX tape: it holds nothing but zero bytes\n");
    EXPECT_EQ(test::read_bytes(dir.file("k.mbd")), image);
}

// Tapes shaped like those of a real collection store as they did, whole or cut short, and
// reelinfo lists them as tapes.
TEST(TapeInput, EveryTapeShapedFileStillStores) {
    const Bytes sample = test::read_bytes(kSample);
    std::vector<std::pair<std::string, Bytes>> tapes = test::custom_loader_tapes();
    const Bytes code = tap_file(3, "code", test::pattern_bytes(600, 3), 32768, 32768);
    Bytes cut_sample = sample;
    cut_sample.resize(sample.size() - 100);
    Bytes cut_header = tap_header(0, "game", 300);
    cut_header.resize(12);
    Bytes cut_headerless = tap_block(0xFF, test::pattern_bytes(6912, 4));
    cut_headerless.resize(3000);
    tapes.insert(
        tapes.end(),
        {
            {"the sample", sample},
            {"a lossy tape", test::lossy_tape()},
            {"one headerless block", tap_block(0xFF, test::pattern_bytes(6912, 1))},
            {"one block of an odd flag", tap_block(0x80, test::pattern_bytes(100, 2))},
            {"blocks of length 0 and 1 between files",
             concat({{0x00, 0x00}, code, {0x01, 0x00, 0xAA}, tap_block(0xFF, {5}), {0x00, 0x00}})},
            {"a stray byte after the last block", concat({code, {0x00}})},
            {"cut inside its last block", cut_sample},
            {"cut inside its first header", cut_header},
            {"cut inside its first headerless block", cut_headerless},
            {"a header then junk", concat({tap_header(3, "x", 2), test::pattern_bytes(5000, 9)})},
        });
    // Genuine tapes, as zmakebas and pasmo write them, whole and cut inside their last block.
    TempDir dir;
    const std::string hello = std::string(REEL_SOURCE_DIR) + "/samples/hello.asm";
    test::write_bytes(dir.file("prog.bas"), text_bytes("10 CLS\n20 PRINT \"HI\"\n30 GO TO 20\n"));
    for (const auto& [tool, made] :
         {std::pair<std::vector<std::string>, std::string>{{"zmakebas", "-a", "10", "-n", "prog",
                                                            "-o", dir.file("prog.tap"),
                                                            dir.file("prog.bas")},
                                                           "prog.tap"},
          {{"pasmo", "--tapbas", hello, dir.file("code.tap")}, "code.tap"},
          {{"pasmo", "--tap", hello, dir.file("plain.tap")}, "plain.tap"}}) {
        const auto made_run = test::run_command(tool);
        ASSERT_EQ(made_run.exit_code, 0) << tool[0] << ": " << made_run.err;
        Bytes tape = test::read_bytes(dir.file(made));
        tapes.emplace_back(made, tape);
        tape.resize(tape.size() - 3);
        tapes.emplace_back(made + ", cut", tape);
    }
    for (const auto& [name, bytes] : tapes) {
        SCOPED_TRACE(name);
        const std::string path = dir.file("t.tap");
        test::write_bytes(path, bytes);
        for (const Converter& k : kConverters) {
            SCOPED_TRACE(k.program);
            const std::string image = dir.file(k.image);
            std::remove(image.c_str());
            const auto r = convert(k, path, image);
            EXPECT_EQ(r.exit_code, 0) << r.err;
            EXPECT_EQ(r.err.find("is not a TAP, TZX or PZX tape"), std::string::npos) << r.err;
            EXPECT_TRUE(test::file_exists(image));
        }
        EXPECT_EQ(reelinfo_verdict(path).first, "tap");
    }
}

} // namespace
} // namespace reel

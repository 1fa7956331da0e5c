// reelinfo on tapes and images: listings, problems and notes, text and JSON, exit codes.

#include "programs/reelinfo/reelinfo.hpp"

#include "common/bytes.hpp"
#include "common/version.hpp"
#include "d80/volume.hpp"
#include "mb02/layout.hpp"
#include "tape/tzx.hpp"
#include "testing/memory_file_system.hpp"
#include "tests/support/support.hpp"
#include "tests/support/tape_build.hpp"
#include "tests/support/tzx_build.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <random>
#include <set>
#include <sstream>

namespace reel {
namespace {

using nlohmann::json;
using test::Bytes;
using test::concat;
using test::run_program;
using test::tap_block;
using test::tap_file;
using test::tap_header;
using test::TempDir;
namespace tzx = test::tzx;

// What one run of the program leaves behind. The code starts at -1, which no test here expects, so
// an Outcome that was never filled in cannot pass for a finished run.
struct Outcome {
    int code = -1;
    std::string out;
    std::string err;
};

// Calls run_reelinfo in the test's own process, with string streams in place of the standard ones,
// so a test can check output and errors apart. The program name goes in front because the
// arguments are laid out as in argv. A test that needs read faults passes its own file system; the
// others work on real files.
Outcome reelinfo(std::vector<std::string> args, FileSystem& fs = os_file_system()) {
    args.insert(args.begin(), "reelinfo");
    std::istringstream in;
    std::ostringstream out, err;
    Outcome run;
    run.code = run_reelinfo(args, {in, out, err}, fs);
    run.out = out.str();
    run.err = err.str();
    return run;
}

// The JSON object of one file, and the exit code.
std::pair<json, int> inspect_file(const std::string& path) {
    // Output that is not JSON makes parse throw, and a missing key makes at() throw, so a
    // malformed report fails the test before any value is compared. Files after the first are
    // ignored.
    const Outcome run = reelinfo({"--json", path});
    return {json::parse(run.out).at("files").at(0), run.code};
}

// Gathers the kinds of a list of problems or notes. A multiset forgets their order but keeps
// count, so two findings of one kind differ from one.
std::multiset<std::string> kinds(const json& findings) {
    std::multiset<std::string> result;
    for (const json& f : findings) {
        result.insert(f.at("kind").get<std::string>());
    }
    return result;
}

std::string sample_tape() {
    // REEL_SOURCE_DIR is a macro that must come from the build; the sample is read from the source
    // tree, not from a temporary directory.
    return std::string(REEL_SOURCE_DIR) + "/samples/sample.tap";
}

// The writers name a new disk, directory or file after a path: up to its first '.', at most
// ten characters.
std::string name_from(const std::string& path) {
    // Without a '.', find gives npos and the minimum is 10; substr then stops by itself at the end
    // of a shorter path. The whole path counts, directories included: "/tmp/abcdef/k.mbd" gives
    // "/tmp/abcde".
    return path.substr(0, std::min<std::size_t>(10, path.find('.')));
}

// --- Tapes ---

TEST(ReelinfoTape, ListsEveryBlockAsTheConvertersWalkSeesIt) {
    TempDir dir;
    // The offsets expected below follow from the sizes: a header block takes 2 + 19 = 21 bytes, a
    // data block its contents plus 4 (length word, flag, checksum). So "run" fills 0 to 64,
    // "screen" 65 to 7001, "nostart" 7002 to 7031, "chars" 7032 to 7057, and the block flagged
    // 0x42 the last 6 of 7064 bytes.
    const Bytes tape = concat({tap_file(0, "run", Bytes(40, 1), 10, 40),
                               tap_file(3, "screen", Bytes(6912, 2), 16384, 32768),
                               tap_header(0, "nostart", 5, 32768, 5), tap_block(0xFF, Bytes(5)),
                               tap_file(2, "chars", {3}, 0xC100, 0), tap_block(0x42, {9, 9})});
    test::write_bytes(dir.file("t.tap"), tape);
    const Outcome run = reelinfo({dir.file("t.tap")});
    EXPECT_EQ(run.code, 0) << run.err;
    // The first line holds the path of the temporary directory, which differs between runs, so the
    // table is compared from the second line on and the first line separately.
    EXPECT_EQ(
        run.out.substr(run.out.find('\n') + 1),
        "Block  Offset Length Flag Kind       Sum Type      Name          Data Parameters\n"
        "    1       0     19 0x00 header     ok  Program   \"run\"           40 line 10, "
        "program 40\n"
        "    2      21     42 0xFF data       ok\n"
        "    3      65     19 0x00 header     ok  Bytes     \"screen\"      6912 start 16384\n"
        "    4      86   6914 0xFF data       ok\n"
        "    5    7002     19 0x00 header     ok  Program   \"nostart\"        5 no autostart, "
        "program 5\n"
        "    6    7023      7 0xFF data       ok\n"
        "    7    7032     19 0x00 header     ok  Chr array \"chars\"          1 variable a$\n"
        "    8    7053      3 0xFF data       ok\n"
        "    9    7058      4 0x42 headerless ok\n");
    EXPECT_EQ(run.out.substr(0, run.out.find('\n')),
              dir.file("t.tap") + ": TAP tape, 7064 bytes, 9 blocks, no problems");

    const auto [file, code] = inspect_file(dir.file("t.tap"));
    EXPECT_EQ(file.at("format"), "tap");
    EXPECT_EQ(file.at("blocks").size(), 9u);
    // Indexes count from 0 and block numbers from 1: index 2 is block 3, the header of "screen".
    const json& header = file.at("blocks").at(2).at("header");
    EXPECT_EQ(header.at("type_name"), "bytes");
    EXPECT_EQ(header.at("name"), "screen");
    EXPECT_EQ(header.at("start_address"), 16384);
    // The raw name keeps the spaces that pad it to ten bytes, while "name" above is given without
    // them. A name that is not plain text can still be recovered from these bytes.
    EXPECT_EQ(header.at("name_bytes"), json({'s', 'c', 'r', 'e', 'e', 'n', ' ', ' ', ' ', ' '}));
    // Block 5 carries 32768 as its first parameter, which for a program means no autostart: null
    // in JSON, "no autostart" in the table.
    EXPECT_EQ(file.at("blocks").at(4).at("header").at("autostart_line"), nullptr);
}

// Zero bytes are a tape of zero blocks: exit code 0 and an empty list of blocks. A file of one
// byte, in contrast, is of unknown format, as a later test checks.
TEST(ReelinfoTape, AnEmptyFileIsASoundEmptyTape) {
    TempDir dir;
    test::write_bytes(dir.file("empty.tap"), {});
    const auto [file, code] = inspect_file(dir.file("empty.tap"));
    EXPECT_EQ(code, 0);
    EXPECT_EQ(file.at("format"), "tap");
    EXPECT_EQ(file.at("blocks"), json::array());
    EXPECT_EQ(file.at("problems"), json::array());
}

// One damaged tape and what must be found on it. The kinds are compared without regard to order,
// the block numbers in the order of the report, so two problems of the same block may come in
// either order.
struct TapeCase {
    const char* name;
    Bytes tape;
    std::multiset<std::string> kinds;
    std::vector<std::size_t> blocks; // where each problem lies, in order
};

TEST(ReelinfoTape, DamageIsAProblemWithWhereItLies) {
    Bytes bad_sum = tap_block(0xFF, {1, 2, 3});
    // Flipping one bit of the last byte spoils the checksum and leaves the length as it was, so
    // the walk still finds the next block where it should.
    bad_sum.back() ^= 0x10;
    // A block of 2 + 1 + 100 + 1 = 104 bytes; the case below drops its last 30, so its length word
    // promises more than the tape holds.
    const Bytes cut = tap_block(0xFF, Bytes(100, 7));
    // tap_file makes two blocks, a header and its data, so what follows it is block 3. A length
    // mismatch is laid to the data block, not to the header that announced the length. In
    // "several" the header announces 2 bytes and bad_sum holds 3, which makes block 2 wrong twice,
    // and the two zero bytes after it are block 3 with length 0.
    const TapeCase cases[] = {
        {"checksum", concat({tap_file(3, "a", {1}), bad_sum}), {"checksum"}, {3}},
        {"cut_block",
         concat({tap_file(3, "a", {1}), Bytes(cut.begin(), cut.end() - 30)}),
         {"cut_block"},
         {3}},
        {"cut_length_word", concat({tap_file(3, "a", {1}), {0x05}}), {"cut_block"}, {3}},
        {"cut_prefix", concat({tap_file(3, "a", {1}), {0x05, 0x00, 0xFF}}), {"cut_block"}, {3}},
        {"short_block",
         concat({tap_block(0xFF, {1}), {0x01, 0x00, 0xFF}, tap_block(0xFF, {2})}),
         {"short_block"},
         {2}},
        {"short_block_at_the_end",
         concat({tap_block(0xFF, {1}), {0x01, 0x00, 0xFF}}),
         {"short_block"},
         {2}},
        {"header_then_header",
         concat({tap_header(3, "lost", 1), tap_file(3, "a", {1})}),
         {"header_without_data"},
         {1}},
        {"header_at_the_end",
         concat({tap_file(3, "a", {1}), tap_header(3, "lost", 1)}),
         {"header_without_data"},
         {3}},
        {"data_length",
         concat({tap_header(3, "a", 10), tap_block(0xFF, Bytes(9))}),
         {"data_length_mismatch"},
         {2}},
        {"several",
         concat({tap_header(3, "a", 2), bad_sum, {0x00, 0x00}}),
         {"data_length_mismatch", "checksum", "short_block"},
         {2, 2, 3}},
    };
    TempDir dir;
    for (const TapeCase& c : cases) {
        SCOPED_TRACE(c.name);
        test::write_bytes(dir.file("t.tap"), c.tape);
        const auto [file, code] = inspect_file(dir.file("t.tap"));
        // One problem of whatever kind is enough for exit code 3, and the file still counts as a
        // tape.
        EXPECT_EQ(code, 3);
        EXPECT_EQ(file.at("format"), "tap");
        EXPECT_EQ(kinds(file.at("problems")), c.kinds) << file.at("problems");
        std::vector<std::size_t> blocks;
        for (const json& p : file.at("problems")) {
            // at() throws when a problem does not name its block, so this line also demands that
            // each of these problems has a place.
            blocks.push_back(p.at("where").at("block"));
            EXPECT_FALSE(p.at("message").get<std::string>().empty());
        }
        EXPECT_EQ(blocks, c.blocks);
    }
}

TEST(ReelinfoTape, TheMessagesSayWhatIsWrong) {
    TempDir dir;
    Bytes bad_sum = tap_block(0xFF, {1, 2, 3});
    // The right sum is the XOR of flag and contents: 0xFF ^ 1 ^ 2 ^ 3 = 0xFF, as 1 ^ 2 ^ 3 is 0.
    // That is the 0xFF the message must name next to the stored 0x55.
    bad_sum.back() = 0x55;
    const Bytes cut = tap_block(0xFF, Bytes(100, 7));
    // The first block takes 2 + 1 + 3 + 1 = 7 bytes, hence the offset 7 of the cut one.
    test::write_bytes(dir.file("t.tap"), concat({bad_sum, Bytes(cut.begin(), cut.end() - 30)}));
    const Outcome run = reelinfo({dir.file("t.tap")});
    EXPECT_EQ(run.code, 3);
    EXPECT_NE(run.out.find(", 2 problems\n"), std::string::npos) << run.out;
    // The problems close the listing, in the order of their blocks, so comparing the end of the
    // output also shows that nothing is printed after them.
    EXPECT_TRUE(run.out.ends_with(
        "problem checksum: block 1: the checksum byte is 0x55, the block's bytes give 0xFF; a disk "
        "stores it as read, a tape made from the disk gets a right one\n"
        "problem cut_block: block 2 at offset 7 is cut short: 30 of its 104 bytes are missing\n"))
        << run.out;
}

// Checking a tape tells ahead what a conversion will change, block by block, in the very words
// the converters warn with.
TEST(ReelinfoTape, WhatAConversionChangesIsListed) {
    TempDir dir;
    test::write_bytes(dir.file("t.tap"), test::lossy_tape());
    const auto [file, code] = inspect_file(dir.file("t.tap"));
    EXPECT_EQ(code, 3);
    // Problems are what sets the exit code to 3 here. The five notes below would leave it at 0 by
    // themselves, since a note reports a change that the target format brings and not damage to
    // the tape.
    EXPECT_EQ(kinds(file.at("problems")),
              (std::multiset<std::string>{"data_length_mismatch", "data_length_mismatch",
                                          "checksum", "header_without_data"}));
    EXPECT_EQ(kinds(file.at("notes")),
              (std::multiset<std::string>{"d80_type", "d80_type", "d80_name", "d80_flag",
                                          "duplicate_name"}));
    const Outcome run = reelinfo({dir.file("t.tap")});
    // A sample of the nine findings, compared with their full wording. The line break at the end
    // of each string makes sure that the message stops there.
    for (const char* line :
         {"note d80_type: block 1: a header of type 4, which a D80 disk gives back as type 3\n",
          "note d80_name: block 8: a D80 disk gives back the zero bytes at the end of its name as "
          "spaces\n",
          "note d80_flag: block 10: the data block of its file has the flag 0x42, which a D80 disk "
          "gives back as 0xFF\n",
          "note duplicate_name: block 12: the file \"four\" has the type and name of block 1's; a "
          "directory keeps both\n",
          "problem header_without_data: block 14 is a header that no data block follows; no file "
          "is stored for it\n"}) {
        EXPECT_NE(run.out.find(line), std::string::npos) << line << run.out;
    }
}

TEST(ReelinfoTape, AFileWhoseFirstBlockDoesNotFitIsOfNoKnownFormat) {
    TempDir dir;
    // Four ways for the first block not to fit: "he" read as a length word is 0x6568, or 25960,
    // far more than the file holds; a single byte is not even a length word; a megabyte of zeros
    // begins with a block of length 0; and the last begins with a block of length 1. Parentheses
    // and braces matter: Bytes{7} is one byte of value 7, Bytes(1 << 20, 0) is 1048576 zeros.
    for (const Bytes& bytes : {Bytes{'h', 'e', 'l', 'l', 'o', '\n'}, Bytes{7}, Bytes(1 << 20, 0),
                               Bytes{0x01, 0x00, 0xFF, 0x05, 0x00}}) {
        test::write_bytes(dir.file("x"), bytes);
        const auto [file, code] = inspect_file(dir.file("x"));
        EXPECT_EQ(code, 3);
        EXPECT_EQ(file.at("format"), "unknown");
        EXPECT_EQ(kinds(file.at("problems")), std::multiset<std::string>{"unknown_format"});
        // The key is missing altogether, so a reader of the JSON can tell this case from an empty
        // tape, whose "blocks" is an empty array.
        EXPECT_FALSE(file.contains("blocks"));
    }
}

// A tape padded with zeros (or a file of no tape after a first block that happens to fit) reads
// as a block of length 0 every two bytes: one row and one problem, however many there are.
TEST(ReelinfoTape, ARunOfShortBlocksIsOneRowAndOneProblem) {
    TempDir dir;
    // The file "a" ends at 21 + 6 = 27. The 1000 zeros are 500 blocks of length 0, and the block
    // of length 1 after them joins the same run: 501 blocks, 1003 bytes, numbers 3 to 503. Block
    // 504 is whole and ends the run at offset 1030. Six zeros make blocks 505 to 507, and the last
    // byte, at 1041, is half a length word.
    const Bytes tape = concat({tap_file(3, "a", {1, 2}),
                               Bytes(1000, 0),
                               {0x01, 0x00, 0xFF},
                               tap_block(0xFF, {3}),
                               Bytes(6, 0),
                               {0x05}});
    test::write_bytes(dir.file("t.tap"), tape);
    const Outcome run = reelinfo({dir.file("t.tap")});
    EXPECT_EQ(run.code, 3);
    // A run's row shows the number, offset and length of its first block, then how many follow it:
    // 500 after the first of 501. Numbering goes on past the whole run, so the next row is 504.
    EXPECT_EQ(
        run.out.substr(run.out.find('\n') + 1),
        "Block  Offset Length Flag Kind       Sum Type      Name          Data Parameters\n"
        "    1       0     19 0x00 header     ok  Bytes     \"a\"              2 start 0\n"
        "    2      21      4 0xFF data       ok\n"
        "    3      27      0 -    broken     -   and the 500 blocks after it, 1003 bytes in all\n"
        "  504    1030      3 0xFF headerless ok\n"
        "  505    1035      0 -    broken     -   and the 2 blocks after it, 6 bytes in all\n"
        "problem short_block: 501 blocks in a row, 1003 bytes from offset 27 (blocks 3 to 503), "
        "have lengths of 0 or 1, too short for a flag and a checksum\n"
        "problem short_block: 3 blocks in a row, 6 bytes from offset 1035 (blocks 505 to 507), "
        "have lengths of 0 or 1, too short for a flag and a checksum\n"
        "problem cut_block: block 508 at offset 1041: the tape ends inside its length word\n")
        << run.out;
    // The summary counts the blocks of a run one by one, which gives 507 from five rows. The cut
    // block 508 has a problem but is neither listed nor counted.
    EXPECT_EQ(run.out.substr(0, run.out.find('\n')),
              dir.file("t.tap") + ": TAP tape, 1042 bytes, 507 blocks, 3 problems");

    const auto [file, code] = inspect_file(dir.file("t.tap"));
    // In JSON "count" includes the first block of the run, so it is 501 where the table says 500
    // more. The whole block 504 after it has no "count".
    const json& run_row = file.at("blocks").at(2);
    EXPECT_EQ(run_row.at("number"), 3);
    EXPECT_EQ(run_row.at("kind"), "broken");
    EXPECT_EQ(run_row.at("count"), 501);
    EXPECT_EQ(run_row.at("bytes"), 1003);
    EXPECT_FALSE(file.at("blocks").at(3).contains("count"));
    EXPECT_EQ(file.at("problems").at(0).at("where"),
              json({{"block", 3}, {"offset", 27}, {"blocks", 501}, {"bytes", 1003}}));
}

// A block of length 0 or 1 in the last bytes of a tape, too few for a block prefix, is listed
// and counted as the same block anywhere else.
TEST(ReelinfoTape, AShortBlockAtTheEndIsListedAsElsewhere) {
    TempDir dir;
    // A block of 5 bytes, so the short one begins at offset 5 in both files and its row and
    // problem can be compared as they stand.
    const Bytes first = tap_block(0xFF, {1});
    const std::string middle = dir.file("middle.tap");
    const std::string end = dir.file("end.tap");
    test::write_bytes(middle, concat({first, {0x01, 0x00, 0xFF}, first}));
    test::write_bytes(end, concat({first, {0x01, 0x00, 0xFF}}));
    const auto [in_middle, middle_code] = inspect_file(middle);
    const auto [at_end, end_code] = inspect_file(end);
    EXPECT_EQ(end_code, 3);
    // Stops the test here if the last block was dropped; the index 1 below would otherwise throw.
    ASSERT_EQ(at_end.at("blocks").size(), 2u);
    EXPECT_EQ(at_end.at("blocks").at(1), in_middle.at("blocks").at(1));
    EXPECT_EQ(at_end.at("problems"), in_middle.at("problems"));
    const Outcome run = reelinfo({end});
    EXPECT_NE(run.out.find(", 2 blocks, 1 problem\n"), std::string::npos) << run.out;
    // The flag is shown although the block is broken, because a length of 1 still covers it. The
    // line breaks at both ends pin the row down to a single block, without the text that a run
    // would add.
    EXPECT_NE(run.out.find("\n    2       5      1 0xFF broken     -\n"), std::string::npos)
        << run.out;
}

// --- TZX tapes ---

// Flag to checksum of a TAP block, as turbo and pure data blocks carry them.
Bytes data_of(const Bytes& tap_block) {
    // Skips the two bytes of the length word, which those TZX blocks replace by a length field of
    // their own. The argument must be at least two bytes long. Inside this function its name hides
    // the helper tap_block.
    return Bytes(tap_block.begin() + 2, tap_block.end());
}

TEST(ReelinfoTzx, ListsEveryBlockAndChecksTheTakenOnesAsTapBlocks) {
    TempDir dir;
    const std::string path = dir.file("t.tzx");
    // The signature and version take 10 bytes, so block 1 starts at 10. The sizes after it are 11,
    // 24, 3, 721, 19 and 15, which gives the offsets 21, 45, 48, 769 and 788 and a file of 803
    // bytes. The header announces 700 bytes, and the turbo block is still taken as its data
    // although a pause lies between them.
    test::write_bytes(
        path,
        concat({tzx::header(), tzx::text("hand made"),
                tzx::standard(tap_header(3, "code", 700, 32768)), tzx::pause(100),
                tzx::turbo(data_of(tap_block(0xFF, test::pattern_bytes(700)))),
                tzx::direct_recording(10), tzx::pure_data(data_of(tap_block(0x42, {1, 2})))}));
    const Outcome run = reelinfo({path});
    EXPECT_EQ(run.code, 0) << run.err;
    // Length, flag and sum appear for the blocks that become TAP blocks; the others show their
    // type alone and get a note that says why they are skipped. Three notes and no problem leave
    // the exit code at 0.
    EXPECT_EQ(run.out,
              path + ": TZX tape 1.20, 803 bytes, 6 blocks, no problems, 3 notes\n"
                     "Block  Offset ID Length Flag Kind       Sum Type      Name          Data "
                     "Parameters\n"
                     "    1      10 30 text description\n"
                     "    2      21 10     19 0x00 header     ok  Bytes     \"code\"         700 "
                     "start 32768\n"
                     "    3      45 20 pause\n"
                     "    4      48 11    702 0xFF data       ok\n"
                     "    5     769 15 direct recording\n"
                     "    6     788 14      4 0x42 headerless ok\n"
                     "note skipped_no_data: TZX block 1 (ID 0x30, text description) at offset 10 "
                     "skipped: it carries no data\n"
                     "note skipped_no_data: TZX block 3 (ID 0x20, pause) at offset 45 skipped: it "
                     "carries no data\n"
                     "note skipped_not_data: TZX block 5 (ID 0x15, direct recording) at offset "
                     "769 skipped: its contents cannot become a TAP block byte for byte\n");

    const auto [file, code] = inspect_file(path);
    EXPECT_EQ(file.at("format"), "tzx");
    EXPECT_EQ(file.at("version"), json({{"major", 1}, {"minor", 20}}));
    const json& blocks = file.at("blocks");
    // Indexing a const json array past its end is undefined, so the size has to be right before
    // the [] accesses below.
    ASSERT_EQ(blocks.size(), 6u);
    // Comparing the whole object also shows what is absent: a block that is not taken has no kind,
    // flag or checksum result.
    EXPECT_EQ(blocks[0], json({{"number", 1},
                               {"offset", 10},
                               {"id", 0x30},
                               {"block_type", "text description"},
                               {"taken", false}}));
    EXPECT_EQ(blocks[1].at("header").at("start_address"), 32768);
    EXPECT_EQ(blocks[3].at("block_type"), "turbo speed data");
    EXPECT_EQ(blocks[3].at("kind"), "data");
    EXPECT_EQ(blocks[3].at("checksum_ok"), true);
    EXPECT_EQ(blocks[5].at("flag"), 0x42);
    EXPECT_EQ(file.at("notes").at(2).at("where"), json({{"block", 5}, {"offset", 769}}));
}

// One TZX file with its findings and exit code. Unlike in TapeCase, problems and notes are lists
// of pairs, so their order in the report counts.
struct TzxCase {
    const char* name;
    Bytes file;
    int code;
    // Kind and block of each problem and note; block 0 for the file as a whole.
    std::vector<std::pair<std::string, int>> problems;
    // Findings that tell of something skipped or unusual; a case with notes alone expects exit
    // code 0.
    std::vector<std::pair<std::string, int>> notes;
    // Each block's kind as the walk sees it; "-" for a block not taken.
    std::vector<std::string> kinds;
};

// Reduces findings to pairs of kind and block, in their order, and checks on the way that each has
// an offset and a message that is not empty.
std::vector<std::pair<std::string, int>> kinds_and_blocks(const json& findings) {
    std::vector<std::pair<std::string, int>> result;
    for (const json& f : findings) {
        EXPECT_TRUE(f.at("where").contains("offset")) << f;
        EXPECT_FALSE(f.at("message").get<std::string>().empty());
        // A finding about the file as a whole has no "block" in its place and gets 0, which cannot
        // be mistaken for a block because numbers start at 1.
        result.emplace_back(f.at("kind"), f.at("where").value("block", 0));
    }
    return result;
}

TEST(ReelinfoTzx, SkippedBlocksAreNotesDamageIsAProblem) {
    // The header announces 2 bytes, the length of the data below, so a mismatch shows up just in
    // the case that builds another header.
    const Bytes header = tap_header(3, "a", 2);
    const Bytes data = data_of(tap_block(0xFF, {1, 2}));
    Bytes bad_sum = data;
    bad_sum.back() ^= 0x10;
    // 10 + 24 + 9 = 43 bytes: signature, header block, data block. Two cases cut it: without its
    // last byte the data block is incomplete, and its first 9 bytes are a TZX header short of one
    // byte.
    const Bytes whole =
        concat({tzx::header(), tzx::standard(header), tzx::standard(tap_block(0xFF, {1, 2}))});
    // In "every_skip" the header of block 1 still finds its data in block 7, past five skipped
    // blocks; 65536 bytes are one more than a TAP length word can express. A wrong sum is a
    // problem in a standard block but a note in turbo and pure data blocks. Skipping the data
    // block itself leaves the header without data, a problem. In "cut_block" the cut data block is
    // not listed, and the header before it is reported as well. "standard_checksum" spells out the
    // block's pause and length because bad_sum has no length word.
    const TzxCase cases[] = {
        {"every_skip",
         concat({tzx::header(), tzx::standard(header), tzx::pause(0), tzx::csw(4),
                 tzx::turbo(data, 7), tzx::unknown(0x4C, 2), tzx::pure_data(tzx::filler(65536)),
                 tzx::standard(tap_block(0xFF, {1, 2}))}),
         0,
         {},
         {{"skipped_no_data", 2},
          {"skipped_not_data", 3},
          {"skipped_partial_byte", 4},
          {"skipped_unknown_id", 5},
          {"skipped_too_long", 6}},
         {"header", "-", "-", "-", "-", "-", "data"}},
        {"version_2",
         concat({tzx::header(2, 0), tzx::pure_data(data)}),
         0,
         {},
         {{"tzx_version", 0}},
         {"headerless"}},
        {"turbo_checksum",
         concat({tzx::header(), tzx::turbo(bad_sum), tzx::pure_data(bad_sum)}),
         0,
         {},
         {{"turbo_checksum", 1}, {"turbo_checksum", 2}},
         {"headerless", "headerless"}},
        {"standard_checksum",
         concat({tzx::header(), tzx::block(0x10, {tzx::le(0, 2), tzx::le(4, 2), bad_sum})}),
         3,
         {{"checksum", 1}},
         {},
         {"headerless"}},
        {"cut_block",
         Bytes(whole.begin(), whole.end() - 1),
         3,
         {{"header_without_data", 1}, {"cut_block", 2}},
         {},
         {"header"}},
        {"cut_length_field",
         concat({tzx::header(), tzx::pause(1), {0x11, 0x01, 0x02}}),
         3,
         {{"cut_block", 2}},
         {{"skipped_no_data", 1}},
         {"-"}},
        {"cut_header", Bytes(whole.begin(), whole.begin() + 9), 3, {{"cut_header", 0}}, {}, {}},
        {"header_whose_data_is_skipped",
         concat({tzx::header(), tzx::standard(header), tzx::turbo(data, 6)}),
         3,
         {{"header_without_data", 1}},
         {{"skipped_partial_byte", 2}},
         {"header", "-"}},
        {"data_length_across_a_skipped_block",
         concat({tzx::header(), tzx::standard(tap_header(3, "a", 10)), tzx::text("x"),
                 tzx::standard(tap_block(0xFF, Bytes(9)))}),
         3,
         {{"data_length_mismatch", 3}},
         {{"skipped_no_data", 2}},
         {"header", "-", "data"}},
        // The walk never sees the last one: too short for a block prefix.
        {"short_blocks",
         concat({tzx::header(), tzx::standard({0x01, 0x00, 0xFF}),
                 tzx::standard(tap_block(0xFF, {1})), tzx::standard({0x00, 0x00})}),
         3,
         {{"short_block", 1}, {"short_block", 3}},
         {},
         {"broken", "headerless", "broken"}},
    };
    TempDir dir;
    for (const TzxCase& c : cases) {
        SCOPED_TRACE(c.name);
        test::write_bytes(dir.file("t.tzx"), c.file);
        const auto [file, code] = inspect_file(dir.file("t.tzx"));
        EXPECT_EQ(code, c.code);
        // Even the file that ends inside its TZX header is called tzx, since its signature is
        // enough to tell.
        EXPECT_EQ(file.at("format"), "tzx");
        EXPECT_EQ(kinds_and_blocks(file.at("problems")), c.problems) << file.at("problems");
        EXPECT_EQ(kinds_and_blocks(file.at("notes")), c.notes) << file.at("notes");
        std::vector<std::string> kinds;
        for (const json& block : file.at("blocks")) {
            // "kind" exists just for taken blocks, so "taken" has to be asked first; at("kind")
            // would throw for the others. The local list hides the helper function of the same
            // name.
            kinds.push_back(block.at("taken") ? block.at("kind").get<std::string>() : "-");
        }
        EXPECT_EQ(kinds, c.kinds);
    }
}

// Blocks whose contents disagree with their own length or with the tape around them, each
// between a header and its data block: reelinfo names the block, the converters skip it with a
// warning and still take the file around it. Where only a player's way through the blocks is
// wrong (groups, loops, jumps, calls, selections), no data byte is at risk: a note, exit 0.
TEST(ReelinfoTzx, ABlockWhoseContentsDisagreeWithItsFrameIsAProblemNamingIt) {
    using tzx::block;
    using tzx::le;
    using tzx::text_field;
    // One archive info entry: an ID byte, then a length byte and four letters, 6 bytes in all.
    // With the count byte before it the block's contents are 7 bytes, the length given in the
    // first case below.
    const Bytes game = concat({{0x00}, text_field("Game")});
    // Offsets between blocks are signed, but le writes unsigned values; the cast wraps modulo
    // 65536, so -1 would be stored as 0xFFFF.
    const auto relative = [](std::int16_t blocks) {
        return le(static_cast<std::uint16_t>(blocks), 2);
    };
    // One selection: a two-byte offset and the field "Part" of 5 bytes. The 7 bytes and the count
    // byte make the length 8 of the select blocks below.
    const auto selection = [&](std::int16_t blocks) {
        return concat({relative(blocks), text_field("Part")});
    };
    // Two symbol definitions of 5 bytes, each a flag byte and two pulse lengths of 2 bytes.
    const Bytes two_pulses = concat({{0}, le(855, 2), le(855, 2), {0}, le(1710, 2), le(1710, 2)});
    // A malformed block and the words that must describe it. The block may in fact be two blocks
    // in a row, where the fault needs one to stand inside the other.
    struct Case {
        const char* name;
        Bytes block;
        const char* fault;
        // True where the contents are whole and just the order of playing is wrong: the finding is
        // then a note of kind malformed_control with exit code 0, otherwise a problem of kind
        // malformed_block with exit code 3.
        bool flow = false;
    };
    // The block under test is number 2 of 3, which gives the targets: selecting 5 ahead is block
    // 7, jumping by -2 is block 0, and of the calls 1 and 9 the first reaches block 3 and the
    // second block 11. For generalized data the need is 14 bytes of fields, 10 of symbol
    // definitions and one bit per data symbol: 9 symbols take 2 bytes, 26 in all, and 0x40000000
    // symbols take 134217728 + 24 bytes. That number has to be computed and refused without
    // reserving the space.
    const Case cases[] = {
        {"archive info announcing 2 strings holding 1", block(0x32, {le(7, 2), {2}, game}),
         "it announces 2 text strings but holds 1"},
        {"archive info with bytes after its strings", block(0x32, {le(9, 2), {1}, game, {0, 0}}),
         "2 bytes follow its last of 1 text strings"},
        {"archive info without its count", block(0x32, {le(0, 2)}),
         "its length leaves no room for its count of text strings"},
        {"generalized data claiming 0x40000000 symbols in 25 bytes",
         block(0x19, {le(25, 4),
                      le(0, 2),
                      le(0, 4),
                      {0},
                      {0},
                      le(0x40000000, 4),
                      {2},
                      {2},
                      tzx::filler(11)}),
         "its 0 pilot and sync symbols and 1073741824 data symbols need 134217752 bytes, its "
         "length is 25"},
        {"generalized data one byte short of its stream",
         block(0x19, {le(14 + 10 + 1, 4),
                      le(0, 2),
                      le(0, 4),
                      {0},
                      {0},
                      le(9, 4),
                      {2},
                      {2},
                      two_pulses,
                      {0xAA}}),
         "its 0 pilot and sync symbols and 9 data symbols need 26 bytes, its length is 25"},
        {"generalized data too short for its fields", block(0x19, {le(3, 4), {1, 2, 3}}),
         "its length 3 is too short for its 14 bytes of fields"},
        {"hardware type with an undefined support value", block(0x33, {{2}, {0, 1, 1}, {0, 2, 7}}),
         "its entry 2 gives the support value 7; only 0 to 3 are defined"},
        {"select announcing 2 selections holding 1", block(0x28, {le(8, 2), {2}, selection(1)}),
         "it announces 2 selections but holds 1"},
        {"select naming a block beyond the tape", block(0x28, {le(8, 2), {1}, selection(5)}),
         "it selects block 7, but the tape's blocks are 1 to 3", true},
        {"jump before the first block", tzx::jump(-2),
         "it jumps to block 0, but the tape's "
         "blocks are 1 to 3",
         true},
        {"jump to itself", tzx::jump(0), "it jumps to itself, which never ends", true},
        {"call beyond the tape", tzx::call_sequence({1, 9}),
         "it calls block 11, but the tape's blocks are 1 to 3", true},
        {"loop of no repetitions", tzx::loop_start(0), "it repeats its blocks 0 times", true},
        {"loop end without a loop", tzx::loop_end(), "it ends a loop that no loop start began",
         true},
        {"loops nested", concat({tzx::loop_start(2), tzx::loop_start(2)}),
         "it starts a loop inside another loop", true},
        {"group end without a group", tzx::group_end(),
         "it ends a group that no group start "
         "began",
         true},
        {"groups nested", concat({tzx::group_start("A"), tzx::group_start("B")}),
         "it starts a group inside another group", true},
        {"CSW of an undefined compression",
         block(0x18, {le(10, 4), le(0, 2), le(44100, 3), {3}, le(0, 4)}),
         "its compression type 3 is neither 1 (RLE) nor 2 (Z-RLE)"},
        {"CSW too short for its fields", block(0x18, {le(2, 4), {0, 0}}),
         "its length 2 is too short for its 10 bytes of fields"},
        {"direct recording of no bits in its last byte",
         block(0x15, {le(79, 2), le(0, 2), {0}, le(1, 3), {0xAA}}),
         "its last byte uses 0 of 8 bits"},
        {"stop if 48K with contents", block(0x2A, {le(5, 4)}),
         "its length field says 5; the block always has 0"},
        {"signal level of a wrong length", block(0x2B, {le(2, 4), {1}}),
         "its length field says 2; the block always has 1"},
        {"signal level neither low nor high", tzx::signal_level(2),
         "its signal level 2 is neither 0 (low) nor 1 (high)"},
        {"snapshot of an undefined type", block(0x40, {{2}, le(1, 3), {0}}),
         "its snapshot type 2 is neither 0 (.Z80) nor 1 (.SNA)"},
        {"glue without the signature", block(0x5A, {{'X', 'T', 'A', 'P', 'E', '!', 0x1A, 1, 20}}),
         "it does not hold the TZX signature after its ID"},
    };
    const Bytes header = tap_header(3, "a", 2);
    const Bytes data = tap_block(0xFF, {1, 2});
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes file =
            concat({tzx::header(), tzx::standard(header), c.block, tzx::standard(data)});
        // Where a case holds two blocks, the second is the one at fault.
        const std::size_t number = std::string(c.name).ends_with("nested") ? 3 : 2;
        test::write_bytes(dir.file("t.tzx"), file);
        const auto [report, code] = inspect_file(dir.file("t.tzx"));
        EXPECT_EQ(code, c.flow ? 0 : 3);
        // A fault in the order of playing must not appear among the problems, and a fault in the
        // contents must.
        EXPECT_EQ(report.at("problems").empty(), c.flow) << report;
        json findings = json::array();
        // Notes that a block carries no data are passed over, as they tell of the skip and not of
        // the fault. One finding must remain, so an inner loop or group is reported once, and its
        // missing end adds nothing.
        for (const json& finding : report.at(c.flow ? "notes" : "problems")) {
            if (finding.at("kind") != "skipped_no_data") {
                findings.push_back(finding);
            }
        }
        ASSERT_EQ(findings.size(), 1u) << findings;
        const json& problem = findings.at(0);
        EXPECT_EQ(problem.at("kind"), c.flow ? "malformed_control" : "malformed_block");
        EXPECT_EQ(problem.at("where").at("block"), number);
        const std::string message = problem.at("message");
        // The part before " is malformed: " names the block and is checked by itself further down;
        // the words about data bytes are added for faults of playing order alone.
        EXPECT_TRUE(message.ends_with(std::string(" is malformed: ") + c.fault +
                                      (c.flow ? "; it changes no data byte" : "")))
            << message;
        // The first and last blocks still pair up as header and data. Had the walk lost its place
        // in the malformed block, the data block would be missing or headerless.
        EXPECT_EQ(report.at("blocks").at(0).at("kind"), "header");
        EXPECT_EQ(report.at("blocks").back().at("kind"), "data");

        // The same bytes go through the converter's own entry point: it must deliver header and
        // data unchanged and warn once, about the malformed block.
        const tape::TzxTape converted = tape::tzx_to_tap(file);
        EXPECT_EQ(Bytes(converted.tap), concat({header, data}));
        ASSERT_EQ(converted.warnings.size(), 1u);
        EXPECT_EQ(converted.warnings[0].kind, tape::TzxWarningKind::malformed);
        // Both programs must name the block and its fault in the same words; just the joint
        // between the two parts differs. This ties the two wordings together, so changing one
        // alone fails here.
        EXPECT_EQ(tape::tzx_warning_text(converted.warnings[0]),
                  message.substr(0, message.find(" is malformed: ")) +
                      " skipped: it is malformed: " + c.fault);
    }
}

// A block whose length field reaches past the end of the file swallows the rest of the tape.
TEST(ReelinfoTzx, ABlockWhoseCountRunsPastTheEndIsACutBlock) {
    // Four of the blocks give a text or data length of 20 with one or two bytes behind it; the
    // last announces 3 hardware entries, 9 bytes, and holds one entry of 3. The missing bytes lie
    // past the end of the file, so these are cut blocks and not malformed ones.
    const Bytes cut[] = {tzx::block(0x30, {{20}, {'a', 'b'}}),
                         tzx::block(0x31, {{5}, {20}, {'a', 'b'}}),
                         tzx::block(0x21, {{20}, {'a', 'b'}}),
                         tzx::block(0x35, {tzx::filler(16), tzx::le(20, 4), {1}}),
                         tzx::block(0x33, {{3}, {0, 1, 1}})};
    TempDir dir;
    for (const Bytes& block : cut) {
        // The first byte of a block is its ID, which is what tells the cases apart in a failure.
        SCOPED_TRACE(block[0]);
        // A whole block comes first, so the cut one is expected as number 2.
        test::write_bytes(dir.file("t.tzx"),
                          concat({tzx::header(), tzx::standard(tap_block(0xFF, {1})), block}));
        const auto [report, code] = inspect_file(dir.file("t.tzx"));
        EXPECT_EQ(code, 3);
        EXPECT_EQ(kinds_and_blocks(report.at("problems")),
                  (std::vector<std::pair<std::string, int>>{{"cut_block", 2}}));
    }
}

// --- Images of every writer ---

struct Written {
    std::string path;
    Bytes bytes;
};

// Runs the suite's writers to make real images for the tests below. GoogleTest builds a new
// fixture for each test, so images are not shared between tests.
class ReelinfoWriters : public ::testing::Test {
protected:
    // The bundled sample tape (a program "hello" of 60 bytes, a CODE file "code" of 1500 bytes
    // at 32768 and a headerless block of 300 bytes) stored by each writer.
    std::string write(const std::string& program, const std::string& image,
                      std::vector<std::string> extra = {}) {
        // The file name is the caller's choice, and it shows in the image: some writers derive the
        // name of the disk or file from this path.
        const std::string path = dir.file(image);
        // The arguments that reelkit and reelvault take; the branches below replace them for the
        // programs that are called in another way.
        std::vector<std::string> args = {sample_tape(), "1", path};
        if (program == "reelcopy") {
            args = {sample_tape(), path};
        } else if (program == "rawpack") {
            // rawpack stores a plain binary file and not the tape, and is the one program that
            // gets the extra options, ahead of its output and input.
            args = extra;
            args.insert(args.end(),
                        {"-o", path, std::string(REEL_SOURCE_DIR) + "/samples/hello.bin"});
        } else if (program == "unreel") {
            // unreel reads a D80 image, so one is first made from the sample tape with reelcopy;
            // the path returned is then a tape and not an image.
            EXPECT_EQ(run_program("reelcopy", {sample_tape(), dir.file("u.d80")}).exit_code, 0);
            args = {dir.file("u.d80"), path};
        }
        const auto run = run_program(program, args);
        // An EXPECT and not an ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value. After a failure the path is still returned, and later checks may fail
        // as a consequence.
        EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
        return path;
    }

    // Shared by write() and the test itself, so two files of one test need different names or the
    // later replaces the earlier.
    TempDir dir;
};

// Checks the fields that come from the tape header. "data_length" is the length that header
// announces; the length of the stored file is a separate key, "length", which callers check on
// their own.
void expect_tape_header(const json& entry, int type, const std::string& name, int length,
                        int param1, int param2) {
    EXPECT_EQ(entry.at("type"), type);
    EXPECT_EQ(entry.at("name"), name);
    EXPECT_EQ(entry.at("data_length"), length);
    EXPECT_EQ(entry.at("param1"), param1);
    EXPECT_EQ(entry.at("param2"), param2);
}

TEST_F(ReelinfoWriters, ConverterImagesListWhatWasStoredAndAreSound) {
    // Each row gives the program, the sectors its geometry describes and the sectors in the image
    // file. reelvault's file is 2048 - 2032 = 16 sectors longer than its geometry, which must give
    // a note and no problem.
    for (const auto& [program, sectors, stored] :
         {std::tuple{"reelkit", 1804, 1804}, std::tuple{"reelvault", 2032, 2048}}) {
        SCOPED_TRACE(program);
        const auto [file, code] = inspect_file(write(program, std::string(program) + ".mbd"));
        EXPECT_EQ(code, 0);
        EXPECT_EQ(file.at("format"), "mb02");
        EXPECT_EQ(file.at("problems"), json::array());
        EXPECT_EQ(kinds(file.at("notes")),
                  (stored == 2048 ? std::multiset<std::string>{"extra_sectors"}
                                  : std::multiset<std::string>{}));
        EXPECT_EQ(file.at("disk").at("geometry_sectors"), sectors);
        EXPECT_EQ(file.at("disk").at("image_sectors"), stored);
        // The last 4 are the files' sectors of 1024 bytes: 60 bytes take 1, 1500 take 2 and 300
        // take 1.
        EXPECT_EQ(file.at("used_sectors"), 2 + 4 + 4 + 1 + 1 + 4); // 0, 1, FATs, root, dir, files
        ASSERT_EQ(file.at("directories").size(), 1u);
        const json& directory = file.at("directories").at(0);
        EXPECT_EQ(directory.at("number"), 1);
        // The directory is named after the path of the tape it was made from, cut by the same rule
        // as in name_from.
        EXPECT_EQ(directory.at("name"), name_from(sample_tape()));
        const json& entries = directory.at("entries");
        ASSERT_EQ(entries.size(), 3u);
        expect_tape_header(entries[0], 0, "hello", 60, 10, 60);
        expect_tape_header(entries[1], 3, "code", 1500, 32768, 32768);
        // A headerless block has no tape header to show, so just its kind and length are checked
        // here.
        EXPECT_EQ(entries[2].at("kind"), "body");
        EXPECT_EQ(entries[2].at("length"), 300);
        // The files lie one after another from sector 128: one sector, then 129 and 130, then 131.
        for (const auto& [i, length, first, count] :
             {std::tuple{0, 60, 128, 1}, std::tuple{1, 1500, 129, 2}, std::tuple{2, 300, 131, 1}}) {
            EXPECT_EQ(entries[i].at("length"), length);
            EXPECT_EQ(entries[i].at("first_sector"), first);
            EXPECT_EQ(entries[i].at("sectors"), count);
            EXPECT_EQ(entries[i].at("flag"), 0xFF);
            // The key is left out for these files instead of being given as null.
            EXPECT_FALSE(entries[i].contains("date_time"));
        }
    }
}

TEST_F(ReelinfoWriters, RawpackImagesOfAnyGeometryAreSound) {
    const std::string path = write("rawpack", "a.mbd", {"-a", "24576"});
    const auto [plain, plain_code] = inspect_file(path);
    EXPECT_EQ(plain_code, 0);
    EXPECT_EQ(plain.at("problems"), json::array());
    const json& entry = plain.at("directories").at(0).at("entries").at(0);
    // The file takes its name from the image's path, not from hello.bin. The address given with -a
    // lands in the entry's own field, checked next; the first parameter of the tape header stays
    // 32768.
    expect_tape_header(entry, 3, name_from(path), 228, 32768, 32768);
    EXPECT_EQ(entry.at("address"), 24576);

    // A geometry of 80 x 10 x 2 = 1600 sectors and a directory number other than 1, to show that
    // neither is taken for granted by the checks.
    const auto [odd, odd_code] =
        inspect_file(write("rawpack", "b.mbd", {"-nt", "80", "-ns", "10", "-d", "5"}));
    EXPECT_EQ(odd_code, 0);
    EXPECT_EQ(odd.at("problems"), json::array());
    EXPECT_EQ(odd.at("disk").at("geometry_sectors"), 80 * 10 * 2);
    EXPECT_EQ(odd.at("directories").at(0).at("number"), 5);

    // 127 x 8 x 2 in its own 2032 sectors, where the larger converter keeps 2048.
    const auto [vault, vault_code] =
        inspect_file(write("rawpack", "c.mbd", {"-nt", "127", "-ns", "8", "-nsur", "2"}));
    EXPECT_EQ(vault_code, 0);
    EXPECT_EQ(vault.at("problems"), json::array());
    // Image and geometry agree here, so the note about extra sectors that reelvault's image gets
    // must not appear.
    EXPECT_EQ(vault.at("notes"), json::array());
    EXPECT_EQ(vault.at("disk").at("image_sectors"), 2032);
}

TEST_F(ReelinfoWriters, D80ImagesAndExtractedTapesListWhatWasStoredAndAreSound) {
    const auto [disk, code] = inspect_file(write("reelcopy", "disk.d80"));
    EXPECT_EQ(code, 0);
    EXPECT_EQ(disk.at("format"), "d80");
    EXPECT_EQ(disk.at("problems"), json::array());
    EXPECT_EQ(disk.at("disk").at("geometry_sectors"), 1440);
    EXPECT_EQ(disk.at("disk").at("name"), name_from(dir.file("disk.d80")));
    // The first 14 sectors hold no files, and the files take 1 + 3 + 1 = 5 of the rest, which
    // leaves 1421.
    EXPECT_EQ(disk.at("free_sectors"), 1440 - 14 - 5);
    const json& entries = disk.at("entries");
    ASSERT_EQ(entries.size(), 3u);
    // Sectors have 512 bytes here, so the 1500 bytes of "code" need 3 where the MB-02 image needs
    // 2. The headerless block gets a made-up name and keeps its flag; the two files with headers
    // have null there.
    for (const auto& [i, letter, name, length, first, count, flag] :
         {std::tuple{0, "P", "hello", 60, 14, 1, json(nullptr)},
          std::tuple{1, "B", "code", 1500, 15, 3, json(nullptr)},
          std::tuple{2, "H", "BODY     A", 300, 18, 1, json(0xFF)}}) {
        EXPECT_EQ(entries[i].at("slot"), i);
        EXPECT_EQ(entries[i].at("type_letter"), letter);
        EXPECT_EQ(entries[i].at("name"), name);
        EXPECT_EQ(entries[i].at("length"), length);
        EXPECT_EQ(entries[i].at("first_sector"), first);
        EXPECT_EQ(entries[i].at("sectors"), count);
        EXPECT_EQ(entries[i].at("flag"), flag);
    }

    // The tape unreel writes back lists as the sample tape itself.
    const auto [tape, tape_code] = inspect_file(write("unreel", "back.tap"));
    const auto [sample, sample_code] = inspect_file(sample_tape());
    EXPECT_EQ(tape_code, 0);
    EXPECT_EQ(sample_code, 0);
    EXPECT_EQ(tape.at("problems"), json::array());
    // Rows hold offsets, names and parameters too, so this equality says that the way through the
    // D80 image and back lost nothing that a listing shows.
    EXPECT_EQ(tape.at("blocks"), sample.at("blocks"));
    // Two files of two blocks each and the headerless one; without this count, two empty lists
    // would compare as equal.
    EXPECT_EQ(tape.at("blocks").size(), 5u);
}

TEST_F(ReelinfoWriters, TheTableFitsOneHundredColumns) {
    // The widest line a tape can have: a program without autostart, five digits everywhere.
    const Bytes widest = tap_file(0, "0123456789", Bytes(10000), 32768, 10000);
    test::write_bytes(dir.file("wide.tap"), widest);
    // The same two blocks in a TZX file, whose table has one more column. The header ends after 2
    // + 19 = 21 bytes, which is where the tape is split.
    test::write_bytes(
        dir.file("wide.tzx"),
        concat({tzx::header(), tzx::standard(Bytes(widest.begin(), widest.begin() + 21)),
                tzx::standard(Bytes(widest.begin() + 21, widest.end()))}));
    const Outcome run =
        reelinfo({sample_tape(), write("reelkit", "k.mbd"), write("reelcopy", "c.d80"),
                  write("rawpack", "r.mbd"), dir.file("wide.tap"), dir.file("wide.tzx")});
    EXPECT_EQ(run.code, 0);
    std::istringstream lines(run.out);
    std::size_t count = 0;
    for (std::string line; std::getline(lines, line); ++count) {
        // This counts bytes and covers the summary lines as well, so the length of the temporary
        // directory's path is part of what must fit.
        EXPECT_LE(line.size(), 100u) << line;
    }
    // Guards against passing on an output that is empty or nearly so.
    EXPECT_GT(count, 20u);
}

// --- Damage planted in sound images ---

// Recomputes the FAT checksum and copies the first FAT copy over the second, as a writer does,
// so that only the planted change is wrong.
void seal_fat(Bytes& image) {
    // The layout is worked out from the length of the image, not read from its boot sector.
    // Changes to the length or to the place of the FAT must therefore not be combined with this
    // function.
    const mb02::Layout layout = mb02::layout_for(static_cast<std::uint32_t>(image.size() / 1024));
    std::uint8_t* fat = image.data() + layout.first_fat * 1024;
    // The checksum is kept in byte 1 of the FAT itself. It must be written before the copy below,
    // or the second FAT would keep the old one and the two would differ.
    fat[1] = mb02::fat_checksum({fat, layout.fat_bytes()});
    std::copy_n(fat, layout.fat_bytes(), image.data() + layout.second_fat * 1024);
}

// Makes a damage that sets one FAT word. The first copy starts at sector 2 and has two bytes per
// sector, so the word of sector 129 is at 2048 + 258 = 2306. The arguments are captured by value
// because the function outlives this call.
std::function<void(Bytes&)> fat_word_set(std::uint32_t sector, std::uint16_t word) {
    return [=](Bytes& image) {
        write_le16(image.data() + 2 * 1024 + 2 * sector, word);
        seal_fat(image);
    };
}

// One way to damage a sound image and the kind of problem it must lead to. The function changes
// the bytes in place and may change their number.
struct Damage {
    const char* kind;
    std::function<void(Bytes&)> plant;
};

// reelkit's image of the sample tape: FAT copies at 2 and 6, root at 10, directory 1 at 11,
// "hello" in 128, "code" in 129-130, the headerless file in 131.
const Damage mb02_damage[] = {
    {"partial_sector", [](Bytes& i) { i.resize(i.size() + 100); }},
    {"too_small", [](Bytes& i) { i.resize(1000); }},
    {"boot_constants", [](Bytes& i) { i[37] = 1; }},
    {"bad_layout", [](Bytes& i) { write_le16(&i[mb02::kBootRootSector], 3); }},
    {"geometry_mismatch", [](Bytes& i) { write_le16(&i[mb02::kBootTracks], 83); }},
    {"geometry_mismatch", [](Bytes& i) { i.resize(i.size() + 1024); }},
    {"fat_length", [](Bytes& i) { write_le16(&i[mb02::kBootFatLength], 2048); }},
    {"disk_id_check", [](Bytes& i) { i[mb02::kBootDiskId + 3] ^= 1; }},
    {"fat_copies_differ", [](Bytes& i) { i[6 * 1024 + 900] ^= 0x40; }},
    {"fat_checksum", [](Bytes& i) { i[2 * 1024 + 1] ^= 1, i[6 * 1024 + 1] ^= 1; }},
    {"reserved_word", fat_word_set(1, 0)},
    {"missing_sector", fat_word_set(1900, 0)},
    {"lost_sector", fat_word_set(500, 0x8400)},
    {"root_slot_word", [](Bytes& i) { write_le16(&i[10 * 1024 + 4 + 2], 11); }},
    {"name_check", [](Bytes& i) { i[10 * 1024 + 4 + 1] ^= 0x55; }},
    {"no_directory_header", [](Bytes& i) { i[11 * 1024] = 0; }},
    {"chain_out_of_range", fat_word_set(129, 0xC000 | 1900)},
    {"chain_reserved", fat_word_set(129, 0xC004)},
    {"chain_loop", fat_word_set(130, 0xC000 | 129)},
    {"chain_free_sector", fat_word_set(129, 0xC000 | 600)},
    {"chain_bad_end", fat_word_set(128, 0x8000)},
    {"cross_link", fat_word_set(128, 0xC000 | 130)},
    {"length_mismatch", [](Bytes& i) { write_le32(&i[11 * 1024 + 32 + 24], 2000); }},
};

// reelcopy's image of the sample tape: "hello" in 14, "code" in 15-17, the headerless file in 18.
std::function<void(Bytes&)> d80_value(std::uint32_t sector, std::uint16_t value) {
    // Goes through the library's own loader and setter, so the tests need not know how the values
    // are packed in the table. The setter works on the loaded image, whose bytes must then be
    // copied back.
    return [=](Bytes& bytes) {
        d80::D80Image image =
            d80::load_d80_image(std::span<const std::uint8_t>(bytes), bytes.size());
        d80::d80_fat_set(image, sector, value);
        bytes = image.bytes;
    };
}

// The links are planted on known sectors: 15 to 13 points below sector 14, the first a file can
// have; 16 to 15 goes back; 15 to 200 leaves for a free sector; 14 to 16 leads "hello" into
// "code". Sector 100 is given a value although no file reaches it. The last case gives a length of
// 1000, which needs two sectors of 512 bytes.
const Damage d80_damage[] = {
    {"image_length", [](Bytes& i) { i.resize(i.size() - 512); }},
    {"unavailable_value", d80_value(3, 0)},
    {"spare_nibble", [](Bytes& i) { i[3 * 512 + 511] = 0; }},
    {"lost_sector", d80_value(100, 0xE05)},
    {"chain_out_of_range", d80_value(15, 13)},
    {"chain_loop", d80_value(16, 15)},
    {"chain_bad_value", d80_value(15, 0xDFF)},
    {"chain_free_sector", d80_value(15, 200)},
    {"cross_link", d80_value(14, 16)},
    {"length_mismatch", [](Bytes& i) { write_le16(&i[6 * 512 + 11], 1000); }},
};

// An image whose signature is damaged is no image to the readers, but its length still matches
// the geometry its system sector gives: reelinfo says which image it nearly is, instead of
// listing its bytes as a tape.
TEST_F(ReelinfoWriters, AnImageWithADamagedSignatureIsNamed) {
    // Which writer makes the image, the offset and bytes to overwrite, and the end of the message
    // expected.
    struct Case {
        const char* program;
        const char* image;
        std::size_t at;
        Bytes damage;
        const char* says;
    };
    // The MB-02 message gives both signature bytes with their expected values, whichever of them
    // is wrong, so the two cases differ in which one does not match. For D80 the four bytes of the
    // signature are cleared.
    const Case cases[] = {
        {"reelkit",
         "k.mbd",
         0,
         {0x00},
         "it looks like an MB-02 image whose signature is damaged: byte 0 is 0x00 (0x18 "
         "expected), byte 3 is 2 (2 expected)"},
        {"reelvault",
         "v.mbd",
         3,
         {0x01},
         "it looks like an MB-02 image whose signature is damaged: byte 0 is 0x18 (0x18 "
         "expected), byte 3 is 1 (2 expected)"},
        {"reelcopy",
         "c.d80",
         204,
         {0, 0, 0, 0},
         "it looks like a D80 image without its \"SDOS\" signature at byte 204"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        const std::string path = write(c.program, c.image);
        Bytes bytes = test::read_bytes(path);
        // Overwrites in place and keeps the length, which has to agree with the geometry for the
        // image to be recognized.
        std::copy(c.damage.begin(), c.damage.end(), bytes.begin() + static_cast<long>(c.at));
        test::write_bytes(path, bytes);
        const Outcome run = reelinfo({path});
        EXPECT_EQ(run.code, 3);
        // The whole output is compared: a summary and one problem, with no table of blocks between
        // them.
        EXPECT_EQ(run.out, path + ": unknown format, " + std::to_string(bytes.size()) +
                               " bytes, 1 problem\nproblem unknown_format: neither a disk image "
                               "nor a tape: " +
                               c.says + "\n");
    }
}

TEST_F(ReelinfoWriters, EveryDamageTheCheckersKnowIsAProblem) {
    // Both images are written once, before the loop starts; the pair joins each with the list of
    // damages that fits it.
    for (const auto& [image, damage] :
         {std::pair{write("reelkit", "disk.mbd"), std::span<const Damage>(mb02_damage)},
          std::pair{write("reelcopy", "disk.d80"), std::span<const Damage>(d80_damage)}}) {
        const Bytes sound = test::read_bytes(image);
        for (const Damage& d : damage) {
            SCOPED_TRACE(d.kind);
            // Each damage starts from a fresh copy, so damages do not add up.
            Bytes bytes = sound;
            d.plant(bytes);
            test::write_bytes(dir.file("damaged"), bytes);
            const auto [file, code] = inspect_file(dir.file("damaged"));
            EXPECT_EQ(code, 3);
            // The planted kind must appear once, but others may stand beside it: a link that
            // leaves a chain early, for example, also strands the sectors behind it.
            EXPECT_EQ(kinds(file.at("problems")).count(d.kind), 1u) << file.at("problems");
            // The damaged file has no extension, so the format must come from its contents, even
            // when it was cut to 1000 bytes.
            EXPECT_EQ(file.at("format"), image.ends_with(".mbd") ? "mb02" : "d80");
        }
    }
}

TEST_F(ReelinfoWriters, AnotherLayoutOnASoundDiskIsANote) {
    Bytes bytes = test::read_bytes(write("reelkit", "disk.mbd"));
    // Swaps the places of the first and second FAT, which are 2 and 6 on this image. The two
    // copies are equal, so both pointers still lead to a valid table and nothing but the unusual
    // order is left to report.
    write_le16(&bytes[mb02::kBootFirstFat], 6);
    write_le16(&bytes[mb02::kBootSecondFat], 2);
    test::write_bytes(dir.file("swapped.mbd"), bytes);
    const auto [file, code] = inspect_file(dir.file("swapped.mbd"));
    EXPECT_EQ(code, 0);
    EXPECT_EQ(file.at("problems"), json::array());
    EXPECT_EQ(kinds(file.at("notes")), std::multiset<std::string>{"layout_not_standard"});
    EXPECT_EQ(file.at("directories").at(0).at("entries").size(), 3u);
}

TEST_F(ReelinfoWriters, WhatTheReadersTakeAsSoundIsSoundAndNoMore) {
    // reelkit's image of the sample tape: directory 1 in sector 11, "hello" (entry 1) in 128,
    // "code" (entry 2) in 129-130, the headerless file (entry 3) in 131.
    const Bytes sound = test::read_bytes(write("reelkit", "disk.mbd"));

    // Real disks keep flag bits above the 14 bits of an entry's first sector.
    Bytes flagged = sound;
    // Entries have 32 bytes, so entry 1 starts 32 bytes into sector 11, and its first sector is
    // the word at its offset 30. 0xC000 | 128 is 0xC080, whose lower 14 bits are still 128.
    write_le16(&flagged[11 * 1024 + 32 + 30], 0xC000 | 128);
    test::write_bytes(dir.file("flagged.mbd"), flagged);
    // Not const, unlike in the other tests, because std::tie assigns new reports to the same two
    // names further down.
    auto [file, code] = inspect_file(dir.file("flagged.mbd"));
    EXPECT_EQ(code, 0);
    EXPECT_EQ(file.at("problems"), json::array());
    EXPECT_EQ(file.at("directories").at(0).at("entries").at(0).at("first_sector"), 128);
    EXPECT_EQ(file.at("directories").at(0).at("entries").at(0).at("sectors"), 1);

    // An entry in use of a kind no program here interprets is listed as such, and the sectors
    // it may own are not called lost.
    Bytes unknown = sound;
    // The first byte of entry 2 is its kind. The chain in sectors 129 and 130 stays in the FAT,
    // with no known entry that owns it.
    unknown[11 * 1024 + 2 * 32] = 0xB1;
    test::write_bytes(dir.file("unknown.mbd"), unknown);
    std::tie(file, code) = inspect_file(dir.file("unknown.mbd"));
    EXPECT_EQ(code, 0);
    EXPECT_EQ(file.at("problems"), json::array());
    EXPECT_EQ(kinds(file.at("notes")), std::multiset<std::string>{"unknown_entry"});
    // Refers into file, so it must not be used after the next std::tie replaces that report.
    const json& entry = file.at("directories").at(0).at("entries").at(1);
    EXPECT_EQ(entry.at("kind"), "unknown");
    EXPECT_EQ(entry.at("kind_byte"), 0xB1);
    const Outcome text = reelinfo({dir.file("unknown.mbd")});
    // The row shows the raw kind byte next to the fields of the tape header, which are still read.
    EXPECT_NE(text.out.find("\n    2 0xB1 Bytes     \"code\"          1500"), std::string::npos)
        << text.out;
    EXPECT_NE(text.out.find("note unknown_entry: directory 1, entry 2: the entry's kind 0xB1"),
              std::string::npos)
        << text.out;

    // A link word of 0xFF00 or more is no link for any reader: unvault refuses the file, and
    // reelinfo does not call the image sound.
    Bytes marked = sound;
    // Sector 129 is the first of "code"; its word becomes 0xFF82 in place of the link to 130.
    // Sealing the FAT afterwards keeps its checksum and second copy right, so the link is the one
    // thing planted.
    write_le16(&marked[2 * 1024 + 2 * 129], 0xFF00 | 130);
    seal_fat(marked);
    test::write_bytes(dir.file("marked.mbd"), marked);
    std::tie(file, code) = inspect_file(dir.file("marked.mbd"));
    EXPECT_EQ(code, 3);
    // Counted and not compared as a whole, since other kinds may accompany the broken chain.
    EXPECT_EQ(kinds(file.at("problems")).count("chain_bad_end"), 1u) << file.at("problems");
    const auto extracted = run_program("unvault", {dir.file("marked.mbd"), dir.file("t.tap")});
    // Runs the real reader on the same image to show that both programs judge it alike.
    EXPECT_EQ(extracted.exit_code, 5);
    EXPECT_NE(extracted.out.find("Disk error!!!"), std::string::npos) << extracted.out;
}

TEST_F(ReelinfoWriters, RandomDamageNeverCrashes) {
    const Bytes sound[] = {test::read_bytes(write("reelkit", "disk.mbd")),
                           test::read_bytes(write("reelcopy", "disk.d80")),
                           test::read_bytes(sample_tape())};
    // A fixed seed gives the same damage on each run, so the round number in a failure is enough
    // to repeat it.
    std::mt19937 random(20261216);
    const std::string path = dir.file("damaged");
    for (int round = 0; round < 300; ++round) {
        // 300 rounds give each of the three files 100 turns.
        Bytes bytes = sound[round % 3];
        // Most of an image's structure lies in its first sectors.
        const std::size_t span = std::min<std::size_t>(bytes.size(), 16 * 1024);
        // Between 1 and 16 bytes are overwritten; two hits may fall on the same place, and a byte
        // may get the value it had.
        for (int hits = 1 + static_cast<int>(random() % 16); hits > 0; --hits) {
            // In an assignment the right side is evaluated first, since C++17, so the value is
            // drawn before the place. The order is fixed, and with it the sequence of damages.
            bytes[random() % span] = static_cast<std::uint8_t>(random());
        }
        if (round % 5 == 0) {
            // Every fifth round also cuts the file, to a length from 0 up to its full size. As 3
            // and 5 have no common factor, the cuts reach all three files, 20 times each.
            bytes.resize(random() % (bytes.size() + 1));
        }
        test::write_bytes(path, bytes);
        // "--" just ends the options, so the second run gives the text listing with the same
        // number of arguments.
        for (const char* json_flag : {"--json", "--"}) {
            const Outcome run = reelinfo({json_flag, path});
            // Damage may miss whatever the checks look at, so 0 is as good as 3; the other codes
            // would mean that a readable file was refused.
            EXPECT_TRUE(run.code == 0 || run.code == 3) << run.code << " in round " << round;
        }
    }
}

// --- The command line ---

TEST(ReelinfoCommandLine, TheHighestExitCodeOfTheFilesWins) {
    TempDir dir;
    Bytes bad_sum = tap_block(0xFF, {1});
    // One flipped bit in the checksum, the last byte of the tape, gives a file with a single
    // problem.
    bad_sum.back() ^= 1;
    test::write_bytes(dir.file("bad.tap"), bad_sum);
    const std::string sound = sample_tape();
    const std::string bad = dir.file("bad.tap");
    const std::string missing = dir.file("missing.tap");
    EXPECT_EQ(reelinfo({sound, sound}).code, 0);
    // The problem in the middle file must outlast the sound file after it. Below, 3 for a problem
    // also wins over 2 for a file that cannot be read, and 2 over 0.
    EXPECT_EQ(reelinfo({sound, bad, sound}).code, 3);
    EXPECT_EQ(reelinfo({bad, missing}).code, 3);
    EXPECT_EQ(reelinfo({missing, sound}).code, 2);
    // A directory can be named but not read as a file, and counts like a missing one.
    EXPECT_EQ(reelinfo({dir.path()}).code, 2);

    // A file that cannot be opened is reported twice, on the error stream and as an object with
    // "error" in the JSON, so the list keeps one object per argument, in their order. The next
    // file is still examined.
    const Outcome run = reelinfo({"--json", missing, bad});
    EXPECT_EQ(run.err, "reelinfo: " + missing + ": No such file or directory\n");
    const json files = json::parse(run.out).at("files");
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].at("error"), "No such file or directory");
    EXPECT_EQ(files[0].at("format"), "unknown");
    EXPECT_EQ(files[0].at("problems"), json::array());
    EXPECT_EQ(files[1].at("path"), bad);
    EXPECT_EQ(kinds(files[1].at("problems")), std::multiset<std::string>{"checksum"});
}

TEST(ReelinfoCommandLine, AFileThatFailsToReadIsReportedNotListedShort) {
    MemoryFileSystem fs;
    // Each file takes 21 + 604 = 625 bytes, 1250 in all, so a read that fails after 1000 has
    // already delivered the first file whole. Listing what had arrived would look like a shorter
    // tape.
    fs.put("/tape.tap", concat({tap_file(3, "a", Bytes(600)), tap_file(3, "b", Bytes(600))}));
    fs.faults.read_fails_after = 1000;
    const Outcome run = reelinfo({"/tape.tap"}, fs);
    EXPECT_EQ(run.code, 2);
    // Nothing may be listed from the part that was read before the failure.
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "reelinfo: /tape.tap: Input/output error\n");
    // Without the fault the same file is sound, which shows that the fault alone caused the
    // failure.
    fs.faults.read_fails_after.reset();
    EXPECT_EQ(reelinfo({"/tape.tap"}, fs).code, 0);
}

TEST(ReelinfoCommandLine, APathThatIsNotUtf8IsReplacedAndGivenAsBytes) {
    TempDir dir;
    // In UTF-8 the byte 0xE9 starts a sequence of three bytes, but a '.' follows, so the name is
    // invalid there.
    const std::string path = dir.file("caf\xE9.tap");
    test::write_bytes(path, tap_file(3, "x", {1}));
    const Outcome run = reelinfo({"--json", path});
    EXPECT_EQ(run.code, 0);
    const json file = json::parse(run.out).at("files").at(0);
    // JSON text must be valid UTF-8, so the bad byte becomes the replacement character. The exact
    // name is then lost from "path", which is why the bytes are given as well.
    EXPECT_EQ(file.at("path"), dir.file("caf\uFFFD.tap"));
    std::vector<int> bytes;
    for (const char c : path) {
        // char may be signed, and 0xE9 would then become -23; the cast keeps it at 233.
        bytes.push_back(static_cast<std::uint8_t>(c));
    }
    EXPECT_EQ(file.at("path_bytes"), json(bytes));
    // A path that is valid UTF-8 has no need of the extra key, and it is left out.
    EXPECT_FALSE(
        json::parse(reelinfo({"--json", sample_tape()}).out)["files"][0].contains("path_bytes"));
}

// Every listing, written as it goes, is byte for byte what a standard serializer writes of the
// same document (keys in their order, UTF-8 as it stands): control bytes, quotes and backslashes
// in paths and names escaped, numbers and nulls in their shortest form.
TEST(ReelinfoJson, EachListingIsWhatAStandardSerializerWrites) {
    TempDir dir;
    // A path with quotes, a backslash, a line break and the control byte 0x01, which need escapes,
    // and with 0x7F and a two-byte UTF-8 letter, which stand as they are.
    const std::string odd = dir.file("a \"quoted\"\\ name\n\x01\x7F\xC3\xA9.tap");
    test::write_bytes(odd, concat({tap_file(0, "a\"b\\c\x7F\x60", Bytes(3, 1), 40000, 3),
                                   tap_header(3, "cut", 9, 0, 0), tap_block(0xFF, {1})}));
    const std::string image = dir.file("k.mbd");
    ASSERT_EQ(run_program("reelkit", {sample_tape(), "1", image}).exit_code, 0);
    const std::string d80 = dir.file("c.d80");
    ASSERT_EQ(run_program("reelcopy", {sample_tape(), d80}).exit_code, 0);
    Bytes damaged = test::read_bytes(image);
    damaged[0x200] ^= 0x55;
    test::write_bytes(dir.file("damaged.mbd"), damaged);
    test::write_bytes(dir.file("tzx.tzx"),
                      concat({tzx::header(), tzx::text("a \"text\""),
                              tzx::standard(tap_block(0xFF, {1, 2, 3})), tzx::pause(100)}));
    // Read as a length word, the first two bytes say 65535, far more than the file holds, so this
    // one is of unknown format.
    test::write_bytes(dir.file("none"), Bytes(4, 0xFF));
    // Covers both image formats, both tape formats, damage, an unknown format, a missing file and
    // a path that is not UTF-8, since each leads through different parts of the writer.
    const Outcome run = reelinfo({"--json", sample_tape(), odd, image, d80, dir.file("damaged.mbd"),
                                  dir.file("tzx.tzx"), dir.file("none"), dir.file("missing"),
                                  std::string("bad\xFF\xC3")});
    EXPECT_EQ(run.code, 3);
    // ordered_json keeps the keys as they were read; the plain json type sorts them, and the
    // comparison below would fail on their order.
    const auto document = nlohmann::ordered_json::parse(run.out);
    EXPECT_EQ(document.at("files").size(), 9u);
    // dump() without an indent writes the compact form with no line break at the end, so the one
    // that the program prints is added.
    EXPECT_EQ(document.dump() + "\n", run.out);
}

TEST(ReelinfoCommandLine, UsageHelpAndVersion) {
    const std::string usage = "Usage: reelinfo [--json] FILE...\n";
    const std::string try_help = "Try 'reelinfo --help' for more information.\n";
    // Arguments, exit code, output and errors of each call. All tuples must have the same type for
    // the list to be deduced, hence the spelled-out std::string() and vectors. Wrong usage gives
    // code 1 with nothing on the output; "--json" without a file is wrong usage too.
    for (const auto& [args, code, out, err] : {
             std::tuple{std::vector<std::string>{}, 1, std::string(), usage + try_help},
             std::tuple{std::vector<std::string>{"--json"}, 1, std::string(), usage + try_help},
             std::tuple{std::vector<std::string>{"--xml", "a.tap"}, 1, std::string(),
                        "reelinfo: unknown option '--xml'\n" + usage + try_help},
             // Every option is a whole argument: no letters bundled, no value joined, and a
             // dash before a digit is an option too; the first wrong one is named whole.
             std::tuple{std::vector<std::string>{"-hV", "a.tap"}, 1, std::string(),
                        "reelinfo: unknown option '-hV'\n" + usage + try_help},
             std::tuple{std::vector<std::string>{"--json=yes", "a.tap"}, 1, std::string(),
                        "reelinfo: unknown option '--json=yes'\n" + usage + try_help},
             std::tuple{std::vector<std::string>{"a.tap", "-5"}, 1, std::string(),
                        "reelinfo: unknown option '-5'\n" + usage + try_help},
             std::tuple{std::vector<std::string>{"--xml", "-V"}, 1, std::string(),
                        "reelinfo: unknown option '--xml'\n" + usage + try_help},
             // An answer given before the wrong option is still given.
             std::tuple{std::vector<std::string>{"-V", "--xml"}, 0,
                        "reelinfo 1.0\n" + std::string(kSuiteVersionLine), std::string()},
             std::tuple{std::vector<std::string>{"--version"}, 0,
                        "reelinfo 1.0\n" + std::string(kSuiteVersionLine), std::string()},
             std::tuple{std::vector<std::string>{"-V"}, 0,
                        "reelinfo 1.0\n" + std::string(kSuiteVersionLine), std::string()},
         }) {
        const Outcome run = reelinfo(args);
        EXPECT_EQ(run.code, code);
        EXPECT_EQ(run.out, out);
        EXPECT_EQ(run.err, err);
    }
    const Outcome help = reelinfo({"--help"});
    EXPECT_EQ(help.code, 0);
    // Just the start is compared, so the text of the help may change as long as it opens with the
    // usage line.
    EXPECT_TRUE(help.out.starts_with(usage));
    EXPECT_EQ(help.err, "");
    // After "--", a name that starts with a dash is a file.
    EXPECT_EQ(reelinfo({"--", "-missing"}).code, 2);
}

} // namespace
} // namespace reel

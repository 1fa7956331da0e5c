// Tests: lineswap's line strings, permutations and command line.

#include "programs/lineswap/lineswap.hpp"
#include "tests/support/support.hpp"

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstring>
#include <gtest/gtest.h>
#include <random>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>

namespace reel {
namespace {

using namespace std::literals;

using test::Bytes;
using test::TempDir;

// The usage lines carry the path the program was started by, so the text has to be put together at
// run time. BadCommandLine compares the whole of standard output with it, so a change of wording
// in the program has to be made here too.
std::string usage_text() {
    const std::string name = test::invoked_path("lineswap");
    return "Usage: " + name + " <datastring> <addrstring> <infile> <outfile>\n" + "   or: " + name +
           " \"--divide\" [\"--reverse\"] <infile> <outfile>\n";
}

// The standard fixes the sequence mt19937 gives for a seed, so a size and seed stand for the same
// bytes on each run and platform. The cast below keeps the low eight bits of each number.
Bytes random_bytes(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    Bytes bytes(size);
    for (auto& byte : bytes) {
        byte = static_cast<std::uint8_t>(random());
    }
    return bytes;
}

// "IN" and "OUT" in an argument list stand for the files of the test's directory.
std::vector<std::string> with_files(const TempDir& dir, std::vector<std::string> args) {
    for (auto& arg : args) {
        // Only an argument that is exactly IN or OUT is replaced, so line strings and misspelt
        // options reach the program as written.
        if (arg == "IN") {
            arg = dir.file("in");
        } else if (arg == "OUT") {
            arg = dir.file("out");
        }
    }
    return args;
}

using Placed = std::vector<std::pair<std::size_t, std::uint8_t>>; // offset, byte; the rest is 0

// Offsets are not checked, so each must be below size; of two entries for one offset the later one
// wins.
Bytes image(std::size_t size, const Placed& placed) {
    Bytes bytes(size, 0);
    for (const auto& [offset, byte] : placed) {
        bytes[offset] = byte;
    }
    return bytes;
}

struct Example {
    // Becomes part of the gtest name, so it must be unique among the rows and hold only letters,
    // digits and underscores.
    const char* name;
    std::vector<std::string> args;
    // May be longer than the image that is made of it; the program uses the front part only.
    Bytes input;
    // The whole output file, its length included: two to the power of the number of address
    // digits, so 4 bytes for 01 and 1 byte for an empty string.
    Bytes expected;
};

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of Example.
// Without it a failure would dump the raw bytes of the struct.
void PrintTo(const Example& example, std::ostream* out) {
    *out << example.name;
}

class Examples : public testing::TestWithParam<Example> {};

TEST_P(Examples, ProgramWritesExpectedImage) {
    const Example& example = GetParam();
    TempDir dir;
    test::write_bytes(dir.file("in"), example.input);
    const auto run = test::run_program("lineswap", with_files(dir, example.args));
    // Both streams are compared before the exit code, so a failed run still shows its message. The
    // exit code is an ASSERT because without success there may be no output file to read.
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    ASSERT_EQ(run.exit_code, 0);
    EXPECT_EQ(test::read_bytes(dir.file("out")), example.expected);
    // The listing also catches a temporary file left beside the output.
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"in", "out"}));
}

// Each byte equals its own offset, so a permuted image reads as the permutation table itself.
const Bytes zero_to_seven{0, 1, 2, 3, 4, 5, 6, 7};

// The leftmost digit of a line string names the input bit that feeds the highest output bit. With
// 102, output bit 2 is input bit 1, output bit 1 is input bit 0 and output bit 0 is input bit 2,
// so 1 becomes 2 and 4 becomes 1. In the address rows the byte at offset a goes to the offset that
// a maps to: with 102 the byte at 1 lands at 2.
INSTANTIATE_TEST_SUITE_P(
    Lineswap, Examples,
    testing::Values(
        // Two data lines crossed; bits 2 to 7 fall away.
        Example{"data_01",
                {"01", "10", "IN", "OUT"},
                {0x01, 0x02, 0x03, 0xFF},
                {0x02, 0x01, 0x03, 0x03}},
        // Two address lines crossed, data untouched.
        Example{"addr_01",
                {"76543210", "01", "IN", "OUT"},
                {0xA0, 0xA1, 0xA2, 0xA3},
                {0xA0, 0xA2, 0xA1, 0xA3}},
        // 102 as data lines maps each value forward...
        Example{"data_102", {"102", "210", "IN", "OUT"}, zero_to_seven, {0, 2, 4, 6, 1, 3, 5, 7}},
        // ...and as address lines puts at each offset the value that maps to it: the inverse.
        Example{
            "addr_102", {"76543210", "102", "IN", "OUT"}, zero_to_seven, {0, 4, 1, 5, 2, 6, 3, 7}},
        Example{"divide",
                {"--divide", "IN", "OUT"},
                image(8192, {{0, 0x01}, {1, 0x80}, {4096, 0x01}}),
                image(8192, {{0, 0x08}, {2, 0x04}, {1, 0x08}})},
        Example{"divide_reverse",
                {"--divide", "--reverse", "IN", "OUT"},
                image(8192, {{0, 0x08}, {2, 0x08}, {1, 0x04}}),
                image(8192, {{0, 0x01}, {1, 0x01}, {4096, 0x80}})},
        // The built-in pair given as strings, in lower case.
        Example{"divide_lower_case",
                {"54320761", "b6249a857310c", "IN", "OUT"},
                image(8192, {{0, 0x01}, {1, 0x80}, {4096, 0x01}}),
                image(8192, {{0, 0x08}, {2, 0x04}, {1, 0x08}})},
        // Empty and one-character strings keep whole bytes; extra input is ignored.
        Example{"empty_strings", {"", "", "IN", "OUT"}, {0xC5, 0x11, 0x22}, {0xC5}},
        Example{"one_line", {"0", "0", "IN", "OUT"}, {0xFF, 0x81, 0x33}, {0xFF, 0x81}},
        Example{"two_data_lines_keep_two_bits", {"10", "", "IN", "OUT"}, {0xFF}, {0x03}},
        // Repeated digits: one input bit feeds both outputs...
        Example{"repeated_data_digit",
                {"00", "10", "IN", "OUT"},
                {0x01, 0xFE, 0x03, 0x80},
                {0x03, 0x00, 0x03, 0x00}},
        // ...and offsets 1 and 2 are never reached, so they hold 0; offset 2 beats offset 0.
        Example{"repeated_address_digit",
                {"76543210", "00", "IN", "OUT"},
                {0x11, 0x22, 0x33, 0x44},
                {0x33, 0x00, 0x00, 0x44}}),
    [](const testing::TestParamInfo<Example>& info) { return std::string(info.param.name); });

TEST(Lineswap, LowerCaseDigitsMatchUpperCase) {
    TempDir dir;
    // Sixteen address digits number 65536 offsets, so the program needs exactly this many bytes.
    const Bytes input = random_bytes(65536, 8);
    test::write_bytes(dir.file("in"), input);
    const std::string in = dir.file("in");
    // The address string holds every hexadecimal digit once, so a letter read with a wrong value
    // in either case would move bytes or get the string rejected.
    ASSERT_EQ(test::run_program("lineswap", {"07654321", "ABCDEF0123456789", in, dir.file("upper")})
                  .exit_code,
              0);
    ASSERT_EQ(test::run_program("lineswap", {"07654321", "abcdef0123456789", in, dir.file("lower")})
                  .exit_code,
              0);
    const Bytes upper = test::read_bytes(dir.file("upper"));
    EXPECT_EQ(upper.size(), 65536u);
    // Two runs that merely copied the input would also match each other; this rules that out.
    EXPECT_NE(upper, input);
    EXPECT_EQ(test::read_bytes(dir.file("lower")), upper);
}

TEST(Lineswap, DivideThenReverseGivesBackFirst8192BytesInPlace) {
    // 8192 bytes is exactly what the 13 address lines number. With 10000 the last 1808 bytes must
    // be gone after the first run, so writing over the front of the old file would not be enough.
    for (const std::size_t size : {std::size_t{8192}, std::size_t{10000}}) {
        TempDir dir;
        const Bytes input = random_bytes(size, static_cast<unsigned>(size));
        const std::string rom = dir.file("rom");
        test::write_bytes(rom, input);
        // Input and output are the same file both times.
        auto run = test::run_program("lineswap", {"--divide", rom, rom});
        // Errors are reported on standard output, so that is the text worth showing here.
        ASSERT_EQ(run.exit_code, 0) << run.out;
        const Bytes divided = test::read_bytes(rom);
        ASSERT_EQ(divided.size(), 8192u);
        // Shows that the first run changed the bytes; otherwise two runs that did nothing would
        // pass the round trip.
        EXPECT_NE(divided, Bytes(input.begin(), input.begin() + 8192));
        run = test::run_program("lineswap", {"--divide", "--reverse", rom, rom});
        ASSERT_EQ(run.exit_code, 0) << run.out;
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(test::read_bytes(rom), Bytes(input.begin(), input.begin() + 8192));
        EXPECT_EQ(dir.entries(), std::vector<std::string>{"rom"});
    }
}

// A failed run must leave both files exactly as they were and create nothing.
struct Untouched {
    TempDir dir;
    // Enough data for --divide, so a run that wrongly got past its checks would have an image to
    // write, and check() would notice it.
    Bytes input = random_bytes(8192, 3);
    Bytes output{'o', 'l', 'd'};
    // The members above are set up before this body runs, so the directory exists and both buffers
    // are filled when the files are written.
    Untouched() {
        test::write_bytes(dir.file("in"), input);
        test::write_bytes(dir.file("out"), output);
    }
    // Call it after the run. It compares the listing as well as the contents, so a test that adds
    // something to the directory itself has to do its own comparison, as
    // OutputThatCannotBeCreatedIsReported does.
    void check() const {
        EXPECT_EQ(test::read_bytes(dir.file("in")), input);
        EXPECT_EQ(test::read_bytes(dir.file("out")), output);
        EXPECT_EQ(dir.entries(), (std::vector<std::string>{"in", "out"}));
    }
};

using Args = std::vector<std::string>;

class BadCommandLine : public testing::TestWithParam<std::vector<std::string>> {};

TEST_P(BadCommandLine, PrintsUsageAndTouchesNothing) {
    Untouched files;
    const auto run = test::run_program("lineswap", with_files(files.dir, GetParam()));
    EXPECT_EQ(run.out, usage_text());
    // The hint is expected with the bare program name, not with the result of invoked_path that
    // the usage lines carry.
    EXPECT_EQ(run.err, "Try 'lineswap --help' for more information.\n");
    EXPECT_EQ(run.exit_code, 1);
    files.check();
}

// Each digit must be below the length of its own string: 1 alone fails because only 0 is below 1,
// 02 fails on the 2, and 01234568 fails on the 8. A data string has at most 8 digits and an
// address string at most 16, so the rows with 9 and 17 digits fail by length. Signs, blanks and
// the x of 0x, which number parsers often let through, are no digits here.
INSTANTIATE_TEST_SUITE_P(
    Lineswap, BadCommandLine,
    testing::Values(
        // Argument counts other than three or four.
        Args{}, Args{"IN"}, Args{"--divide"}, Args{"--divide", "IN"}, Args{"IN", "OUT"},
        Args{"76543210", "210", "IN"}, Args{"76543210", "210", "IN", "OUT", "OUT"},
        Args{"--divide", "--reverse", "IN", "OUT", "OUT"},
        // Options out of place or misspelt.
        Args{"--divide", "IN", "OUT", "OUT"}, Args{"--divide", "--REVERSE", "IN", "OUT"},
        Args{"--reverse", "--divide", "IN", "OUT"}, Args{"--reverse", "IN", "OUT"},
        Args{"IN", "--divide", "OUT"}, Args{"--DIVIDE", "IN", "OUT"}, Args{"-divide", "IN", "OUT"},
        Args{"--divide=", "IN", "OUT"}, Args{"76543210", "--divide", "IN", "OUT"},
        // Rejected line strings: a digit not below the length, too long, not hexadecimal.
        Args{"1", "10", "IN", "OUT"}, Args{"10", "1", "IN", "OUT"}, Args{"02", "10", "IN", "OUT"},
        Args{"01234568", "10", "IN", "OUT"}, Args{"876543210", "10", "IN", "OUT"},
        Args{"10", "0123456789ABCDEF0", "IN", "OUT"}, Args{"10", "0123456789ABCDEG", "IN", "OUT"},
        Args{"0g", "10", "IN", "OUT"}, Args{"10", "0 ", "IN", "OUT"}, Args{"+1", "10", "IN", "OUT"},
        Args{"10", "1-", "IN", "OUT"}, Args{"0x", "10", "IN", "OUT"},
        Args{"\xB0\xB1", "10", "IN", "OUT"}, Args{"10", "1\xE0", "IN", "OUT"}));

// With three arguments the second is the input file whatever it looks like, so the error names
// --reverse as a file that does not exist. The test relies on there being no such file where the
// program runs.
TEST(Lineswap, ThreeArgumentsTakeReverseAsAFileName) {
    Untouched files;
    const auto run =
        test::run_program("lineswap", {"--divide", "--reverse", files.dir.file("out")});
    EXPECT_EQ(run.out, std::string("--reverse: ") + std::strerror(ENOENT) + "\n");
    EXPECT_EQ(run.exit_code, 1);
    files.check();
}

// The output already exists here. If it were opened for writing and emptied before the input was
// found missing, its old bytes would be lost and check() would fail.
TEST(Lineswap, MissingInputLeavesOutputAlone) {
    Untouched files;
    const std::string missing = files.dir.file("missing");
    const auto run = test::run_program("lineswap", {"--divide", missing, files.dir.file("out")});
    EXPECT_EQ(run.out, missing + ": " + std::strerror(ENOENT) + "\n");
    EXPECT_EQ(run.exit_code, 1);
    files.check();
}

struct ShortInput {
    Args args;
    std::size_t size;
};

// The suite below gives no names to its rows, so gtest numbers them and this text tells which one
// failed.
void PrintTo(const ShortInput& input, std::ostream* out) {
    *out << testing::PrintToString(input.args) << " on " << input.size << " bytes";
}

class ShortInputs : public testing::TestWithParam<ShortInput> {};

TEST_P(ShortInputs, ReportNoEnoughDataAndWriteNothing) {
    // With an output in place its old bytes must survive; without one, none may be created, not
    // even an empty file.
    for (const bool output_exists : {true, false}) {
        TempDir dir;
        test::write_bytes(dir.file("in"), random_bytes(GetParam().size, 5));
        if (output_exists) {
            test::write_bytes(dir.file("out"), {'o', 'l', 'd'});
        }
        const auto run = test::run_program("lineswap", with_files(dir, GetParam().args));
        // Unlike the errors for files that cannot be opened, this message carries no file name.
        EXPECT_EQ(run.out, "No enough data\n");
        EXPECT_EQ(run.exit_code, 1);
        if (output_exists) {
            EXPECT_EQ(test::read_bytes(dir.file("out")), (Bytes{'o', 'l', 'd'}));
        } else {
            EXPECT_FALSE(test::file_exists(dir.file("out")));
        }
        // The input alone, or the input and the old output: nothing else may be left behind.
        EXPECT_EQ(dir.entries().size(), output_exists ? 2u : 1u);
    }
}

// The sizes sit just under what is needed: 8191 of 8192 for the built-in pair, and 3 of the 4
// bytes that two address digits number. An empty address string still numbers one offset, so an
// empty input is too short for it as well.
INSTANTIATE_TEST_SUITE_P(Lineswap, ShortInputs,
                         testing::Values(ShortInput{{"--divide", "IN", "OUT"}, 8191},
                                         ShortInput{{"--divide", "--reverse", "IN", "OUT"}, 0},
                                         ShortInput{{"", "", "IN", "OUT"}, 0},
                                         ShortInput{{"76543210", "10", "IN", "OUT"}, 3}));

TEST(Lineswap, OutputThatCannotBeCreatedIsReported) {
    Untouched files;
    const std::string in = files.dir.file("in");
    const std::string nowhere = files.dir.file("no/such/dir/out");
    auto run = test::run_program("lineswap", {"--divide", in, nowhere});
    // The directory that is missing is named, not the output that could be made in it.
    EXPECT_TRUE(test::matches_reasons(
        run.out,
        nowhere + ": " + test::cannot_create_in(files.dir.file("no/such/dir"), ENOENT) + "\n"))
        << run.out;
    EXPECT_EQ(run.exit_code, 1);

    // A directory that exists in the place of the output gives a different reason, EISDIR, and the
    // message then names the output path itself.
    ASSERT_EQ(mkdir(files.dir.file("sub").c_str(), 0755), 0);
    run = test::run_program("lineswap", {"--divide", in, files.dir.file("sub")});
    EXPECT_EQ(run.out, files.dir.file("sub") + ": " + std::strerror(EISDIR) + "\n");
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(files.dir.entries(), (std::vector<std::string>{"in", "out", "sub"}));
}

// Runs in process so that a file size limit can make the write fail part way.
TEST(Lineswap, FailedWriteLeavesTargetAsItWas) {
    Untouched files;
    rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Writing past the limit raises SIGXFSZ, which by default ends the process. With the signal
    // ignored the write fails with an error instead, which run_lineswap can report. This has to be
    // in place before the limit is lowered.
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    // Below the 8192 bytes of the image, so the write fails after it has begun. Only the soft
    // limit changes: a process without privileges may raise that again up to the hard limit, but
    // could not raise a lowered hard limit.
    small.rlim_cur = 1000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    std::istringstream in;
    std::ostringstream out, err;
    const int code =
        run_lineswap({"lineswap", "--divide", files.dir.file("in"), files.dir.file("out")},
                     {in, out, err}, os_file_system());
    // Put back before the checks, since the limit holds for every file this process writes, a test
    // report included. The limit goes first, so that no write can meet it with the old handler
    // already in place.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, old_handler);
    EXPECT_EQ(out.str(), "No all data written\n");
    EXPECT_EQ(err.str(), "");
    EXPECT_EQ(code, 1);
    files.check();
}

TEST(LineswapInProcess, UsageNamesTheProgramAsInvoked) {
    std::istringstream in;
    std::ostringstream out, err;
    // The directory part and the blank show that the first argument is printed whole, neither cut
    // to its last part nor quoted. The lone --divide makes the command line wrong, which brings
    // out the usage.
    EXPECT_EQ(run_lineswap({"../bin/ls wap", "--divide"}, {in, out, err}, os_file_system()), 1);
    EXPECT_EQ(out.str(), "Usage: ../bin/ls wap <datastring> <addrstring> <infile> <outfile>\n"
                         "   or: ../bin/ls wap \"--divide\" [\"--reverse\"] <infile> <outfile>\n");
}

// Every byte in the place of one digit of a full 16-line string: only the hexadecimal digits,
// in either case, make a line string; bytes above 127 are no digits on any system's char.
TEST(LineswapLines, OnlyHexadecimalDigitsOfEitherCaseAreLines) {
    for (int c = 0; c < 256; ++c) {
        // With 16 digits every hexadecimal value is below the length, so only the character itself
        // decides. A digit that now occurs twice, such as 0, is still valid, and c = 0 puts a NUL
        // inside the string, which must be rejected and not taken for its end.
        std::string text = "FEDCBA9876543210";
        text[0] = static_cast<char>(c);
        // The bound of 128 keeps the expectation to ASCII digits even if the locale's isxdigit
        // accepted more.
        const bool hex = std::isxdigit(c) != 0 && c < 128;
        EXPECT_EQ(check_line_string(text, 16), hex ? 0 : -1) << c;
    }
}

TEST(LineswapLines, CheckLineString) {
    struct Case {
        // A view, so that the last row can hold a NUL as its second character. Made from a plain
        // literal it would stop at the NUL and pass as the valid string 0.
        std::string_view text;
        // Bounds only the number of digits; how large a digit may be follows from the length of
        // the text. So FEDCBA9876543210 fails with limit 8 by its length, and 12 fails with the
        // same limit because 2 is not below 2.
        std::size_t limit;
        int expected;
    };
    for (const Case& c : std::initializer_list<Case>{
             {"", 8, 0},
             {"0", 8, 0},
             {"1", 8, -1},
             {"00", 8, 0},
             {"10", 8, 0},
             {"12", 8, -1},
             {"76543210", 8, 0},
             {"76543210", 7, -1},
             {"FEDCBA9876543210", 16, 0},
             {"fedcba9876543210", 16, 0},
             {"FEDCBA9876543210", 8, -1},
             {"0123456789ABCDEF0", 17, 0}, // only the limit rejects it on the command line
             {"G", 16, -1},
             {"1\xB0", 16, -1},
             {"10 ", 16, -1},
             {"0\0"sv, 16, -1}}) {
        EXPECT_EQ(check_line_string(c.text, c.limit), c.expected) << c.text << " limit " << c.limit;
    }
}

TEST(LineswapLines, PermuteLinesExamples) {
    const std::uint32_t forward_102[] = {0, 2, 4, 6, 1, 3, 5, 7};
    // Inverse sends each bit of the value to the bit that the digit in its place names, so it
    // undoes the table above: forward takes 4 to 1, and inverse takes 1 back to 4.
    const std::uint32_t inverse_102[] = {0, 4, 1, 5, 2, 6, 3, 7};
    for (std::uint32_t v = 0; v < 8; ++v) {
        EXPECT_EQ(permute_lines("102", v, Direction::forward), forward_102[v]) << v;
        EXPECT_EQ(permute_lines("102", v, Direction::inverse), inverse_102[v]) << v;
    }
    // The same single bits as in the divide rows of Examples: data bit 0 goes to bit 3 and bit 7
    // to bit 2, while offset 1 goes to 2 and offset 4096 to 1. A mistake in the mapping thus shows
    // here without the program's file handling.
    EXPECT_EQ(permute_lines(kDivideDatastring, 0x01, Direction::forward), 0x08u);
    EXPECT_EQ(permute_lines(kDivideDatastring, 0x80, Direction::forward), 0x04u);
    EXPECT_EQ(permute_lines(kDivideDatastring, 0x08, Direction::inverse), 0x01u);
    EXPECT_EQ(permute_lines(kDivideAddrstring, 1, Direction::forward), 2u);
    EXPECT_EQ(permute_lines(kDivideAddrstring, 4096, Direction::forward), 1u);
    EXPECT_EQ(permute_lines(kDivideAddrstring, 2, Direction::inverse), 1u);
    EXPECT_EQ(permute_lines("b6249a857310c", 4096, Direction::forward), 1u);

    // Up to one line, the whole value passes, high bits included; from two lines on they drop.
    for (const auto direction : {Direction::forward, Direction::inverse}) {
        EXPECT_EQ(permute_lines("", 0x1234, direction), 0x1234u);
        EXPECT_EQ(permute_lines("0", 0xFF, direction), 0xFFu);
        EXPECT_EQ(permute_lines("10", 0xFF, direction), 0x03u);
        EXPECT_EQ(permute_lines("01", 0xFE, direction), 0x01u);
    }
    // Repeated digits: forward copies one bit into several, inverse ORs them together.
    EXPECT_EQ(permute_lines("00", 0x01, Direction::forward), 0x03u);
    // No digit names bit 1, so forward drops it. Inverse reads the same string from the other
    // side: there bit 1 has the digit 0 in its place and arrives at bit 0.
    EXPECT_EQ(permute_lines("00", 0x02, Direction::forward), 0x00u);
    EXPECT_EQ(permute_lines("00", 0x02, Direction::inverse), 0x01u);
    EXPECT_EQ(permute_lines("00", 0x03, Direction::inverse), 0x01u);
    // In 110 the digits in places 2 and 1 both name bit 1, so 4 gives 2, and 7 gives 2 | 2 | 1 =
    // 3. Bit 2 is named by no digit and cannot come out of the inverse.
    EXPECT_EQ(permute_lines("110", 0x04, Direction::inverse), 0x02u);
    EXPECT_EQ(permute_lines("110", 0x07, Direction::inverse), 0x03u);
}

TEST(LineswapLines, BuiltInPairIsATruePermutationBothWays) {
    for (std::uint32_t v = 0; v < 256; ++v) {
        const auto there = permute_lines(kDivideDatastring, v, Direction::forward);
        EXPECT_EQ(permute_lines(kDivideDatastring, there, Direction::inverse), v);
    }
    // 8192 offsets that all map below 8192 with no result twice fill each place of the image
    // exactly once, so no output byte is lost or left at 0 for want of a source.
    std::vector<bool> seen(8192);
    for (std::uint32_t a = 0; a < 8192; ++a) {
        const auto there = permute_lines(kDivideAddrstring, a, Direction::forward);
        // An ASSERT because the result is used as an index into seen on the next lines.
        ASSERT_LT(there, 8192u);
        EXPECT_FALSE(seen[there]);
        seen[there] = true;
        EXPECT_EQ(permute_lines(kDivideAddrstring, there, Direction::inverse), a);
    }
}

// Distinct strings are the first length digits shuffled, so they are true permutations; the others
// draw each digit below length and may repeat. Either way the string passes check_line_string.
// Length may be 0, as the loop with its division is then skipped, but not above 16. The standard
// leaves the way std::shuffle draws its numbers open, so the strings can differ between libraries
// despite the fixed seed.
std::string random_line_string(std::mt19937& random, std::size_t length, bool distinct) {
    std::string digits;
    for (std::size_t i = 0; i < length; ++i) {
        digits += "0123456789abcdef"[distinct ? i : random() % length];
    }
    if (distinct) {
        std::shuffle(digits.begin(), digits.end(), random);
    }
    return digits;
}

// The image is built from lookup tables; it must agree with mapping every byte and offset on
// its own, repeated digits and colliding offsets included.
TEST(LineswapLines, PermuteImageMatchesMappingEachByte) {
    std::mt19937 random(11);
    const Bytes input = random_bytes(65536, 12);
    Bytes output(65536), expected(65536);
    for (int round = 0; round < 40; ++round) {
        const bool distinct = round % 2 == 0;
        // Together with distinct this goes through all four combinations in each four rounds: 0
        // and 1 are forward, 2 and 3 inverse, the even ones distinct.
        const auto direction = round % 4 < 2 ? Direction::forward : Direction::inverse;
        const std::string data = random_line_string(random, random() % 9, distinct);
        // The first eight rounds use the full 16 lines, so each combination meets the largest
        // image twice; later rounds take 0 to 16 lines.
        const std::size_t address_lines = round < 8 ? 16 : random() % 17;
        const std::string address = random_line_string(random, address_lines, distinct);
        const std::size_t size = std::size_t{1} << address.size();
        // Both strings must be valid before they are used for mapping: a digit not below the
        // length could put an offset outside the image.
        ASSERT_EQ(check_line_string(data, 8), 0);
        ASSERT_EQ(check_line_string(address, 16), 0);

        std::fill(expected.begin(), expected.end(), 0xEE);
        // Offsets inside the image that nothing maps to are expected to hold 0, while the bytes
        // beyond it keep 0xEE and so show any write past its end.
        std::fill(expected.begin(), expected.begin() + static_cast<long>(size), 0);
        // The rising order matters when offsets collide: the later write wins. With 00 forward,
        // offsets 0 and 2 both go to 0, and the byte from 2 remains.
        for (std::uint32_t a = 0; a < size; ++a) {
            expected[permute_lines(address, a, direction)] =
                static_cast<std::uint8_t>(permute_lines(data, input[a], direction));
        }
        // The part inside the image is filled with 0xEE too, so permute_image has to clear the
        // unreached offsets itself and cannot lean on zeros already there.
        std::fill(output.begin(), output.end(), 0xEE);
        permute_image(data, address, direction, input.data(), output.data());
        ASSERT_EQ(output, expected) << data << " " << address << " round " << round;
    }
}

} // namespace
} // namespace reel

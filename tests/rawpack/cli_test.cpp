// The built rawpack run as a user runs it: output, messages, exit codes and which files exist
// afterwards.

#include "tests/rawpack/support.hpp"

#include "common/version.hpp"

#include <cerrno>
#include <csignal>
#include <map>
#include <optional>
#include <sys/resource.h>
#include <sys/stat.h>

namespace reel::test {
namespace {

using Cli = InTempDir;

// Every other wrong command line says where help is.
const std::string kTry = "Try 'rawpack --help' for more information.\n";
const std::string kHelp =
    "rawpack v.1.0\n"
    "Usage: rawpack [options] [file.bin]\nOptions:\n  -nt <arg>\tno. of tracks, default 82\n"
    "  -ns <arg>\tno. of sectors, default 11\n  -nsur\t<arg>\tno. of surfaces, default 2\n"
    "  -d <arg>\tno. of directory, default 0\n  --dir <arg>\tsame as -d\n"
    "  -a <arg>\tstarting address of binary file\n  -o <file>\tset output file\n"
    "  -n <name>\tname of the file, default: the output path\n  --name <name>\tsame as -n\n"
    "  -h\t\tshow this text\n  --help\tsame as -h\n  -v\t\tshow version\n"
    "  --version\tsame as -v\n"
    "  -V\t\tsame as -v\n";
const std::string kVersion = "rawpack v.1.0\n" + std::string(kSuiteVersionLine);
const std::string kNoArgs = "Invalid input arguments!\nTry `rawpack --help` for help.\n";
const std::string kTracks = "Invalid no. of tracks!\n" + kTry;

// A file to create before the run; no bytes means a directory.
struct Prepared {
    std::string path;
    std::optional<Bytes> bytes;
};

struct CliCase {
    const char* what;
    std::vector<Prepared> setup;
    std::vector<std::string> args;
    std::string out;
    std::string err;
    int code;
    std::vector<std::string> files_after; // every entry of the test directory, sorted
};

const Bytes kSample = pattern(3000);
const Prepared kGame{"game.bin", kSample};

std::vector<CliCase> cli_cases() {
    // The directory that is missing is named, not the image that could be made in it.
    const std::string missing_directory =
        "rawpack: none/a.mbd: " + cannot_create_in("none", ENOENT) + "\n";
    return {
        // Help, version and the command line's own errors: nothing is opened or created.
        {"no arguments", {}, {}, "", kNoArgs, 1, {}},
        {"help ends the scan", {kGame}, {"-h", "game.bin"}, kHelp, "", 0, {"game.bin"}},
        {"long help", {}, {"--help", "-x"}, kHelp, "", 0, {}},
        {"version", {kGame}, {"game.bin", "-v"}, kVersion, "", 0, {"game.bin"}},
        {"long version", {}, {"--version"}, kVersion, "", 0, {}},
        {"error before help wins", {}, {"-nt", "x", "-h"}, "", kTracks, 1, {}},
        {"-ns rejected",
         {},
         {"-ns", "1a"},
         "",
         "Invalid no. of sectors per track!\n" + kTry,
         1,
         {}},
        {"-nsur rejected", {}, {"-nsur", "-2"}, "", "Invalid no. of surfaces!\n" + kTry, 1, {}},
        {"-nt negative", {kGame}, {"-nt", "-1", "game.bin"}, "", kTracks, 1, {"game.bin"}},
        {"-a 65536",
         {kGame},
         {"-a", "65536", "game.bin"},
         "",
         "Invalid starting address!\n" + kTry,
         1,
         {"game.bin"}},
        {"-d 256",
         {kGame},
         {"-d", "256", "game.bin"},
         "",
         "Invalid directory number!\n" + kTry,
         1,
         {"game.bin"}},
        {"--dir 256", {}, {"--dir", "256", "-h"}, "", "Invalid directory number!\n" + kTry, 1, {}},
        {"two inputs",
         {kGame},
         {"game.bin", "other.bin"},
         "",
         "Set only one input file!\n" + kTry,
         1,
         {"game.bin"}},
        {"option after input",
         {kGame},
         {"game.bin", "-x"},
         "",
         "Set only one input file!\n" + kTry,
         1,
         {"game.bin"}},
        {"option before input",
         {kGame},
         {"-x", "game.bin"},
         "",
         "Invalid parameter -x\n" + kTry,
         1,
         {"game.bin"}},
        {"lone dash", {}, {"-"}, "", "Invalid parameter -\n" + kTry, 1, {}},
        {"joined option value", {}, {"-nt80"}, "", "Invalid parameter -nt80\n" + kTry, 1, {}},
        {"two outputs",
         {},
         {"-o", "a.mbd", "-o", "b.mbd"},
         "",
         "Set only one output file!\n" + kTry,
         1,
         {}},
        {"second -o without value",
         {},
         {"-o", "a.mbd", "-o"},
         "",
         "Set only one output file!\n" + kTry,
         1,
         {}},
        // A value-taking option as the last argument, and values beyond 32 bits.
        {"-nt without value", {kGame}, {"game.bin", "-nt"}, "", kTracks, 1, {"game.bin"}},
        {"-ns without value", {}, {"-ns"}, "", "Invalid no. of sectors per track!\n" + kTry, 1, {}},
        {"-nsur without value", {}, {"-nsur"}, "", "Invalid no. of surfaces!\n" + kTry, 1, {}},
        {"-d without value", {}, {"-d"}, "", "Invalid directory number!\n" + kTry, 1, {}},
        {"--dir without value", {}, {"--dir"}, "", "Invalid directory number!\n" + kTry, 1, {}},
        {"-a without value", {}, {"-a"}, "", "Invalid starting address!\n" + kTry, 1, {}},
        // A name of 1 to 10 bytes, or none.
        {"-n empty", {}, {"-n", "", "-o", "g.mbd"}, "", "Invalid file name!\n" + kTry, 1, {}},
        {"--name of 11 bytes",
         {},
         {"--name", "12345678901", "-o", "g.mbd"},
         "",
         "Invalid file name!\n" + kTry,
         1,
         {}},
        {"-n without value", {}, {"-o", "g.mbd", "-n"}, "", "Invalid file name!\n" + kTry, 1, {}},
        // An empty directory (an unset shell variable) is no number, not directory 0.
        {"-d empty",
         {},
         {"-d", "", "-o", "g.mbd"},
         "",
         "Invalid directory number!\n" + kTry,
         1,
         {}},
        {"--dir empty",
         {},
         {"--dir", "", "-o", "g.mbd"},
         "",
         "Invalid directory number!\n" + kTry,
         1,
         {}},
        {"-o without value", {kGame}, {"game.bin", "-o"}, "", kNoArgs, 1, {"game.bin"}},
        {"-nt 2^31", {}, {"-nt", "2147483648", "-o", "g.mbd"}, "", kTracks, 1, {}},
        {"-ns 2^32 + 82",
         {},
         {"-ns", "4294967378", "-o", "g.mbd"},
         "",
         "Invalid no. of sectors per track!\n" + kTry,
         1,
         {}},
        {"-d 2^32",
         {},
         {"-d", "4294967296", "-o", "g.mbd"},
         "",
         "Invalid directory number!\n" + kTry,
         1,
         {}},
        {"-a 2^32 + 1",
         {},
         {"-a", "4294967297", "-o", "g.mbd"},
         "",
         "Invalid starting address!\n" + kTry,
         1,
         {}},
        // Geometry of a new image: checked once the output is known to be new.
        {"zero tracks", {}, {"-nt", "0", "-o", "g.mbd"}, "", "Invalid disk geometry!\n", 1, {}},
        {"empty tracks value",
         {},
         {"-nt", "", "-o", "g.mbd"},
         "",
         "Invalid disk geometry!\n",
         1,
         {}},
        {"four sectors",
         {},
         {"-nt", "2", "-ns", "2", "-nsur", "1", "-o", "g.mbd"},
         "",
         "Invalid disk geometry!\n",
         1,
         {}},
        {"16385 sectors",
         {},
         {"-nt", "16385", "-ns", "1", "-nsur", "1", "-o", "g.mbd"},
         "",
         "Invalid disk geometry!\n",
         1,
         {}},
        {"product wraps to 0 in 32 bits",
         {},
         {"-nt", "65536", "-ns", "65536", "-nsur", "1", "-o", "g.mbd"},
         "",
         "Invalid disk geometry!\n",
         1,
         {}},
        {"largest values",
         {},
         {"-nt", "2147483647", "-ns", "2147483647", "-nsur", "2147483647", "-o", "g.mbd"},
         "",
         "Invalid disk geometry!\n",
         1,
         {}},
        {"geometry ignored for an existing image",
         {{"old.mbd", fresh_default_image()}},
         {"-nt", "0", "-o", "old.mbd"},
         "",
         "",
         0,
         {"old.mbd"}},
        // Successful runs and where their output goes.
        {"-o -o names the output -o", {}, {"-o", "-o"}, "", "", 0, {"-o"}},
        {"derived: game.bin", {kGame}, {"game.bin"}, "", "", 0, {"game.bin", "game.mbd"}},
        {"derived: game.data",
         {{"game.data", kSample}},
         {"game.data"},
         "",
         "",
         0,
         {"game.data", "game.data.mbd"}},
        {"derived: game", {{"game", kSample}}, {"game"}, "", "", 0, {"game", "game.mbd"}},
        {"derived: a.b.c", {{"a.b.c", kSample}}, {"a.b.c"}, "", "", 0, {"a.b.c", "a.b.mbd"}},
        // The file's name, the output path up to its first '.', is empty: the user hears it.
        {"derived: .bin",
         {{".bin", kSample}},
         {".bin"},
         "",
         "rawpack: warning: new file named '' after the path '.bin.mbd'; choose a name with -n "
         "NAME\n",
         0,
         {".bin", ".bin.mbd"}},
        {"derived: my.d/x",
         {{"my.d", {}}, {"my.d/x", kSample}},
         {"my.d/x"},
         "",
         "",
         0,
         {"my.d", "my.mbd"}},
        {"-a 65535 and -d 255",
         {kGame},
         {"-a", "65535", "-d", "255", "game.bin"},
         "",
         "",
         0,
         {"game.bin", "game.mbd"}},
        // Failures of the run itself.
        {"missing input leaves no image",
         {},
         {"missing.bin"},
         "",
         "Input file open failed!\n" + reason_line("rawpack", "missing.bin", ENOENT),
         2,
         {}},
        {"missing input, existing empty image stays",
         {{"e.mbd", Bytes{}}},
         {"-o", "e.mbd", "x"},
         "",
         "Input file open failed!\n" + reason_line("rawpack", "x", ENOENT),
         2,
         {"e.mbd"}},
        {"input that cannot be measured",
         {},
         {"-o", "a.mbd", "/proc/self/status"},
         "",
         "Input file reading error!\n" + reason_line("rawpack", "/proc/self/status", EINVAL),
         2,
         {}},
        {"input is a directory",
         {{"sub", {}}},
         {"-o", "a.mbd", "sub"},
         "",
         "Input file open failed!\n" + reason_line("rawpack", "sub", EISDIR),
         2,
         {"sub"}},
        {"output in a missing directory",
         {kGame},
         {"-o", "none/a.mbd", "game.bin"},
         "",
         "Output file open failed!\n" + missing_directory,
         2,
         {"game.bin"}},
        {"output failure reported before missing input",
         {},
         {"-o", "none/a.mbd", "missing"},
         "",
         "Output file open failed!\n" + missing_directory,
         2,
         {}},
        {"output is a directory",
         {{"sub", {}}},
         {"-o", "sub"},
         "",
         "Output file open failed!\n" + reason_line("rawpack", "sub", EISDIR),
         2,
         {"sub"}},
        {"bad geometry reported after the output",
         {},
         {"-nt", "0", "-o", "none/a.mbd"},
         "",
         "Output file open failed!\n" + missing_directory,
         2,
         {}},
        {"damaged image",
         {{"bad.mbd", Bytes(5000, 0)}, kGame},
         {"-o", "bad.mbd", "game.bin"},
         "",
         "Output image is damaged!\n",
         2,
         {"bad.mbd", "game.bin"}},
        {"too big for the disk",
         {kGame},
         {"-nt", "6", "-ns", "1", "-nsur", "1", "game.bin"},
         "",
         "No free space at output image!\n",
         2,
         {"game.bin"}},
    };
}

TEST_F(Cli, CommandLineCases) {
    for (const CliCase& c : cli_cases()) {
        SCOPED_TRACE(c.what);
        if (test::programs_are_windows() && !c.args.empty() &&
            c.args.back().starts_with("/proc/")) {
            continue; // Windows has no such file
        }
        TempDir case_dir;
        ASSERT_EQ(chdir(case_dir.path().c_str()), 0);
        std::map<std::string, Bytes> before;
        for (const Prepared& s : c.setup) {
            if (s.bytes) {
                write_bytes(s.path, *s.bytes);
                before[s.path] = *s.bytes;
            } else {
                ASSERT_EQ(mkdir(s.path.c_str(), 0755), 0);
            }
        }
        const RunResult run = run_program("rawpack", c.args);
        EXPECT_EQ(run.out, c.out);
        EXPECT_TRUE(matches_reasons(run.err, c.err)) << run.err;
        EXPECT_EQ(run.exit_code, c.code);
        EXPECT_EQ(case_dir.entries(), c.files_after);
        if (c.code != 0) {
            for (const auto& [path, bytes] : before) {
                EXPECT_EQ(read_bytes(path), bytes) << path << " changed";
            }
        }
        ASSERT_EQ(chdir(dir.path().c_str()), 0);
    }
}

TEST_F(Cli, OptionValuesReachTheImage) {
    write_bytes("game.bin", kSample);
    ASSERT_EQ(run_program("rawpack", {"-a", "", "--dir", "3", "-nt", "40", "-nt", "80", "game.bin"})
                  .exit_code,
              0);
    const Bytes image = read_bytes("game.mbd");
    EXPECT_EQ(word_at(image, 4), 80);
    EXPECT_EQ(image.size(), 80u * 11 * 2 * 1024);
    const std::size_t root = word_at(image, 12) * 1024u;
    EXPECT_EQ(image[root + 12], 0x80) << "directory 3";
    const Bytes entry = entry_of(image, word_at(image, root + 14) & 0x3FFF, 1);
    EXPECT_EQ(std::string(entry.begin() + 6, entry.begin() + 16), "game      ");
    EXPECT_EQ(word_at(entry, 22), 0) << "empty -a value";

    ASSERT_EQ(run_program("rawpack", {"-a", "65535", "-d", "255", "-o", "game.mbd", "game.bin"})
                  .exit_code,
              0);
    const Bytes again = read_bytes("game.mbd");
    EXPECT_EQ(again[root + 4 * 255], 0x80);
    EXPECT_EQ(word_at(entry_of(again, 15, 1), 22), 0xFFFF) << "directory 255 in sector 15";

    // -n names the file in place of the output path, padded as that name is.
    ASSERT_EQ(run_program("rawpack", {"--name", "my game", "-d", "3", "-o", "game.mbd", "game.bin"})
                  .exit_code,
              0);
    const Bytes named = entry_of(read_bytes("game.mbd"), word_at(image, root + 14) & 0x3FFF, 2);
    EXPECT_EQ(std::string(named.begin() + 6, named.begin() + 16), "my game   ");
}

TEST_F(Cli, LongPathsAreCut) {
    // Input: 300 characters through nested directories; the image is named by the first 249.
    const std::string a(150, 'a');
    ASSERT_EQ(mkdir(a.c_str(), 0755), 0);
    const std::string input = a + "/" + std::string(300 - 151, 'b');
    write_bytes(input, kSample);
    EXPECT_EQ(run_program("rawpack", {input}).exit_code, 0);
    EXPECT_TRUE(file_exists(input.substr(0, 249) + ".mbd"));

    // Output: the first 254 characters of a 300-character value.
    const std::string output = a + "/" + std::string(300 - 151, 'c');
    EXPECT_EQ(run_program("rawpack", {"-o", output, input}).exit_code, 0);
    EXPECT_TRUE(file_exists(output.substr(0, 254)));
    EXPECT_FALSE(file_exists(output));
}

// The converter accepts rawpack's default image and rawpack adds to the converter's images.
TEST_F(Cli, ImagesPassBetweenRawpackAndTheConverter) {
    const std::string tape = std::string(REEL_SOURCE_DIR) + "/samples/sample.tap";
    const std::string program = std::string(REEL_SOURCE_DIR) + "/samples/hello.bin";
    const auto converted = [&](const std::string& image) {
        const RunResult run = run_program("reelkit", {tape, "3", image});
        EXPECT_EQ(run.exit_code, 0) << run.out;
        return run.out.ends_with("Finished successfull.\n");
    };

    ASSERT_EQ(run_program("rawpack", {"-o", "made.mbd"}).exit_code, 0);
    EXPECT_TRUE(converted("made.mbd"));
    ASSERT_EQ(run_program("rawpack", {"-d", "3", "-o", "made.mbd", program}).exit_code, 0);
    ASSERT_EQ(run_program("rawpack", {"-d", "4", "-o", "made.mbd", program}).exit_code, 0);
    EXPECT_TRUE(converted("made.mbd"));
    const Bytes made = read_bytes("made.mbd");
    EXPECT_EQ(made.size(), 1847296u);
    EXPECT_EQ(problems_of(made), "");

    EXPECT_TRUE(converted("kit.mbd"));
    ASSERT_EQ(run_program("rawpack", {"-d", "3", "-o", "kit.mbd", program}).exit_code, 0);
    EXPECT_TRUE(converted("kit.mbd"));
    EXPECT_EQ(problems_of(read_bytes("kit.mbd")), "");
}

// Writing the image fails part way (the file size limit): the run says so, and leaves neither an
// empty image nor a temporary file, nor a changed existing one.
TEST_F(Cli, WriteFailureLeavesNothingBehind) {
    write_bytes("game.bin", kSample);
    const Bytes old = fresh_default_image();
    write_bytes("old.mbd", old);

    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = saved;
    limited.rlim_cur = 100000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    const RunResult fresh = run_program("rawpack", {"game.bin"});
    const RunResult existing = run_program("rawpack", {"-o", "old.mbd", "game.bin"});
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);

    EXPECT_TRUE(test::matches_reasons(fresh.err, "Can't write output file!\n" +
                                                     reason_line("rawpack", "game.mbd", EFBIG)))
        << fresh.err;
    EXPECT_EQ(fresh.exit_code, 2);
    EXPECT_TRUE(test::matches_reasons(existing.err, "Can't write output file!\n" +
                                                        reason_line("rawpack", "old.mbd", EFBIG)))
        << existing.err;
    EXPECT_EQ(existing.exit_code, 2);
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"game.bin", "old.mbd"}));
    EXPECT_EQ(read_bytes("old.mbd"), old);
}

TEST_F(Cli, ReplacesThroughASymlinkAndKeepsPermissions) {
    REEL_SKIP_ON_WINDOWS("Unix symbolic links and permission bits");
    write_bytes("game.bin", kSample);
    write_bytes("real.mbd", fresh_default_image());
    ASSERT_EQ(chmod("real.mbd", 0640), 0);
    ASSERT_EQ(symlink("real.mbd", "link.mbd"), 0);
    ASSERT_EQ(run_program("rawpack", {"-o", "link.mbd", "game.bin"}).exit_code, 0);
    struct stat info;
    ASSERT_EQ(lstat("link.mbd", &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    ASSERT_EQ(stat("real.mbd", &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(read_bytes("real.mbd")[11 * 1024 + 32], 0xB0);

    // A link to a file that does not exist yet: the image is made where the link points, and a
    // failed run removes what it made there, not the link.
    ASSERT_EQ(symlink("made.mbd", "dangling.mbd"), 0);
    EXPECT_EQ(run_program("rawpack", {"-o", "dangling.mbd", "missing.bin"}).exit_code, 2);
    EXPECT_FALSE(file_exists("made.mbd"));
    EXPECT_TRUE(file_exists("dangling.mbd"));
    ASSERT_EQ(run_program("rawpack", {"-o", "dangling.mbd", "game.bin"}).exit_code, 0);
    ASSERT_EQ(lstat("dangling.mbd", &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    EXPECT_EQ(read_bytes("made.mbd").size(), 1847296u);
}

} // namespace
} // namespace reel::test

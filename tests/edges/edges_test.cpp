// The built programs at the edges of their command lines and inputs, run as a user runs them.

#include "tests/support/support.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace reel {
namespace {

using test::Bytes;
using test::TempDir;

const std::string kSample = std::string(REEL_SOURCE_DIR) + "/samples/sample.tap";

struct Program {
    const char* name;
    std::string banner; // empty for lineswap
    std::string usage;
};

const std::vector<Program>& programs() {
    static const std::vector<Program> all = {
        {"reelkit", "REELKIT 1.3 stable\n",
         "Syntax: reelkit <tapfile.tap> <number of directory> <mbdfile.mbd>\n"},
        {"reelvault", "REELVAULT 0.0 beta\nREELKIT 1.2 stable\n",
         "Syntax: " + test::program_path("reelvault") +
             " <tapfile.tap> <number of directory> <mbdfile.mbd>\n"},
        {"reelcopy", "REELCOPY 1.2 stable\n",
         "Syntax: reelcopy <tapfile.tap> <d80file.d80> [p/P]\n        [p/P] - PAUSE\n"},
        {"unreel", "UNREEL 1.3 stable\n",
         "Syntax: unreel <d80file.d80> <tapfile.tap> [p/P]\n        [p/P] - PAUSE\n"},
        {"lineswap", "",
         "Usage: " + test::program_path("lineswap") +
             " <datastring> <addrstring> <infile> <outfile>\n   or: " +
             test::program_path("lineswap") + " \"--divide\" [\"--reverse\"] <infile> <outfile>\n"},
    };
    return all;
}

// GNU's convention: help and version alone go to standard output with exit 0; among other
// arguments they are what they always were, a wrong command line.
TEST(Edges, HelpAndVersionAloneSucceed) {
    for (const Program& p : programs()) {
        SCOPED_TRACE(p.name);
        const std::string help = p.banner.empty() ? p.usage : p.banner + "\n" + p.usage;
        for (const char* option : {"-h", "--help"}) {
            const auto r = test::run_program(p.name, {option});
            EXPECT_EQ(r.exit_code, 0);
            EXPECT_EQ(r.out, help);
            EXPECT_EQ(r.err, "");
        }
        const auto version = test::run_program(p.name, {"--version"});
        EXPECT_EQ(version.exit_code, 0);
        EXPECT_EQ(version.out, p.banner.empty() ? "lineswap 1.0\n" : p.banner);
        const auto mixed = test::run_program(p.name, {"--help", "a", "b", "c"});
        EXPECT_EQ(mixed.exit_code, 1);
        EXPECT_TRUE(mixed.out.ends_with(p.usage)) << mixed.out;
    }
}

// Swapped arguments: a disk image given as the tape is named and refused before anything is
// written, and the "image" argument (here an existing tape) stays as it was.
TEST(Edges, DiskImageGivenAsTheTapeIsRefused) {
    TempDir dir;
    ASSERT_EQ(test::run_program("reelkit", {kSample, "1", dir.file("disk.mbd")}).exit_code, 0);
    ASSERT_EQ(test::run_program("reelvault", {kSample, "1", dir.file("big.mbd")}).exit_code, 0);
    ASSERT_EQ(test::run_program("reelcopy", {kSample, dir.file("disk.d80")}).exit_code, 0);
    const Bytes tape = test::read_bytes(kSample);
    test::write_bytes(dir.file("out.tap"), tape);
    struct Case {
        const char* program;
        std::string image;
        std::string kind;
    };
    for (const Case& c : {Case{"reelkit", "disk.mbd", "an MB-02 disk image"},
                          Case{"reelvault", "big.mbd", "an MB-02 disk image"},
                          Case{"reelkit", "disk.d80", "a D80 disk image"},
                          Case{"reelcopy", "disk.mbd", "an MB-02 disk image"},
                          Case{"reelcopy", "disk.d80", "a D80 disk image"}}) {
        SCOPED_TRACE(std::string(c.program) + " " + c.image);
        const std::string image = dir.file(c.image);
        const std::vector<std::string> args =
            std::string(c.program) == "reelcopy"
                ? std::vector<std::string>{image, dir.file("out.tap")}
                : std::vector<std::string>{image, "3", dir.file("out.tap")};
        const auto r = test::run_program(c.program, args);
        EXPECT_EQ(r.exit_code, 3);
        EXPECT_EQ(r.err, std::string(c.program) + ": '" + image + "' is " + c.kind +
                             ", not a tape; expected a TAP or TZX tape\n");
        EXPECT_EQ(r.out.find("Processing"), std::string::npos) << r.out;
        EXPECT_EQ(test::read_bytes(dir.file("out.tap")), tape);
    }
    // A cut image is no whole image: it is walked as the tape it claims to be.
    Bytes cut = test::read_bytes(dir.file("disk.d80"));
    cut.resize(cut.size() - 512);
    test::write_bytes(dir.file("cut.d80"), cut);
    EXPECT_NE(test::run_program("reelcopy", {dir.file("cut.d80"), dir.file("x.d80")}).exit_code, 3);
}

// An image path that names a directory or a FIFO is refused before the walk, untouched.
TEST(Edges, ImagePathThatIsNoFileIsRefusedBeforeTheWalk) {
    TempDir dir;
    ASSERT_EQ(mkdir(dir.file("dir").c_str(), 0755), 0);
    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0644), 0);
    for (const char* target : {"dir", "fifo"}) {
        for (const char* program : {"reelkit", "reelvault", "reelcopy"}) {
            SCOPED_TRACE(std::string(program) + " " + target);
            const std::string path = dir.file(target);
            const bool d80 = std::string(program) == "reelcopy";
            const auto r = d80 ? test::run_program(program, {kSample, path})
                               : test::run_program(program, {kSample, "1", path});
            EXPECT_EQ(r.exit_code, 6);
            EXPECT_EQ(r.out.find("Processing"), std::string::npos) << r.out;
            EXPECT_NE(r.out.find(std::string("Can't create ") + (d80 ? "D80" : "MB-02") +
                                 " image file '" + path + "'!\n"),
                      std::string::npos)
                << r.out;
        }
    }
    struct stat info;
    ASSERT_EQ(stat(dir.file("fifo").c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"dir", "fifo"}));
    EXPECT_TRUE(test::directory_entries(dir.file("dir")).empty());
}

} // namespace
} // namespace reel

// The built programs, run as a user runs them.

#include "tests/reelkit/sample_tape.hpp"
#include "tests/support/support.hpp"

#include <gtest/gtest.h>

namespace reel {
namespace {

using test::Bytes;
using test::TempDir;

const std::string kSample = std::string(REEL_SOURCE_DIR) + "/samples/sample.tap";
const std::string kUsageTail = " <tapfile.tap> <number of directory> <mbdfile.mbd>\n";

TEST(Programs, BundledSampleIsWhatTheGeneratorWrites) {
    TempDir dir;
    ASSERT_TRUE(write_sample_tape(dir.file("sample.tap")));
    EXPECT_EQ(test::read_bytes(dir.file("sample.tap")), test::read_bytes(kSample));
}

TEST(Programs, ConvertSampleTape) {
    const std::string blocks =
        "Processing >>> HEADER: length=19 bytes, flag=0x0, name: hello     \n"
        "Processing >>> DATABLOCK: length=60 bytes, flag=0xff\n"
        "Processing >>> HEADER: length=19 bytes, flag=0x0, name: code      \n"
        "Processing >>> DATABLOCK: length=1500 bytes, flag=0xff\n"
        "Processing >>> DATABLOCK: length=300 bytes, flag=0xff\n"
        "Finished successfull.\n";
    struct Case {
        const char* program;
        std::string banner;
        std::size_t size;
    };
    for (const Case& c :
         {Case{"reelkit", "REELKIT 1.3 stable\n\n", 1847296},
          Case{"reelvault", "REELVAULT 0.0 beta\nREELKIT 1.2 stable\n\n", 2097152}}) {
        TempDir dir;
        const auto r = test::run_program(c.program, {kSample, "5", dir.file("out.mbd")});
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.out, c.banner + blocks);
        EXPECT_EQ(r.err, "");
        const Bytes image = test::read_bytes(dir.file("out.mbd"));
        ASSERT_EQ(image.size(), c.size);
        // hello, code and the headerless block in directory 5, sector 11.
        EXPECT_EQ(image[11 * 1024 + 32], 0xB0);
        EXPECT_EQ(image[11 * 1024 + 64], 0xB0);
        EXPECT_EQ(image[11 * 1024 + 96], 0xA0);
        EXPECT_EQ(image[10 * 1024 + 20], 0x80);
    }
}

TEST(Programs, UsageNamesTheProgram) {
    auto r = test::run_program("reelkit", {"a", "b"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "REELKIT 1.3 stable\n\nSyntax: reelkit" + kUsageTail);
    r = test::run_program("reelvault", {"a", "b", "c", "d"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "REELVAULT 0.0 beta\nREELKIT 1.2 stable\n\nSyntax: " +
                         test::program_path("reelvault") + kUsageTail);
}

} // namespace
} // namespace reel

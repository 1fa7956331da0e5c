// A converter's tape input: a TZX made into the TAP tape that the walk takes.

#include "convert/tape_to_disk.hpp"
#include "tests/support/tzx_build.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace reel::convert {
namespace {

using test::Bytes;
using test::concat;
using test::tap_block;
namespace tzx = test::tzx;

TEST(TapeInput, ATzxIsWalkedAsItsTapeAndADamagedOneIsRefused) {
    const Bytes tap = tap_block(0xFF, {1, 2, 3});
    struct Case {
        const char* what;
        Bytes file;
        bool usable;
        Bytes walked; // for a usable tape
        std::string err;
    };
    const Bytes cut = concat({tzx::header(), tzx::standard(tap), tzx::pure_tone()});
    const std::vector<Case> cases = {
        {"a TAP as it is", tap, true, tap, ""},
        {"not even a whole signature", {'Z', 'X', 'T'}, true, {'Z', 'X', 'T'}, ""},
        {"a TZX with a warning", concat({tzx::header(), tzx::csw(2), tzx::standard(tap)}), true,
         tap,
         "prog: warning: t.tzx: TZX block 1 (ID 0x18, CSW recording) at offset 10 skipped: its "
         "contents cannot become a TAP block byte for byte\n"},
        {"a damaged TZX",
         Bytes(cut.begin(), cut.end() - 1),
         false,
         {},
         "prog: t.tzx: TZX block 2 (ID 0x12, pure tone) at offset 20 runs past the end of the "
         "file\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ByteBuffer bytes = c.file;
        std::ostringstream err;
        const Console console{err, err, err, "prog"};
        const auto refused = take_tape_as_tap(bytes, console, "t.tzx");
        EXPECT_EQ(!refused, c.usable);
        report_failure(console, refused);
        if (c.usable) {
            EXPECT_EQ(Bytes(bytes), c.walked);
        }
        EXPECT_EQ(err.str(), c.err);
    }
}

} // namespace
} // namespace reel::convert

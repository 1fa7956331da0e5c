// Tests: the text helpers.

#include "common/text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace reel {
namespace {

// Short texts are formatted in one pass on the stack, long ones on the heap; both must come
// out whole, including a text exactly at the stack buffer's edge.
TEST(Strprintf, FormatsTextsOfEveryLength) {
    EXPECT_EQ(strprintf("DATABLOCK: length=%d bytes, flag=0x%x\n", -1, 255),
              "DATABLOCK: length=-1 bytes, flag=0xff\n");
    EXPECT_EQ(strprintf("%s", ""), "");
    for (const std::size_t length : {254u, 255u, 256u, 257u, 4000u}) {
        const std::string path(length, 'p');
        EXPECT_EQ(strprintf("%s", path.c_str()), path) << length;
        EXPECT_EQ(strprintf("Can't open input file '%s'!\n", path.c_str()),
                  "Can't open input file '" + path + "'!\n")
            << length;
    }
}

} // namespace
} // namespace reel

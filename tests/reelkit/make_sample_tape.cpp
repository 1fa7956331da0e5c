// Regenerates the bundled sample tape:
//   cmake --build build --target make_sample_tape
//   build/tests/reelkit/make_sample_tape samples/sample.tap

#include "tests/reelkit/sample_tape.hpp"

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output.tap>\n", argv[0]);
        return 1;
    }
    if (!write_sample_tape(argv[1])) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}

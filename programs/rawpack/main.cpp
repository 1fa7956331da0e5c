#include "programs/rawpack/rawpack.hpp"

#include <iostream>

int main(int argc, char** argv) {
    return reel::run_rawpack(reel::collect_args(argc, argv), reel::standard_streams(),
                             reel::os_file_system());
}

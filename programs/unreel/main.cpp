#include "programs/unreel/unreel.hpp"

#include <iostream>

int main(int argc, char** argv) {
    return reel::run_unreel(reel::collect_args(argc, argv), reel::standard_streams(),
                            reel::os_file_system());
}

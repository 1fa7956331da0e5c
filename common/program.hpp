#pragma once
// Each program's whole run is one function taking its arguments and streams, so that
// tests and fuzz targets run exactly the code that main() runs.

#include <iosfwd>
#include <string>
#include <vector>

namespace reel {

struct Streams {
    std::istream& in;
    std::ostream& out;
    std::ostream& err;
};

// argv[0] included: some programs print their invocation name.
inline std::vector<std::string> collect_args(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + argc);
}

} // namespace reel

#pragma once
// Tapes into MB-02 images, the run that reelkit and reelvault share: command line, run order,
// the files' entries and every message. The two programs differ only in the geometry of their
// images and in their banner and usage texts.

#include "common/file_system.hpp"
#include "common/program.hpp"
#include "convert/tape_to_disk.hpp"
#include "mb02/store.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace reel::convert {

struct ConverterProgram {
    mb02::ConverterGeometry geometry;
    std::string_view banner;        // the banner lines, without the empty line after them
    std::string_view geometry_text; // its images, for the help: "82 x 11 x 2 sectors"
    std::string_view name;          // named in the usage line...
    bool usage_names_invocation;    // ...unless the invocation name (argv[0]) stands there
};

// A directory number: decimal digits only, at least one (an empty argument is most often an
// unset shell variable, not a choice of directory 0), leading zeros allowed, below 256.
std::optional<std::uint8_t> parse_directory_number(std::string_view text);

// Why `given` is no directory number, for the line that follows "Wrong number of directory!!!".
std::string directory_number_refusal(const std::string& given);

// `NAME [-q] TAPE DIRECTORY IMAGE`; a TAPE of "-" is read from standard input.
int run_converter(const ConverterProgram& program, std::vector<std::string> args, Streams io,
                  FileSystem& fs, std::uint32_t time_seed);

} // namespace reel::convert

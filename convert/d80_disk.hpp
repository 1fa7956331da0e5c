#pragma once
// Tapes into D80 images: reelcopy's run once its command line is known to be right.

#include "common/file_system.hpp"
#include "common/program.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace reel::convert {

// Stores every file of the tape in the image, formatting a new image when none exists (its disk
// ID drawn from `time_seed`, its name `chosen_name` or, without one, taken from the image path).
// What failed the run, or nothing.
std::optional<Failure> tape_to_d80(FileSystem& fs, std::istream& in, const std::string& tape_path,
                                   const std::string& image_path,
                                   const std::optional<std::string>& chosen_name,
                                   const Console& console, std::uint32_t time_seed);

// The refusals of a file that is no D80 image, or an image of a geometry the suite does not
// handle, in the words reelcopy and unreel share.
Failure not_d80(const std::string& image_path);
Failure d80_unsupported(const std::string& image_path);

} // namespace reel::convert

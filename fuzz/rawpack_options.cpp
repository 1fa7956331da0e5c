// rawpack's command-line scan on any arguments (the input split at zero bytes): it must end,
// and whatever it accepts must be within the options' ranges.

#include "programs/rawpack/options.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> args{"rawpack"};
    std::string current;
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            args.push_back(current);
            current.clear();
        } else {
            current.push_back(static_cast<char>(data[i]));
        }
    }
    args.push_back(current);
    const reel::ScanResult scan = reel::scan_command_line(args);
    if (scan.outcome != reel::ScanOutcome::run) {
        return 0;
    }
    const reel::RawpackOptions& o = scan.options;
    const bool sound = o.tracks >= 0 && o.sectors_per_track >= 0 && o.surfaces >= 0 &&
                       o.directory >= 0 && o.directory <= 255 && o.start_address >= 0 &&
                       o.start_address <= 0xFFFF && o.output_path.size() <= reel::kMaxOutputPath;
    if (!sound) {
        __builtin_trap();
    }
    return 0;
}

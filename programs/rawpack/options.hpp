#pragma once
// rawpack's command line: the settings record and the scan that fills it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace reel {

struct RawpackOptions {
    // The geometry counts only when a new image is built.
    std::int32_t tracks = 82;
    std::int32_t sectors_per_track = 11;
    std::int32_t surfaces = 2;
    std::int32_t directory = 0;          // 0..255
    std::int32_t start_address = 0x8000; // 0..65535
    std::optional<std::string> input_path;
    std::optional<std::string> file_name; // -n/--name: 1 to 10 bytes; else the output path's
    std::string output_path;              // settled by the scan: "-o" cut to 254 bytes, or derived
};

inline constexpr std::size_t kMaxOutputPath = 254;
inline constexpr std::size_t kDerivedStemLimit = 249;
inline constexpr std::size_t kMaxFileName = 10;

extern const char* const kRawpackVersionText;
extern const char* const kRawpackUsageText;

// Digits only, no sign and no spaces; an empty text is 0. A value that does not fit a signed
// 32-bit number is rejected rather than wrapped.
std::optional<std::int32_t> parse_decimal(std::string_view text);

// The input path without an extension of up to three characters, plus ".mbd". The stem is cut
// to 249 bytes first so the result always fits the output path limit.
std::string derive_output_name(std::string_view input_path);

enum class ScanOutcome { run, help, version, error };

struct ScanResult {
    ScanOutcome outcome = ScanOutcome::run;
    RawpackOptions options;
    std::string message;                 // for an error: the text for standard error
    bool message_points_to_help = false; // ...which already says where help is
};

// args[0] is the program's own name.
ScanResult scan_command_line(const std::vector<std::string>& args);

} // namespace reel

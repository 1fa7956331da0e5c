// rawpack's command line and its texts.

#include "programs/rawpack/options.hpp"

#include <limits>

namespace reel {

const char* const kRawpackVersionText = "rawpack v.1.0\n";
const char* const kRawpackUsageText = "Usage: rawpack [options] [file.bin]\n"
                                      "Options:\n"
                                      "  -nt <arg>\tno. of tracks, default 82\n"
                                      "  -ns <arg>\tno. of sectors, default 11\n"
                                      "  -nsur\t<arg>\tno. of surfaces, default 2\n"
                                      "  -d <arg>\tno. of directory, default 0\n"
                                      "  --dir <arg>\tsame as -d\n"
                                      "  -a <arg>\tstarting address of binary file\n"
                                      "  -o <file>\tset output file\n"
                                      "  -n <name>\tname of the file, default: the output path\n"
                                      "  --name <name>\tsame as -n\n"
                                      "  -h\t\tshow this text\n"
                                      "  --help\tsame as -h\n"
                                      "  -v\t\tshow version\n"
                                      "  --version\tsame as -v\n"
                                      "  -V\t\tsame as -v\n";

namespace {

constexpr const char* kNoArguments = "Invalid input arguments!\nTry `rawpack --help` for help.\n";

struct NumericOption {
    const char* name;
    const char* alias;
    std::int32_t RawpackOptions::*field;
    std::int32_t maximum;
    const char* message;
    // An empty value, which parse_decimal takes as 0, is refused: an unset shell variable must
    // not choose a directory.
    bool needs_digits = false;
};

constexpr std::int32_t kNoMaximum = std::numeric_limits<std::int32_t>::max();

const NumericOption kNumericOptions[] = {
    {"-nt", nullptr, &RawpackOptions::tracks, kNoMaximum, "Invalid no. of tracks!\n"},
    {"-ns", nullptr, &RawpackOptions::sectors_per_track, kNoMaximum,
     "Invalid no. of sectors per track!\n"},
    {"-nsur", nullptr, &RawpackOptions::surfaces, kNoMaximum, "Invalid no. of surfaces!\n"},
    {"-d", "--dir", &RawpackOptions::directory, 255, "Invalid directory number!\n", true},
    {"-a", nullptr, &RawpackOptions::start_address, 0xFFFF, "Invalid starting address!\n"},
};

const NumericOption* numeric_option(const std::string& arg) {
    for (const NumericOption& option : kNumericOptions) {
        if (arg == option.name || (option.alias != nullptr && arg == option.alias)) {
            return &option;
        }
    }
    return nullptr;
}

ScanResult error(const char* message) {
    ScanResult result;
    result.outcome = ScanOutcome::error;
    result.message = message;
    result.message_points_to_help = message == kNoArguments;
    return result;
}

} // namespace

std::optional<std::int32_t> parse_decimal(std::string_view text) {
    std::int64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + (c - '0');
        if (value > std::numeric_limits<std::int32_t>::max()) {
            return std::nullopt;
        }
    }
    return static_cast<std::int32_t>(value);
}

std::string derive_output_name(std::string_view input_path) {
    std::string_view stem = input_path.substr(0, kDerivedStemLimit);
    const std::size_t n = stem.size();
    // Only a dot among the last four characters starts an extension, and never position 0.
    for (std::size_t back = 1; back <= 4 && back < n; ++back) {
        if (stem[n - back] == '.') {
            stem = stem.substr(0, n - back);
            break;
        }
    }
    std::string name;
    name.reserve(stem.size() + 4);
    name.append(stem).append(".mbd");
    return name;
}

ScanResult scan_command_line(const std::vector<std::string>& args) {
    ScanResult result;
    RawpackOptions& options = result.options;
    std::optional<std::string> output;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (const NumericOption* option = numeric_option(arg)) {
            // A value-taking option with nothing after it gets its own message too.
            const auto value = i + 1 < args.size() ? parse_decimal(args[++i]) : std::nullopt;
            if (!value || *value > option->maximum || (option->needs_digits && args[i].empty())) {
                return error(option->message);
            }
            options.*(option->field) = *value;
        } else if (arg == "-h" || arg == "--help") {
            result.outcome = ScanOutcome::help;
            return result;
        } else if (arg == "-v" || arg == "-V" || arg == "--version") {
            result.outcome = ScanOutcome::version;
            return result;
        } else if (arg == "-o") {
            if (output) {
                return error("Set only one output file!\n");
            }
            if (i + 1 >= args.size()) {
                return error(kNoArguments);
            }
            output = args[++i];
        } else if (arg == "-n" || arg == "--name") {
            // Named as the user means it, in place of the output path's first characters.
            if (i + 1 >= args.size() || args[i + 1].empty() || args[i + 1].size() > kMaxFileName) {
                return error("Invalid file name!\n");
            }
            options.file_name = args[++i];
        } else if (options.input_path) {
            return error("Set only one input file!\n");
        } else if (!arg.empty() && arg[0] == '-') {
            ScanResult invalid = error("Invalid parameter ");
            invalid.message.append(arg).append("\n");
            return invalid;
        } else {
            options.input_path = arg;
        }
    }
    if (!options.input_path && !output) {
        return error(kNoArguments);
    }
    options.output_path =
        output ? output->substr(0, kMaxOutputPath) : derive_output_name(*options.input_path);
    return result;
}

} // namespace reel

#pragma once
// Options on the command line the way GNU tools take them, so that scripts written for those work
// here too: anywhere among the operands, short ones bundled (`-qn NAME`), a value in the next
// argument or joined to the option (`-nNAME`, `--name=NAME`), `--` ending the options and a lone
// `-` an operand (standard input or output), and so is a negative number.

#include <cstddef>
#include <iosfwd>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace reel {

struct OptionSpec {
    char letter = 0;            // the short form, 0 when there is none
    std::string_view long_name; // the long form without its "--", empty when there is none
    bool takes_value = false;
    // A value longer than this many bytes makes the command line wrong (0: no limit), so that
    // nothing is silently cut.
    std::size_t max_value_bytes = 0;
};

struct GivenOption {
    const OptionSpec* spec = nullptr;
    std::string value;
};

struct ParsedArguments {
    std::vector<GivenOption> options; // in the order given
    std::vector<std::string> operands;
    // Why the command line is wrong ("unknown option '-x'"), empty when it is not. Parsing stops
    // at the first fault; options given before it are kept.
    std::string error;
};

// How arguments are read as options.
struct OptionRules {
    // Every option is a whole argument, exactly "-x" or "--name": no bundled letters, no joined
    // values, no negative number taken for an operand, and a wrong one named whole in the error
    // ("unknown option '-hx'"), as the programs that always read them so keep doing.
    bool whole_arguments = false;
};

// args[0] is the program's own name.
ParsedArguments parse_arguments(const std::vector<std::string>& args,
                                std::span<const OptionSpec> specs, OptionRules rules = {});

// The options every program answers: -h/--help and -V/--version.
inline constexpr OptionSpec kHelpOption{'h', "help", false};
inline constexpr OptionSpec kVersionOption{'V', "version", false};

// What a wrong command line adds on standard error, after the program's own message:
// "NAME: TEXT" when there is a text, then "Try 'NAME --help' for more information.".
void report_usage_error(std::ostream& err, std::string_view program, std::string_view text);

} // namespace reel

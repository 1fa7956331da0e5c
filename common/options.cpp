// Reading a command line into options and operands as GNU tools do.
#include "common/options.hpp"

#include <ostream>

namespace reel {

namespace {

// Turns an argument list into options and operands in a single pass, driven by a caller's table of
// specs. The main loop sorts out operands and hands each option to one of three readers, chosen by
// the rules and by its dashes. Readers share the loop's index and advance it when they take the
// next argument as a value. The first one to fail leaves its message in the result, and the loop
// stops there.
const OptionSpec* find_letter(std::span<const OptionSpec> specs, char letter) {
    for (const OptionSpec& spec : specs) {
        if (spec.letter != 0 && spec.letter == letter) {
            return &spec;
        }
    }
    return nullptr;
}

const OptionSpec* find_long(std::span<const OptionSpec> specs, std::string_view name) {
    for (const OptionSpec& spec : specs) {
        // The empty check matters for an argument such as "--=x", whose name is empty and would
        // otherwise match a spec that has no long form.
        if (!spec.long_name.empty() && spec.long_name == name) {
            return &spec;
        }
    }
    return nullptr;
}

// A value too long for its option.
bool value_fits(const GivenOption& given, ParsedArguments& parsed) {
    // The limit counts bytes, not characters, so a name in UTF-8 may reach it with fewer letters
    // than the number suggests.
    const std::size_t limit = given.spec->max_value_bytes;
    if (limit == 0 || given.value.size() <= limit) {
        return true;
    }
    parsed.error = std::string(given.spec->long_name) + " '" + given.value + "' is " +
                   std::to_string(given.value.size()) + " bytes long; at most " +
                   std::to_string(limit) + " fit";
    return false;
}

// One "--name" or "--name=value" argument; false with the error set when it is wrong.
bool take_long(const std::vector<std::string>& args, std::size_t& i,
               std::span<const OptionSpec> specs, ParsedArguments& parsed) {
    const std::string_view arg = std::string_view(args[i]).substr(2);
    // Only the first '=' splits: "--name=a=b" gives the name "name" and the value "a=b". Without
    // one, `equals` is npos and the substr below takes the whole text.
    const std::size_t equals = arg.find('=');
    const std::string_view name = arg.substr(0, equals);
    const OptionSpec* spec = find_long(specs, name);
    if (spec == nullptr) {
        parsed.error = "unknown option '--" + std::string(name) + "'";
        return false;
    }
    GivenOption given{spec, {}};
    if (equals != std::string_view::npos) {
        if (!spec->takes_value) {
            parsed.error = "option '--" + std::string(name) + "' takes no value";
            return false;
        }
        // "--name=" lands here with an empty value, which counts as given, so the next argument is
        // left alone.
        given.value = arg.substr(equals + 1);
    } else if (spec->takes_value) {
        if (i + 1 >= args.size()) {
            parsed.error = "option '--" + std::string(name) + "' needs a value";
            return false;
        }
        // Moves the caller's index too, so that the loop does not read the value again as an
        // argument. It is taken whatever it looks like, even with a leading dash.
        given.value = args[++i];
    }
    if (!value_fits(given, parsed)) {
        return false;
    }
    // The entry points into `specs`, so the table must outlive the parsed result.
    parsed.options.push_back(std::move(given));
    return true;
}

// One "-abc" argument, whose last letter may take the next argument as its value and whose other
// letters may take the rest of it ("-nNAME"); false with the error set when it is wrong.
bool take_short(const std::vector<std::string>& args, std::size_t& i,
                std::span<const OptionSpec> specs, ParsedArguments& parsed) {
    const std::string& arg = args[i];
    // For "-qn NAME", q takes no value and is stored, then n is the last letter and takes "NAME".
    // For "-nq", where n takes a value, the rest "q" is that value and is never looked up as a
    // letter.
    for (std::size_t at = 1; at < arg.size(); ++at) {
        const OptionSpec* spec = find_letter(specs, arg[at]);
        if (spec == nullptr) {
            parsed.error = "unknown option '-" + std::string(1, arg[at]) + "'";
            return false;
        }
        GivenOption given{spec, {}};
        if (spec->takes_value) {
            if (at + 1 < arg.size()) {
                given.value = arg.substr(at + 1);
            } else if (i + 1 < args.size()) {
                given.value = args[++i];
            } else {
                parsed.error = "option '-" + std::string(1, arg[at]) + "' needs a value";
                return false;
            }
            if (!value_fits(given, parsed)) {
                return false;
            }
            parsed.options.push_back(std::move(given));
            return true;
        }
        parsed.options.push_back(std::move(given));
    }
    return true;
}

// One argument that must be an option as a whole; false with the error set when it is none.
bool take_whole(const std::vector<std::string>& args, std::size_t& i,
                std::span<const OptionSpec> specs, ParsedArguments& parsed) {
    const std::string_view arg = args[i];
    // Reading arg[1] relies on the caller passing only arguments of two or more characters.
    // "--name=x" is looked up with its "=x" and so matches no spec called "name".
    const OptionSpec* spec = arg.size() == 2 ? find_letter(specs, arg[1])
                             : arg[1] == '-' ? find_long(specs, arg.substr(2))
                                             : nullptr;
    if (spec == nullptr) {
        parsed.error = "unknown option '" + std::string(arg) + "'";
        return false;
    }
    GivenOption given{spec, {}};
    if (spec->takes_value) {
        if (i + 1 >= args.size()) {
            parsed.error = "option '" + std::string(arg) + "' needs a value";
            return false;
        }
        given.value = args[++i];
        if (!value_fits(given, parsed)) {
            return false;
        }
    }
    parsed.options.push_back(std::move(given));
    return true;
}

} // namespace

ParsedArguments parse_arguments(const std::vector<std::string>& args,
                                std::span<const OptionSpec> specs, OptionRules rules) {
    ParsedArguments parsed;
    bool options_done = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // No option is a digit, and "-1" is more likely a mistyped number than an option.
        const bool number =
            !rules.whole_arguments && arg.size() >= 2 && arg[1] >= '0' && arg[1] <= '9';
        // The order of the tests counts: after "--" everything is an operand, even a second "--",
        // and the length test keeps a lone "-" or an empty argument from being indexed past its
        // end.
        if (options_done || arg.size() < 2 || arg[0] != '-' || number) {
            parsed.operands.push_back(arg);
        } else if (arg == "--") {
            options_done = true;
        } else if (!(rules.whole_arguments ? take_whole(args, i, specs, parsed)
                     : arg[1] == '-'       ? take_long(args, i, specs, parsed)
                                           : take_short(args, i, specs, parsed))) {
            // Options and operands read so far stay in the result, so a caller has to look at
            // `error` before trusting it as complete.
            return parsed;
        }
    }
    return parsed;
}

void report_usage_error(std::ostream& err, std::string_view program, std::string_view text) {
    if (!text.empty()) {
        err << program << ": " << text << "\n";
    }
    err << "Try '" << program << " --help' for more information.\n";
    err.flush();
}

} // namespace reel

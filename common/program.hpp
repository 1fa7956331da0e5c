#pragma once
// Each program's whole run is one function taking its arguments and streams, so that
// tests and fuzz targets run exactly the code that main() runs.

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

namespace reel {

struct Streams {
    std::istream& in;
    std::ostream& out;
    std::ostream& err;
};

// argv[0] included: some programs print their invocation name. On Windows the arguments are
// taken from the system's UTF-16 command line instead of `argv` (which holds them in the console's
// code page, with whatever it cannot show replaced) and handed on in UTF-8, and the standard
// streams are switched to binary, so that a program prints the very bytes it prints on Linux.
#ifdef _WIN32
std::vector<std::string> collect_args(int argc, char** argv);
#else
inline std::vector<std::string> collect_args(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + argc);
}
#endif

// The base name the program was started by (args[0]), for messages of the form "NAME: TEXT";
// `fallback` when there is none. On Windows, where either slash ends a directory, without `.exe`.
std::string invocation_name(const std::vector<std::string>& args, const std::string& fallback);

// A disk image file shorter than the size its own geometry gives is still read as it always
// was, but the user hears what it lacks: "NAME: warning: PATH: image cut short: M of its N bytes
// missing". Nothing when `held` reaches `whole` (0 when the file names no geometry).
void warn_if_image_cut(std::ostream& err, std::string_view program, std::string_view path,
                       std::uint64_t held, std::uint64_t whole);

// GNU's -h/--help and --version, honoured only as the only argument: prints `help`, or
// `version` followed by the suite's version line, to `out` and gives true. Any other command line
// gives false and prints nothing, so that it runs exactly as it always did.
bool answer_help_or_version(const std::vector<std::string>& args, std::ostream& out,
                            std::string_view help, std::string_view version);

// Memory that cannot be had is reported one way: the allocation throws std::bad_alloc, nothing
// on the way catches it, and this is the one place that does. True when `run` ran to its end,
// false when memory ran out inside it; the caller then says so in the program's own words.
bool ran_within_memory(const std::function<void()>& run);

// What a program says when memory runs out, and the code it then ends with.
struct OutOfMemory {
    std::ostream& stream;
    std::string_view message;
    int code;
};

// A program's run: the exit code `run` gives or, when memory runs out inside it, the program's
// message and code at once.
int run_reporting_out_of_memory(const OutOfMemory& out_of_memory, const std::function<int()>& run);

// The frame of the D80 tools: `NAME <path> <path> [p/P]`. -h, --help and --version answer as
// answer_help_or_version does, with `version` (the banner) and `usage`. Otherwise the banner and
// an empty line come first; a command line of another shape prints `usage` and gives
// `usage_code`, and a sound one runs `run` (which reads args[1] and args[2]) for the exit code,
// then an empty line ends the output and the letter makes the program wait for one character. A
// run that runs out of memory ends at once, without either.
int run_two_paths_with_pause(const std::vector<std::string>& args, Streams io,
                             std::string_view version, const char* usage, int usage_code,
                             const OutOfMemory& out_of_memory, const std::function<int()>& run);

// The end of such a run: the empty line, then with `pause` the prompt and one character read.
// Returns `code`.
int finish_with_pause(Streams io, bool pause, int code);

} // namespace reel

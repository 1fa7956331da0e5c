#pragma once
// Each program's whole run is one function taking its arguments and streams, so that
// tests and fuzz targets run exactly the code that main() runs.

#include "common/failure.hpp"
#include "common/file_system.hpp"
#include "common/options.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace reel {

struct Streams {
    std::istream& in;
    std::ostream& out;
    std::ostream& err;
    // Whether standard output and standard error reach a terminal, where bytes taken from a tape
    // or disk are shown with their control bytes escaped: raw, they would drive the terminal.
    bool out_is_terminal = false;
    bool err_is_terminal = false;
};

// The process's own streams (std::cin, std::cout, std::cerr) and what they are connected to.
Streams standard_streams();

// Takes -q and --quiet out of the command line wherever they stand, so that the rest parses as it
// always did; true when one was there. A file called -q is given as ./-q.
bool take_quiet_option(std::vector<std::string>& args);

// Where a tape program's texts go. As the programs always did, every text goes to standard
// output. Quiet, the banner and the progress lines go nowhere and the messages that report a
// failure go to standard error; when standard output carries the tape a program writes, every
// text goes to standard error, so that nothing but the tape reaches it.
struct Console {
    std::ostream& progress; // the banner, the lines of the work done, the closing success line
    std::ostream& messages; // what went wrong: usage, refused inputs, full disks, failed writes
    std::ostream& err;      // warnings and refusals as "NAME: TEXT"
    std::string program;
    bool quiet = false;
    // The progress goes to a terminal: names are shown with their control bytes escaped.
    bool escape_names = false;
    // --strict: a run that warned that something was not kept as it was does not end with
    // kExitOk but with kExitNotKept (report_failure), its work done all the same.
    bool strict = false;
    // How many such warnings the run said; counted where they are said, strict or not, so that
    // every program that takes a file the same way counts it the same way.
    mutable std::size_t not_kept = 0;
};

Console make_console(Streams io, std::string_view program, bool quiet, bool tape_on_output);

// A name's bytes as a progress line shows them: as they are, or with every control byte (C0, DEL,
// C1) and the backslash escaped as \xNN and \\ when `escape` is set.
std::string name_for_console(std::span<const std::uint8_t> name, bool escape);

// A file as a program's input: standard input for "-", read whole as a file would be, so that a
// tape from a pipe is handled exactly as the same tape in a file.
FileRead read_input(FileSystem& fs, std::istream& in, const std::string& path, std::size_t limit);

// The rule every program keeps: a run never writes over a file that it reads (writes_over_input),
// whatever it was allowed to replace. `own` is the file the run keeps as its own, WHAT ("the disk
// image"); `other` the file it reads into it (`other_is_input`) or writes out of it. A run where
// they are one file is refused as a wrong command line before anything is read or written:
// kExitUsage, with "'OTHER' is WHAT itself" on standard error, and "-" said as the standard
// stream it stands for.
std::optional<Failure> refuse_writing_over_input(FileSystem& fs, const std::string& own,
                                                 std::string_view what, const std::string& other,
                                                 bool other_is_input);

// An output that writes into `stream` as the pieces come; committing flushes it, and the stream's
// state tells whether everything got through.
std::unique_ptr<OutputFile> output_into(std::ostream& stream);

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

// What main() does for every program, around its run: makes the standard descriptors safe
// before anything is opened, collects the arguments, runs `run` on the standard streams and
// then makes sure standard output took every byte, as GNU tools do. Output that was lost (a
// full disk, a closed descriptor) is said on standard error, "NAME: write error: REASON", and
// turns a run that succeeded into `lost_output_code`; a run that failed keeps its own code. A
// standard error that failed has no one to tell, but fails the run the same way.
struct MainFrame {
    const char* name; // the program's name when argv[0] gives none
    int lost_output_code;
};
int run_main(int argc, char** argv, const MainFrame& frame,
             const std::function<int(const std::vector<std::string>&, Streams)>& run);

// The base name the program was started by (args[0]), for messages of the form "NAME: TEXT";
// `fallback` when there is none. On Windows, where either slash ends a directory, without `.exe`.
std::string invocation_name(const std::vector<std::string>& args, const std::string& fallback);

// A disk image file shorter than the size its own geometry gives is still read as it always
// was, but the user hears what it lacks: "NAME: warning: PATH: image cut short: M of its N bytes
// missing". Nothing when `held` reaches `whole` (0 when the file names no geometry).
void warn_if_image_cut(std::ostream& err, std::string_view program, std::string_view path,
                       std::uint64_t held, std::uint64_t whole);

// The one place where a run's failure is printed: its message where the console's messages go,
// then each detail on standard error as "NAME: DETAIL". The failure's exit code; when the run did
// not fail, kExitNotKept for a strict console that counted something not kept, else kExitOk.
int report_failure(const Console& console, const std::optional<Failure>& failure);

// What follows a program's own message about a file that failed, on standard error: the path
// and the system's reason, "NAME: PATH: REASON".
void report_file_error(std::ostream& err, std::string_view program, std::string_view path,
                       std::string_view reason);

// GNU's -h/--help and -V/--version, honoured only as the only argument: prints `help`, or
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

// The lines of a tape program's help that list the options every one of them takes.
inline constexpr std::string_view kTapeProgramOptionsHelp =
    "  -q, --quiet      print no banner and no progress; errors go to standard error\n"
    "  -h, --help       show this help and exit\n"
    "  -V, --version    show the version and exit\n";

// -q/--quiet, which every tape program takes.
inline constexpr OptionSpec kQuietOption{'q', "quiet", false};

// --strict, which every converter and extractor takes, and its line in their help.
inline constexpr OptionSpec kStrictOption{0, "strict", false};
inline constexpr std::string_view kStrictOptionHelp =
    "      --strict     exit with 8 when anything was not kept as it was\n";

// Whether `option` was given.
bool given(const ParsedArguments& parsed, const OptionSpec& option);

// What a tape program says about itself.
struct ProgramTexts {
    std::string_view banner; // its lines, without the empty line that follows them
    std::string help;        // what -h/--help prints after the banner and the empty line
    std::string usage;       // what a command line of the wrong shape prints
};

// -h/--help and -V/--version, the first of them given: the banner, an empty line and the help, or
// the banner and the suite's version line, on `out`, and the run ends with 0. Nothing when
// neither was given.
std::optional<int> answer_help_or_version(const ParsedArguments& parsed, std::ostream& out,
                                          const ProgramTexts& texts);

// The start of a tape program's output: the banner and an empty line as progress; a command line
// with a wrong option then ends the run as a wrong command line. The exit code when the run ends
// here; nothing when the program goes on.
std::optional<int> begin_console(const Console& console, const ProgramTexts& texts,
                                 const ParsedArguments& parsed);

// A wrong command line: `printed` (the program's own text) where its messages go, then `why`
// and the pointer to --help on standard error. Gives kExitUsage.
int wrong_command_line(const Console& console, std::string_view printed, std::string_view why);

// What the frame of the extractors and reelcopy needs to know of a program.
struct PausedProgram {
    const ProgramTexts& texts;
    std::span<const OptionSpec> options;
    std::string_view no_memory; // the message when memory runs out
    std::string_view name;      // for "NAME: TEXT" lines, unless the invocation name is known
};

// The path of the tape a run writes: whether it is standard output, named "-" or as a file that
// is the very file standard output is, so that every text must keep out of it.
bool tape_goes_to_output(FileSystem& fs, const std::string& tape_path);

// Operands of the wrong shape: what the program prints for them (its usage lines, or its own
// message), and what follows on standard error before the pointer to --help.
struct WrongOperands {
    std::string printed;
    std::string why;
};

// What a program's operands say before its run.
struct OperandShape {
    std::optional<WrongOperands> wrong;
    std::optional<std::string> tape_output; // the tape the run writes, when it writes one
    bool pause = false;                     // the run ends waiting for ENTER
};

// A paused program's work once its command line is known to be right: what went wrong, or
// nothing.
using PausedRun = std::function<std::optional<Failure>(const ParsedArguments&, const Console&)>;

// The frame of the programs that may pause at the end: `NAME [OPTION]... OPERANDS... [p/P]`.
// -h/--help and -V/--version answer as answer_help_or_version does. Otherwise the banner and an
// empty line come first; operands that `shape` finds wrong end the run as a wrong command line,
// and sound ones run `run` for the exit code, then an empty line ends the output and a pause
// makes the program wait for one character. A run that runs out of memory ends at once, without
// either.
int run_paused_program(const PausedProgram& program, const std::vector<std::string>& args,
                       Streams io, FileSystem& fs,
                       const std::function<OperandShape(const std::vector<std::string>&)>& shape,
                       const PausedRun& run);

// That frame for the D80 tools: `NAME [OPTION]... <path> <path> [p/P]`; any other shape prints
// the usage. `run` reads operands 0 and 1.
int run_two_paths_with_pause(const PausedProgram& program, bool second_path_is_tape_output,
                             const std::vector<std::string>& args, Streams io, FileSystem& fs,
                             const PausedRun& run);

// The end of such a run: the empty line, then with `pause` the prompt and one character read.
// Returns `code`.
int finish_with_pause(Streams io, const Console& console, bool pause, int code);

} // namespace reel

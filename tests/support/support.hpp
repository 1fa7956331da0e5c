#pragma once
// Helpers for tests that run the built programs the way a user does and look at the files.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Ends a test whose subject the Windows programs do not have (Unix device nodes, ownership,
// signals, resource limits), with the reason.
#define REEL_SKIP_ON_WINDOWS(why)                                                                  \
    if (::reel::test::programs_are_windows())                                                      \
    GTEST_SKIP() << "not on Windows: " << (why)

namespace reel::test {

using Bytes = std::vector<std::uint8_t>;

struct RunResult {
    // -N when signal N ended the program; `err` then ends with a line naming the signal, so that
    // a check of either says what happened instead of a bare code.
    int exit_code = -1;
    std::string out;
    std::string err;
};

// The programs the tests start: build/bin, or those the build or the environment points at
// (REEL_PROGRAM_DIR, REEL_PROGRAM_SUFFIX and REEL_PROGRAM_LAUNCHER, the launcher's words joined
// with '|'), such as the Windows ones, NAME.exe, under Wine.
std::string program_dir();

// Path of a program the tests start: program_dir()/NAME, with the suffix.
std::string program_path(const std::string& name);

// Whether the programs the tests start are the Windows ones (run through Wine).
bool programs_are_windows();

// The path a program sees as its own (argv[0]), which usage lines print: Wine hands a Windows
// program its path as a Windows one, on the drive Z: that maps the root.
std::string invoked_path(const std::string& name);

// The command that starts a program file: the build's launcher, if any, then the file.
std::vector<std::string> launch_command(const std::string& file);

// A standard descriptor (0, 1 or 2) that a program gets in place of the test's pipe: a file
// opened on `path` (for writing, or for reading as descriptor 0), or with no path none at all.
struct Redirect {
    int fd;
    std::optional<std::string> path;
};

// Runs a built program with the given arguments (argv[0] is the program's path), through the
// build's launcher if it has one, and feeds it `input` on standard input; with no input,
// standard input is /dev/null. An output given elsewhere by `redirects` reads as empty.
RunResult run_program(const std::string& name, const std::vector<std::string>& args,
                      const std::optional<std::string>& input = std::nullopt,
                      const std::vector<Redirect>& redirects = {});

// Runs a command as it stands, argv[0] looked up on the PATH, as run_program runs a program:
// for a shell that pipes or redirects a program's output.
RunResult run_command(const std::vector<std::string>& argv,
                      const std::optional<std::string>& input = std::nullopt,
                      const std::vector<Redirect>& redirects = {});

// A shell (sh -c) running `script` with the command that starts program `name` and then `args`
// as its arguments ("$@"), in the directory `dir`.
RunResult run_in_shell(const std::string& script, const std::string& dir, const std::string& name,
                       const std::vector<std::string>& args,
                       const std::optional<std::string>& input = std::nullopt);

// The line that follows a message about a file that failed: "PROGRAM: PATH: REASON". REASON is
// the C library's text for `error`; under Windows, where the system words it, it stands for
// whatever text the program gave, which matches_reasons takes as it comes.
std::string reason_line(const std::string& program, const std::string& path, int error);

// What follows "PATH: " when the new file that is to replace PATH cannot be made in its
// directory: "cannot create a file in 'DIRECTORY': REASON". Under Windows it stands for any
// text, as reason_line's REASON does.
std::string cannot_create_in(const std::string& directory, int error);

// Whether `actual` (a program's standard error) is `expected`, the reasons of the lines that
// reason_line made aside on Windows.
bool matches_reasons(const std::string& actual, const std::string& expected);

// A fresh directory, removed with everything in it when the object goes away.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    // Names of the entries in the directory, sorted (to spot stray temporary files).
    std::vector<std::string> entries() const;

private:
    std::string path_;
};

// Names of the entries of a directory, sorted; empty when it cannot be read.
std::vector<std::string> directory_entries(const std::string& path);

Bytes read_bytes(const std::string& path);
void write_bytes(const std::string& path, const Bytes& bytes);
bool file_exists(const std::string& path);

} // namespace reel::test

// What the programs make of their operands beyond their syntax: one file named as both what a run
// reads and what it writes, and names that a new directory or disk takes from a path.

#include "tests/support/support.hpp"
#include "tests/support/tape_build.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>

namespace reel::test {
namespace {

// A tape, the images the converters make of it and a raw binary, in `dir`.
void make_files(const TempDir& dir) {
    write_bytes(dir.file("t.tap"), concat({tap_file(3, "code", pattern_bytes(1500, 1)),
                                           tap_file(0, "prog", pattern_bytes(300, 2), 10, 300)}));
    write_bytes(dir.file("in.bin"), pattern_bytes(2000, 3));
    for (const auto& [program, args] :
         std::vector<std::pair<std::string, std::vector<std::string>>>{
             {"reelkit", {dir.file("t.tap"), "3", dir.file("s.mbd")}},
             {"reelvault", {dir.file("t.tap"), "3", dir.file("v.mbd")}},
             {"reelcopy", {dir.file("t.tap"), dir.file("d.d80")}}}) {
        const RunResult made = run_program(program, args);
        ASSERT_EQ(made.exit_code, 0) << program << made.err;
    }
}

// Every file of the directory with its bytes.
std::vector<std::pair<std::string, Bytes>> snapshot(const TempDir& dir) {
    std::vector<std::pair<std::string, Bytes>> files;
    for (const std::string& name : dir.entries()) {
        files.emplace_back(name, read_bytes(dir.file(name)));
    }
    return files;
}

// How "-" reaches the file a run reads and writes: not at all (the program takes no "-" there),
// as standard input redirected from it, or as standard output appended to it.
enum class Stream { none, input, output };

// A file named twice, as a path and again by the same path, a hard link, a symbolic link or "-":
// whatever the run was allowed to replace, it is refused as a wrong command line before it reads
// or writes anything, and every file stays as it was. lineswap alone reads its input whole and
// closes it before it writes: it converts a file in place (Faults.SameFileAsInputAndOutput).
TEST(SelfInput, NoRunWritesOverAFileItReads) {
    struct Case {
        std::string program;
        std::vector<std::string> args; // "@" stands for the second name of `shared`
        std::string shared;            // the file the run would read and write
        std::string said;              // what follows the name in the refusal
        Stream stream;
    };
    const std::string image = " is the disk image itself";
    const std::string tape = image + ", not a tape";
    const std::vector<Case> cases = {
        {"reeldisk", {"get", "-f", "s.mbd", "3/code", "@"}, "s.mbd", image, Stream::output},
        {"reeldisk",
         {"get", "--tap", "-f", "s.mbd", "3/code", "@"},
         "s.mbd",
         image,
         Stream::output},
        {"reeldisk", {"get", "-q", "d.d80", "code", "@"}, "d.d80", image, Stream::output},
        {"reeldisk", {"put", "--name", "x", "s.mbd", "3", "@"}, "s.mbd", image, Stream::input},
        {"reeldisk", {"put", "-f", "--name", "code", "d.d80", "@"}, "d.d80", image, Stream::input},
        {"reelkit", {"-q", "@", "3", "s.mbd"}, "s.mbd", tape, Stream::input},
        {"reelvault", {"-q", "@", "3", "v.mbd"}, "v.mbd", tape, Stream::input},
        {"reelcopy", {"-q", "@", "d.d80"}, "d.d80", tape, Stream::input},
        {"unreel", {"-q", "d.d80", "@"}, "d.d80", tape, Stream::output},
        {"unvault", {"-q", "s.mbd", "3", "@"}, "s.mbd", tape, Stream::output},
        {"unvault", {"-q", "v.mbd", "@"}, "v.mbd", tape, Stream::output},
        {"rawpack",
         {"-d", "3", "-o", "s.mbd", "@"},
         "s.mbd",
         " is the output image itself",
         Stream::none},
    };
    enum class Name { same, hard_link, symbolic_link, stream };
    TempDir dir;
    make_files(dir);
    const auto before = snapshot(dir);
    for (const Case& c : cases) {
        for (const Name name : {Name::same, Name::hard_link, Name::symbolic_link, Name::stream}) {
            if ((name == Name::stream && c.stream == Stream::none) ||
                (name == Name::symbolic_link && programs_are_windows())) {
                continue;
            }
            const std::string second = name == Name::same     ? c.shared
                                       : name == Name::stream ? "-"
                                                              : "other";
            if (name == Name::hard_link) {
                ASSERT_EQ(link(dir.file(c.shared).c_str(), dir.file(second).c_str()), 0);
            } else if (name == Name::symbolic_link) {
                ASSERT_EQ(symlink(c.shared.c_str(), dir.file(second).c_str()), 0);
            }
            std::vector<std::string> args = c.args;
            std::replace(args.begin(), args.end(), std::string("@"), second);
            const std::string script = name != Name::stream        ? "\"$@\""
                                       : c.stream == Stream::input ? "\"$@\" < " + c.shared
                                                                   : "\"$@\" >> " + c.shared;
            SCOPED_TRACE(c.program + " " + ::testing::PrintToString(args) + " in: " + script);
            const RunResult r = run_in_shell(script, dir.path(), c.program, args);
            const std::string named = name != Name::stream        ? "'" + second + "'"
                                      : c.stream == Stream::input ? "standard input"
                                                                  : "standard output";
            EXPECT_EQ(r.exit_code, 1);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, c.program + ": " + named + c.said + "\n");
            if (name == Name::hard_link || name == Name::symbolic_link) {
                unlink(dir.file(second).c_str());
            }
            EXPECT_EQ(snapshot(dir), before);
        }
    }
}

// A new directory or disk (rawpack: the file it stores) that no -n names is named after a path,
// as typed, up to its first '.' (at most 10 bytes), as it always was; when that name is empty or
// holds a '/', the user hears it once, unless quiet. A directory that is there already keeps its
// name, and no word is said.
TEST(NamesFromPaths, NamesNoUserMeansAreSaid) {
    struct Case {
        std::string program;
        std::vector<std::string> args; // "DIR" stands for the test directory's whole path
        std::string named;             // the name the warning gives; none: no warning
        std::string what;              // "directory N" or "disk"
        std::string path;              // the path the name comes from
    };
    const std::vector<Case> cases = {
        {"reelkit", {"./t.tap", "3", "new.mbd"}, "", "directory 3", "./t.tap"},
        {"reelvault", {"DIR/t.tap", "3", "new.mbd"}, "DIR/t.tap", "directory 3", "DIR/t.tap"},
        {"reelkit", {"sub/t.tap", "4", "s.mbd"}, "sub/t", "directory 4", "sub/t.tap"},
        {"reelcopy", {"t.tap", "./x/../d.d80"}, "", "disk", "./x/../d.d80"},
        {"reelcopy", {"t.tap", "x/new.d80"}, "x/new", "disk", "x/new.d80"},
        // rawpack names the file it stores after the output path.
        {"rawpack", {"-o", "./r.mbd", "t.tap"}, "", "file", "./r.mbd"},
        {"rawpack", {"x/../t.tap"}, "x/", "file", "x/../t.mbd"},
        // Names a user means, chosen ones, directories that exist, and -q: nothing said.
        {"reelkit", {"t.tap", "3", "new.mbd"}, "-", "", ""},
        {"reelcopy", {"t.tap", "new.d80"}, "-", "", ""},
        {"reelkit", {"-n", "game", "./t.tap", "3", "new.mbd"}, "-", "", ""},
        {"reelcopy", {"--name", "game", "t.tap", "./x/../d.d80"}, "-", "", ""},
        {"reelkit", {"./t.tap", "3", "s.mbd"}, "-", "", ""},
        {"reelvault", {"-q", "./t.tap", "3", "new.mbd"}, "-", "", ""},
        {"reelcopy", {"-q", "t.tap", "./x/../d.d80"}, "-", "", ""},
        {"rawpack", {"t.tap"}, "-", "", ""},
        {"rawpack", {"-n", "game", "-o", "./r.mbd", "t.tap"}, "-", "", ""},
        {"rawpack", {"-q", "-o", "./r.mbd", "t.tap"}, "-", "", ""},
    };
    for (const Case& c : cases) {
        TempDir dir;
        write_bytes(dir.file("t.tap"), tap_file(3, "code", pattern_bytes(100, 1)));
        ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0755), 0);
        ASSERT_EQ(mkdir(dir.file("x").c_str(), 0755), 0);
        write_bytes(dir.file("sub/t.tap"), read_bytes(dir.file("t.tap")));
        write_bytes(dir.file("old.tap"), tap_file(3, "old", pattern_bytes(100, 2)));
        ASSERT_EQ(run_program("reelkit", {"-n", "old", dir.file("old.tap"), "3", dir.file("s.mbd")})
                      .exit_code,
                  0);
        const auto in_dir = [&](std::string text) {
            if (text.starts_with("DIR")) {
                text.replace(0, 3, dir.path());
            }
            return text;
        };
        std::vector<std::string> args;
        std::transform(c.args.begin(), c.args.end(), std::back_inserter(args), in_dir);
        SCOPED_TRACE(c.program + " " + ::testing::PrintToString(args));
        const RunResult r = run_in_shell("\"$@\"", dir.path(), c.program, args);
        EXPECT_EQ(r.exit_code, 0) << r.out;
        const std::string named = in_dir(c.named);
        EXPECT_EQ(r.err, c.named == "-"
                             ? ""
                             : c.program + ": warning: new " + c.what + " named '" +
                                   named.substr(0, std::min(named.find('.'), std::size_t{10})) +
                                   "' after the path '" + in_dir(c.path) +
                                   "'; choose a name with -n NAME\n");
    }
}

} // namespace
} // namespace reel::test

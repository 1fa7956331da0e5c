// Every program, when memory runs out part way, says so in its own words and ends with its own
// code, and leaves every file as it was. Memory runs out here where a large file is read.

#include "programs/lineswap/lineswap.hpp"
#include "programs/rawpack/rawpack.hpp"
#include "programs/reelcopy/reelcopy.hpp"
#include "programs/reelinfo/reelinfo.hpp"
#include "programs/reelkit/reelkit.hpp"
#include "programs/reelvault/reelvault.hpp"
#include "programs/unreel/unreel.hpp"
#include "programs/unvault/unvault.hpp"
#include "testing/memory_file_system.hpp"
#include "tests/support/tape_build.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <new>
#include <sstream>

namespace reel {
namespace {

// The in-memory files, but reading `starved` asks for more memory than there is.
class StarvedFileSystem final : public FileSystem {
public:
    // Public so that the test can fill it and look into it directly, past the overrides that
    // throw.
    MemoryFileSystem files;
    // Compared as plain text, so it must be spelled just as the program's arguments name the file.
    std::string starved;

    FileKind kind(const std::string& path) override { return files.kind(path); }
    bool may_write(const std::string& path) override { return files.may_write(path); }
    bool same_file(const std::string& a, const std::string& b) override {
        return files.same_file(a, b);
    }
    bool is_standard_output(const std::string& path) override {
        return files.is_standard_output(path);
    }
    bool is_standard_input(const std::string& path) override {
        return files.is_standard_input(path);
    }
    // Does not throw, so a program still learns the true size and fails only once it goes on to
    // read.
    FileSize size(const std::string& path) override { return files.size(path); }
    // Both this and open_input check the path before passing the call on, so the failure comes
    // whichever way a program reads its file.
    FileRead read(const std::string& path, std::size_t limit, bool reserve_limit) override {
        starve(path);
        return files.read(path, limit, reserve_limit);
    }
    std::unique_ptr<InputFile> open_input(const std::string& path) override {
        starve(path);
        return files.open_input(path);
    }
    // Writing is passed on unhindered: a program that wrote something in spite of the failure
    // would really change the files, and the comparison at the end of the test would show it.
    std::unique_ptr<OutputFile> replace(const std::string& path) override {
        return files.replace(path);
    }
    std::unique_ptr<OutputFile> stream_into(const std::string& path) override {
        return files.stream_into(path);
    }
    LockResult lock(const std::string& path, const std::function<void()>& waiting) override {
        return files.lock(path, waiting);
    }

private:
    void starve(const std::string& path) const {
        if (path == starved) {
            // The same exception that operator new throws when memory runs out, so the program's
            // own handling of it is what runs.
            throw std::bad_alloc();
        }
    }
};

using ProgramRun = std::function<int(const std::vector<std::string>&, Streams, FileSystem&)>;

struct Outcome {
    // No case expects -1; run replaces it with the program's exit code.
    int code = -1;
    std::string out;
    std::string err;
};

// Gives the program string streams in place of the standard ones. Input is empty, so a program
// that waits for a key meets the end of input instead of hanging. An exception the program lets
// through leaves this function too, and no Outcome is made.
Outcome run(const ProgramRun& program, const std::vector<std::string>& args, FileSystem& fs) {
    std::istringstream in;
    std::ostringstream out, err;
    Outcome outcome;
    outcome.code = program(args, {in, out, err}, fs);
    outcome.out = out.str();
    outcome.err = err.str();
    return outcome;
}

// Copies every file's bytes under its path, so comparing two results shows files that were added,
// removed or changed.
std::map<std::string, ByteBuffer> contents(const MemoryFileSystem& files) {
    std::map<std::string, ByteBuffer> all;
    for (const std::string& path : files.paths()) {
        // The path comes from paths(), so find has a file to point to.
        all[path] = files.find(path)->bytes;
    }
    return all;
}

TEST(OutOfMemory, EachProgramSaysSoInItsOwnWordsAndWritesNothing) {
    // This function and the next two take a fourth argument that ProgramRun has no place for, so
    // lambdas fix it at 1; the other programs fit as they are.
    const ProgramRun reelkit = [](const auto& args, Streams io, FileSystem& fs) {
        return run_reelkit(args, io, fs, 1);
    };
    const ProgramRun reelvault = [](const auto& args, Streams io, FileSystem& fs) {
        return run_reelvault(args, io, fs, 1);
    };
    const ProgramRun reelcopy = [](const auto& args, Streams io, FileSystem& fs) {
        return run_reelcopy(args, io, fs, 1);
    };
    const test::Bytes tape = test::tap_block(0xFF, test::Bytes(100, 7));
    // Zeros are enough where the image is the starved file, since the read throws before its
    // contents matter.
    const test::Bytes image(4096, 0);
    const std::string no_memory = "Can't alloc memory for disk image!\n";
    // What reelinfo lists for the tape alone.
    MemoryFileSystem alone;
    alone.put("t.tap", tape);
    // Taken from reelinfo itself, so the cases below check that the listing survives next to a
    // failed file without spelling out its format.
    const std::string tape_listing = run(run_reelinfo, {"reelinfo", "t.tap"}, alone).out;
    ASSERT_NE(tape_listing, "");
    const std::string tape_json = run(run_reelinfo, {"reelinfo", "--json", "t.tap"}, alone).out;
    // These are 11 characters, the last of them the brace that opens the first file's object. The
    // JSON case relies on this: substr(10) keeps everything from that brace on, to be joined after
    // the failed file's object.
    ASSERT_TRUE(tape_json.starts_with("{\"files\":[{"));
    // Each expected Outcome lists the exit code, standard output and standard error, in that
    // order. The streams differ: rawpack complains on standard error, while reelkit and lineswap
    // do so on standard output. In the case of the starved binary the output new.mbd does not
    // exist yet, so reading b.bin is what fails.
    const struct {
        const char* what;
        ProgramRun program;
        std::vector<std::string> args;
        std::string starved;
        Outcome expected;
    } cases[] = {
        {"reelkit reading the tape",
         reelkit,
         {"reelkit", "t.tap", "3", "d.mbd"},
         "t.tap",
         {2, "REELKIT 1.3 stable\n\n" + no_memory, ""}},
        {"reelkit reading the image",
         reelkit,
         {"reelkit", "t.tap", "3", "d.mbd"},
         "d.mbd",
         {2, "REELKIT 1.3 stable\n\n" + no_memory, ""}},
        {"reelvault reading the image",
         reelvault,
         {"reelvault", "t.tap", "3", "d.mbd"},
         "d.mbd",
         {2, "REELVAULT 0.0 beta\nREELKIT 1.2 stable\n\n" + no_memory, ""}},
        // The D80 tools end at once: no empty line, no pause.
        {"reelcopy reading the image",
         reelcopy,
         {"reelcopy", "t.tap", "d.d80", "p"},
         "d.d80",
         {2, "REELCOPY 1.2 stable\n\n" + no_memory, ""}},
        {"unreel reading the image",
         run_unreel,
         {"unreel", "d.d80", "t.tap", "p"},
         "d.d80",
         {2, "UNREEL 1.3 stable\n\n" + no_memory, ""}},
        {"unvault reading the image",
         run_unvault,
         {"unvault", "d.mbd", "3", "t.tap", "p"},
         "d.mbd",
         {2, "UNVAULT 1.0 stable\n\n" + no_memory, ""}},
        {"rawpack reading the image",
         run_rawpack,
         {"rawpack", "-o", "d.mbd", "b.bin"},
         "d.mbd",
         {2, "", "Can't allocate memory for disk image.\n"}},
        {"rawpack reading the binary",
         run_rawpack,
         {"rawpack", "-o", "new.mbd", "b.bin"},
         "b.bin",
         {2, "", "Can't allocate memory for disk image.\n"}},
        {"lineswap reading the dump",
         run_lineswap,
         {"lineswap", "--divide", "b.bin", "o.bin"},
         "b.bin",
         {1, "lineswap: Cannot allocate memory\n", ""}},
        // One file too large to list; the others are still listed, after the empty line that
        // stands between files.
        {"reelinfo reading an image",
         run_reelinfo,
         {"reelinfo", "d.mbd", "t.tap"},
         "d.mbd",
         {2, "\n" + tape_listing, "reelinfo: d.mbd: not enough memory\n"}},
        // The same in JSON: the file is one that could not be read, the document stays whole.
        {"reelinfo --json reading an image",
         run_reelinfo,
         {"reelinfo", "--json", "d.mbd", "t.tap"},
         "d.mbd",
         {2,
          "{\"files\":[{\"path\":\"d.mbd\",\"format\":\"unknown\",\"size\":0,\"error\":\"not "
          "enough memory\",\"problems\":[],\"notes\":[]}," +
              tape_json.substr(10),
          "reelinfo: d.mbd: not enough memory\n"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new file system for each case, so one program's writes cannot reach the next.
        StarvedFileSystem fs;
        fs.files.put("t.tap", tape);
        fs.files.put("d.mbd", image);
        fs.files.put("d.d80", image);
        fs.files.put("b.bin", test::Bytes(8192, 1));
        // Reads fs.files rather than fs, as the comparison below does, so the starved file can be
        // included in both.
        const auto before = contents(fs.files);
        fs.starved = c.starved;
        const Outcome outcome = run(c.program, c.args, fs);
        EXPECT_EQ(outcome.code, c.expected.code);
        EXPECT_EQ(outcome.out, c.expected.out);
        EXPECT_EQ(outcome.err, c.expected.err);
        // Also fails if an output such as new.mbd or o.bin was created, as the path would be
        // missing from the first copy.
        EXPECT_EQ(contents(fs.files), before);
    }
}

} // namespace
} // namespace reel

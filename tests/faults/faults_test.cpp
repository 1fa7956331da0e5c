// Fault injection on the built programs: a disk that fills while they write, outputs they
// cannot create, symbolic links, one file as input and output, and kills at random moments.
// Wherever a run fails, every file it was given is left exactly as it was, and no temporary
// file stays behind.

#include "tests/support/images.hpp"
#include "tests/support/support.hpp"
#include "tests/support/tape_build.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <random>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace reel::test {
namespace {

// --- Starting a program with a file-size limit, or to be killed ---

struct Child {
    pid_t pid = -1;
};

// Starts a built program with its output going to files in `dir` and, when `file_limit` is
// set, a limit on the size of every file it writes (a write beyond it fails with EFBIG).
Child spawn(const std::string& dir, const std::string& name, const std::vector<std::string>& args,
            rlim_t file_limit = RLIM_INFINITY) {
    const std::string path = program_path(name);
    std::vector<std::string> storage{path};
    storage.insert(storage.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& arg : storage) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    const std::string out = dir + "/../stdout", err = dir + "/../stderr";
    const pid_t pid = fork();
    if (pid == 0) {
        const int in_fd = open("/dev/null", O_RDONLY);
        const int out_fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err_fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(in_fd, 0);
        dup2(out_fd, 1);
        dup2(err_fd, 2);
        if (file_limit != RLIM_INFINITY) {
            signal(SIGXFSZ, SIG_IGN); // a failing write, not a dead program
            const rlimit limit{file_limit, file_limit};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        execv(path.c_str(), argv.data());
        _exit(127);
    }
    return {pid};
}

RunResult finish(const std::string& dir, const Child& child) {
    int status = 0;
    while (waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
    }
    RunResult result;
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    const Bytes out = read_bytes(dir + "/../stdout"), err = read_bytes(dir + "/../stderr");
    result.out.assign(out.begin(), out.end());
    result.err.assign(err.begin(), err.end());
    return result;
}

// --- The programs that write, each with inputs and an existing target to write over ---

struct Writer {
    std::string program;
    // The command line, given the directory of the inputs and the target's path.
    std::function<std::vector<std::string>(const std::string& inputs, const std::string& target)>
        args;
    std::string old_name; // the target's name when it is made
    int write_failure;    // exit code when the target cannot be written
    std::string message;  // what that failure prints (%s: the target path)
    bool on_stderr = false;
};

std::string with_path(std::string text, const std::string& path) {
    const auto at = text.find("%s");
    return at == std::string::npos ? text : text.replace(at, 2, path);
}

// Inputs every writer reads, made once per test in `dir`: a tape, a D80 image holding its
// files, a raw binary and a ROM dump.
void make_inputs(const std::string& dir) {
    const Bytes tape = concat(
        {tap_file(3, "code", pattern_bytes(5000, 1)), tap_file(0, "prog", pattern_bytes(300, 2)),
         tap_block(0xFF, pattern_bytes(1500, 3)), tap_file(3, "big", pattern_bytes(40000, 4))});
    write_bytes(dir + "/in.tap", tape);
    write_bytes(dir + "/in.bin", pattern_bytes(7000, 5));
    write_bytes(dir + "/in.rom", pattern_bytes(65536, 6));
    // The D80 image unreel reads: reelcopy's own, of the same tape.
    const RunResult made = run_program("reelcopy", {dir + "/in.tap", dir + "/in.d80"});
    ASSERT_EQ(made.exit_code, 0) << made.out;
}

const std::vector<Writer>& writers() {
    static const std::vector<Writer> all{
        {"reelkit",
         [](const std::string& in, const std::string& t) {
             return std::vector<std::string>{in + "/in.tap", "5", t};
         },
         "disk.mbd", 6, "Can't create MB-02 image file '%s'!\n"},
        {"reelvault",
         [](const std::string& in, const std::string& t) {
             return std::vector<std::string>{in + "/in.tap", "5", t};
         },
         "disk.mbd", 6, "Can't create MB-02 image file '%s'!\n"},
        {"rawpack",
         [](const std::string& in, const std::string& t) {
             return std::vector<std::string>{"-d", "9", "-o", t, in + "/in.bin"};
         },
         "disk.mbd", 2, "Can't write output file!\n", true},
        {"reelcopy",
         [](const std::string& in, const std::string& t) {
             return std::vector<std::string>{in + "/in.tap", t};
         },
         "disk.d80", 6, "Can't create D80 image file '%s'!\n"},
        {"lineswap",
         [](const std::string& in, const std::string& t) {
             return std::vector<std::string>{"01234567", "FEDCBA9876543210", in + "/in.rom", t};
         },
         "out.rom", 1, "No all data written\n"},
        {"unreel",
         [](const std::string& in, const std::string& t) {
             return std::vector<std::string>{in + "/in.d80", t};
         },
         "out.tap", 6, "Can't create TAP file '%s'!\n"},
    };
    return all;
}

// A first run of each writer makes the existing target the later runs write over; a second
// run on a copy of it gives the bytes a whole run leaves.
struct Targets {
    Bytes old_bytes;
    Bytes new_bytes;
};

Targets make_targets(const Writer& w, const std::string& inputs, const std::string& scratch) {
    Targets t;
    const std::string path = scratch + "/" + w.old_name;
    RunResult first = run_program(w.program, w.args(inputs, path));
    EXPECT_EQ(first.exit_code, 0) << w.program << first.out << first.err;
    t.old_bytes = read_bytes(path);
    RunResult second = run_program(w.program, w.args(inputs, path));
    EXPECT_EQ(second.exit_code, 0) << w.program << second.out << second.err;
    t.new_bytes = read_bytes(path);
    unlink(path.c_str());
    if (t.old_bytes == t.new_bytes) {
        // lineswap writes the same output every time: start from something else.
        t.old_bytes = Bytes(1000, 0x5A);
    }
    return t;
}

class Faults : public ::testing::Test {
protected:
    void SetUp() override {
        inputs = dir.path() + "/inputs";
        work = dir.path() + "/work";
        ASSERT_EQ(mkdir(inputs.c_str(), 0755), 0);
        ASSERT_EQ(mkdir(work.c_str(), 0755), 0);
        make_inputs(inputs);
        for (const auto& name : directory_entries(inputs)) {
            saved.emplace_back(name, read_bytes(inputs + "/" + name));
        }
    }

    // The programs only read their inputs, whatever became of their outputs.
    void TearDown() override {
        std::vector<std::string> names;
        for (const auto& [name, bytes] : saved) {
            names.push_back(name);
            EXPECT_EQ(read_bytes(inputs + "/" + name), bytes) << name;
        }
        EXPECT_EQ(directory_entries(inputs), names);
    }

    TempDir dir;
    std::string inputs;
    std::string work;
    std::vector<std::pair<std::string, Bytes>> saved;
};

// A tmpfs mounted for one test and taken down again whatever happens.
class SmallDisk {
public:
    SmallDisk(const std::string& path, std::size_t bytes) : path_(path) {
        mkdir(path.c_str(), 0755);
        const std::string options = "size=" + std::to_string(bytes);
        mounted_ = mount("reel-test", path.c_str(), "tmpfs", 0, options.c_str()) == 0;
        error_ = errno;
    }
    ~SmallDisk() {
        if (mounted_) {
            umount2(path_.c_str(), MNT_DETACH);
        }
    }
    bool mounted() const { return mounted_; }
    std::string why() const { return std::strerror(error_); }

private:
    std::string path_;
    bool mounted_ = false;
    int error_ = 0;
};

// --- The cases ---

// The target's file system fills up while the new contents are written beside it.
TEST_F(Faults, DiskFillsDuringTheWrite) {
    for (const Writer& w : writers()) {
        SCOPED_TRACE(w.program);
        const Targets t = make_targets(w, inputs, work);
        // Room for the old target and a part of what the run writes, never for all of it.
        const std::string mount_point = dir.path() + "/small-" + w.program;
        SmallDisk disk(mount_point,
                       (t.old_bytes.size() + t.new_bytes.size() / 2 + 4095) / 4096 * 4096);
        if (!disk.mounted()) {
            GTEST_SKIP() << "cannot mount a small tmpfs here (" << disk.why()
                         << "); RLIMIT_FSIZE covers a write that fails part way";
        }
        const std::string target = mount_point + "/" + w.old_name;
        write_bytes(target, t.old_bytes);
        const RunResult r = run_program(w.program, w.args(inputs, target));
        EXPECT_EQ(r.exit_code, w.write_failure) << r.out << r.err;
        const std::string printed = w.on_stderr ? r.err : r.out;
        EXPECT_NE(printed.find(with_path(w.message, target)), std::string::npos) << printed;
        EXPECT_EQ(read_bytes(target), t.old_bytes);
        EXPECT_EQ(directory_entries(mount_point), std::vector<std::string>{w.old_name});
    }
}

// Every write beyond a file size fails (EFBIG): the portable way to fail a write part way.
TEST_F(Faults, WriteFailsPartWay) {
    for (const Writer& w : writers()) {
        SCOPED_TRACE(w.program);
        const Targets t = make_targets(w, inputs, work);
        const std::string target = work + "/" + w.old_name;
        write_bytes(target, t.old_bytes);
        const RunResult r =
            finish(work, spawn(work, w.program, w.args(inputs, target), t.new_bytes.size() / 2));
        EXPECT_EQ(r.exit_code, w.write_failure) << r.out << r.err;
        const std::string printed = w.on_stderr ? r.err : r.out;
        EXPECT_NE(printed.find(with_path(w.message, target)), std::string::npos) << printed;
        EXPECT_EQ(read_bytes(target), t.old_bytes);
        EXPECT_EQ(directory_entries(work), std::vector<std::string>{w.old_name});
        unlink(target.c_str());
    }
}

// A target in a directory that does not exist, and a target that is a directory.
TEST_F(Faults, TargetsThatCannotBeFiles) {
    const std::string a_directory = work + "/images";
    ASSERT_EQ(mkdir(a_directory.c_str(), 0755), 0);
    write_bytes(a_directory + "/keep", {1, 2, 3});
    for (const Writer& w : writers()) {
        SCOPED_TRACE(w.program);
        for (const std::string& target : {work + "/missing/" + w.old_name, a_directory}) {
            SCOPED_TRACE(target);
            const RunResult r = run_program(w.program, w.args(inputs, target));
            EXPECT_NE(r.exit_code, 0) << r.out << r.err;
            EXPECT_EQ(directory_entries(work), std::vector<std::string>{"images"});
            EXPECT_EQ(directory_entries(a_directory), std::vector<std::string>{"keep"});
            EXPECT_EQ(read_bytes(a_directory + "/keep"), (Bytes{1, 2, 3}));
        }
    }
}

// A target that is a symbolic link: the file it names is replaced, the link stays.
TEST_F(Faults, SymlinkedTargets) {
    const std::string store = work + "/store";
    ASSERT_EQ(mkdir(store.c_str(), 0755), 0);
    for (const Writer& w : writers()) {
        SCOPED_TRACE(w.program);
        const Targets t = make_targets(w, inputs, work);
        const std::string real = store + "/" + w.old_name;
        const std::string link = work + "/" + w.old_name;
        write_bytes(real, t.old_bytes);
        ASSERT_EQ(chmod(real.c_str(), 0640), 0);
        ASSERT_EQ(symlink(("store/" + w.old_name).c_str(), link.c_str()), 0);
        const RunResult r = run_program(w.program, w.args(inputs, link));
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
        struct stat info;
        ASSERT_EQ(lstat(link.c_str(), &info), 0);
        EXPECT_TRUE(S_ISLNK(info.st_mode));
        EXPECT_EQ(read_bytes(real), t.new_bytes);
        ASSERT_EQ(stat(real.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0640u);
        EXPECT_EQ(directory_entries(store), std::vector<std::string>{w.old_name});
        EXPECT_EQ(directory_entries(work), (std::vector<std::string>{w.old_name, "store"}));
        unlink(link.c_str());
        unlink(real.c_str());
    }
}

// One file named as both input and output.
TEST_F(Faults, SameFileAsInputAndOutput) {
    // lineswap reads its input whole before it writes: the file becomes the converted ROM.
    {
        const std::string rom = work + "/rom.bin";
        write_bytes(rom, read_bytes(inputs + "/in.rom"));
        const std::string copy = work + "/copy.bin";
        ASSERT_EQ(run_program("lineswap", {"01234567", "FEDCBA9876543210", rom, copy}).exit_code,
                  0);
        const RunResult r = run_program("lineswap", {"01234567", "FEDCBA9876543210", rom, rom});
        EXPECT_EQ(r.exit_code, 0) << r.out;
        EXPECT_EQ(read_bytes(rom), read_bytes(copy));
        unlink(rom.c_str());
        unlink(copy.c_str());
    }
    // The converters read the image as their tape: whatever the walk makes of it, the image is
    // either written sound or left as it was.
    for (const std::string program : {"reelkit", "reelvault", "reelcopy"}) {
        SCOPED_TRACE(program);
        const bool d80 = program == "reelcopy";
        const std::string image = work + (d80 ? "/self.d80" : "/self.mbd");
        const std::vector<std::string> make =
            d80 ? std::vector<std::string>{inputs + "/in.tap", image}
                : std::vector<std::string>{inputs + "/in.tap", "1", image};
        ASSERT_EQ(run_program(program, make).exit_code, 0);
        const Bytes before = read_bytes(image);
        const RunResult r = run_program(program, d80 ? std::vector<std::string>{image, image}
                                                     : std::vector<std::string>{image, "1", image});
        EXPECT_TRUE(r.exit_code == 0 || r.exit_code == 5) << r.out;
        if (r.exit_code == 0) {
            EXPECT_TRUE(d80 ? sound_d80_file(image) : sound_mb02_file(image));
        } else {
            EXPECT_EQ(read_bytes(image), before);
        }
        EXPECT_EQ(directory_entries(work), std::vector<std::string>{image.substr(work.size() + 1)});
        unlink(image.c_str());
    }
    // rawpack storing its own image in itself: the image is larger than its free space.
    {
        const std::string image = work + "/self.mbd";
        ASSERT_EQ(run_program("rawpack", {"-o", image, inputs + "/in.bin"}).exit_code, 0);
        const Bytes before = read_bytes(image);
        const RunResult r = run_program("rawpack", {"-o", image, image});
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_EQ(r.err, "No free space at output image!\n");
        EXPECT_EQ(read_bytes(image), before);
        unlink(image.c_str());
    }
    // unreel appending to the image it reads, by its own name or another: the image is no
    // tape, and blocks after it would be lost to every tape reader.
    {
        const std::string image = work + "/self.d80";
        const std::string other_name = work + "/other.tap";
        write_bytes(image, read_bytes(inputs + "/in.d80"));
        ASSERT_EQ(link(image.c_str(), other_name.c_str()), 0);
        for (const std::string& tape : {image, other_name}) {
            const RunResult r = run_program("unreel", {image, tape});
            EXPECT_EQ(r.exit_code, 3) << r.out;
            EXPECT_EQ(r.out, "UNREEL 1.3 stable\n\n\n");
            EXPECT_EQ(r.err, "unreel: '" + tape + "' is the disk image itself, not a tape\n");
            EXPECT_EQ(read_bytes(image), read_bytes(inputs + "/in.d80"));
        }
        EXPECT_EQ(directory_entries(work), (std::vector<std::string>{"other.tap", "self.d80"}));
    }
}

// Killed at random moments while it works: the target is always exactly the old bytes or
// exactly the new ones, and the next run that completes leaves no temporary file behind.
TEST_F(Faults, KilledAtRandomMoments) {
    std::mt19937 random(12345);
    for (const Writer& w : writers()) {
        SCOPED_TRACE(w.program);
        const Targets t = make_targets(w, inputs, work);
        const std::string target = work + "/" + w.old_name;
        // How long a whole run takes, to spread the kills over it.
        write_bytes(target, t.old_bytes);
        const auto start = std::chrono::steady_clock::now();
        ASSERT_EQ(run_program(w.program, w.args(inputs, target)).exit_code, 0);
        const auto whole = std::chrono::duration_cast<std::chrono::microseconds>(
                               std::chrono::steady_clock::now() - start)
                               .count();
        int old_seen = 0, new_seen = 0;
        for (int round = 0; round < 40; ++round) {
            write_bytes(target, t.old_bytes);
            const Child child = spawn(work, w.program, w.args(inputs, target));
            std::this_thread::sleep_for(std::chrono::microseconds(
                std::uniform_int_distribution<long>(0, whole + whole / 2)(random)));
            kill(child.pid, SIGKILL);
            finish(work, child);
            const Bytes now = read_bytes(target);
            ASSERT_TRUE(now == t.old_bytes || now == t.new_bytes) << "round " << round;
            (now == t.old_bytes ? old_seen : new_seen)++;
        }
        // A run that completes clears up after the killed ones.
        write_bytes(target, t.old_bytes);
        const RunResult r = run_program(w.program, w.args(inputs, target));
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
        EXPECT_EQ(read_bytes(target), t.new_bytes);
        EXPECT_EQ(directory_entries(work), std::vector<std::string>{w.old_name});
        std::printf("%s: %d kills left the old bytes, %d the new ones\n", w.program.c_str(),
                    old_seen, new_seen);
        unlink(target.c_str());
    }
}

} // namespace
} // namespace reel::test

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
#include <grp.h>
#include <optional>
#include <random>
#include <stdexcept>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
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
// With `user`, the program runs as that user from `program`, a copy the user can reach.
Child spawn(const std::string& dir, const std::string& name, const std::vector<std::string>& args,
            rlim_t file_limit = RLIM_INFINITY, std::optional<uid_t> user = std::nullopt,
            const std::string& program = "") {
    const std::string path = program.empty() ? program_path(name) : program;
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
        if (user && (setgroups(0, nullptr) != 0 || setgid(*user) != 0 || setuid(*user) != 0)) {
            _exit(126);
        }
        execv(path.c_str(), argv.data());
        _exit(127);
    }
    // A pid of -1 would make the kill that follows signal every process there is.
    if (pid < 0) {
        throw std::runtime_error("cannot start " + path + ": " + std::strerror(errno));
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
    // Only writes the target (no image to read first), so that a device or FIFO takes the
    // bytes straight; the refusal of a target it must not write, %e standing for the reason.
    bool streams = false;
    std::string refusal = message;
    int refusal_code = write_failure;
};

std::string with_path(std::string text, const std::string& path, int error = 0) {
    if (const auto at = text.find("%s"); at != std::string::npos) {
        text.replace(at, 2, path);
    }
    if (const auto at = text.find("%e"); at != std::string::npos) {
        text.replace(at, 2, std::strerror(error));
    }
    return text;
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
    // The MB-02 image unvault reads: reelkit's own, of the same tape.
    const RunResult kit = run_program("reelkit", {dir + "/in.tap", "5", dir + "/in.mbd"});
    ASSERT_EQ(kit.exit_code, 0) << kit.out;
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
         "disk.mbd", 2, "Can't write output file!\n", true, false, "Output file open failed!\n"},
        {"reelcopy",
         [](const std::string& in, const std::string& t) {
             return std::vector<std::string>{in + "/in.tap", t};
         },
         "disk.d80", 6, "Can't create D80 image file '%s'!\n"},
        {"lineswap",
         [](const std::string& in, const std::string& t) {
             return std::vector<std::string>{"01234567", "FEDCBA9876543210", in + "/in.rom", t};
         },
         "out.rom", 1, "No all data written\n", false, true, "%s: %e\n"},
        {"unreel",
         [](const std::string& in, const std::string& t) {
             return std::vector<std::string>{in + "/in.d80", t};
         },
         "out.tap", 6, "Can't create TAP file '%s'!\n", false, true},
        {"unvault",
         [](const std::string& in, const std::string& t) {
             return std::vector<std::string>{in + "/in.mbd", "5", t};
         },
         "out.tap", 6, "Can't create TAP file '%s'!\n", false, true},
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

// The user an ordinary user's runs are made as, where the tests run as root.
constexpr uid_t kNobody = 65534;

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

    // Runs `w` as the user nobody, who is made the owner of `target`: root may write anywhere, so
    // only an ordinary user meets a refusal. The program is copied where nobody may run it.
    RunResult run_as_nobody(const Writer& w, const std::string& target) {
        EXPECT_EQ(chown(target.c_str(), kNobody, kNobody), 0);
        const std::string copy = dir.path() + "/" + w.program;
        write_bytes(copy, read_bytes(program_path(w.program)));
        EXPECT_EQ(chmod(copy.c_str(), 0755), 0);
        return finish(work,
                      spawn(work, w.program, w.args(inputs, target), RLIM_INFINITY, kNobody, copy));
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
    REEL_SKIP_ON_WINDOWS(
        "no file-size limit; DiskFillsDuringTheWrite fails a write part way there");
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
    REEL_SKIP_ON_WINDOWS("Unix symbolic links and permission bits");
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
    // The converters given the image as their tape too: the run would store the image in
    // itself, so it is refused and the image left as it was.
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
        EXPECT_EQ(r.exit_code, 1) << r.out;
        EXPECT_EQ(r.err, program + ": '" + image + "' is the disk image itself, not a tape\n");
        EXPECT_EQ(read_bytes(image), before);
        EXPECT_EQ(directory_entries(work), std::vector<std::string>{image.substr(work.size() + 1)});
        unlink(image.c_str());
    }
    // rawpack storing its own image in itself.
    {
        const std::string image = work + "/self.mbd";
        ASSERT_EQ(run_program("rawpack", {"-o", image, inputs + "/in.bin"}).exit_code, 0);
        const Bytes before = read_bytes(image);
        const RunResult r = run_program("rawpack", {"-o", image, image});
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.err, "rawpack: '" + image + "' is the output image itself\n");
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
            EXPECT_EQ(r.exit_code, 1) << r.out;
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
    REEL_SKIP_ON_WINDOWS("Unix signals");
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

// --- Targets that are not plain files the user may write ---

// A node that stays what it was, and the kind a test expects it to be.
enum class Node { fifo, char_device, block_device, socket, directory };

const char* node_name(Node node) {
    switch (node) {
    case Node::fifo:
        return "fifo";
    case Node::char_device:
        return "char-device";
    case Node::block_device:
        return "block-device";
    case Node::socket:
        return "socket";
    case Node::directory:
        return "directory";
    }
    return "?";
}

// Makes the node; false (with the reason in `why`) where this machine cannot.
bool make_node(Node node, const std::string& path, std::string& why) {
    int made = 0;
    switch (node) {
    case Node::fifo:
        made = mkfifo(path.c_str(), 0666);
        break;
    case Node::char_device: // a second /dev/null
        made = mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3));
        break;
    case Node::block_device: // a loop device's number; never opened
        made = mknod(path.c_str(), S_IFBLK | 0666, makedev(7, 200));
        break;
    case Node::directory:
        made = mkdir(path.c_str(), 0755);
        break;
    case Node::socket: {
        const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (path.size() >= sizeof address.sun_path) {
            why = "socket path too long";
            close(sock);
            return false;
        }
        path.copy(address.sun_path, path.size());
        made = bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        close(sock);
        break;
    }
    }
    if (made != 0) {
        why = std::string("cannot make a ") + node_name(node) + ": " + std::strerror(errno);
    }
    return made == 0;
}

bool is_node(Node node, const std::string& path) {
    struct stat info;
    if (lstat(path.c_str(), &info) != 0) {
        return false;
    }
    switch (node) {
    case Node::fifo:
        return S_ISFIFO(info.st_mode);
    case Node::char_device:
        return S_ISCHR(info.st_mode);
    case Node::block_device:
        return S_ISBLK(info.st_mode);
    case Node::socket:
        return S_ISSOCK(info.st_mode);
    case Node::directory:
        return S_ISDIR(info.st_mode);
    }
    return false;
}

// Reads a FIFO in a child until the writer closes it, and gives what came through.
class FifoReader {
public:
    FifoReader(const std::string& fifo, const std::string& into) : into_(into) {
        pid_ = fork();
        if (pid_ == 0) {
            const int in = open(fifo.c_str(), O_RDONLY);
            const int out = open(into.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            char buffer[65536];
            for (ssize_t n; (n = read(in, buffer, sizeof buffer)) > 0;) {
                if (write(out, buffer, static_cast<std::size_t>(n)) != n) {
                    _exit(1);
                }
            }
            _exit(0);
        }
    }
    Bytes received() {
        int status = 0;
        waitpid(pid_, &status, 0);
        return read_bytes(into_);
    }

private:
    pid_t pid_ = -1;
    std::string into_;
};

// A device or FIFO that a program only writes takes the bytes straight and stays what it is;
// block devices and sockets are refused. An image, which must be read too, is refused whenever
// it is not a regular file, before the tape is walked.
TEST_F(Faults, DevicesFifosSocketsAndDirectoriesAsTargets) {
    REEL_SKIP_ON_WINDOWS(
        "Unix device nodes, FIFOs and sockets; NulTakesOnlyWhatIsWrittenStraight instead");
    for (const Writer& w : writers()) {
        SCOPED_TRACE(w.program);
        const std::string fresh = work + "/fresh";
        ASSERT_EQ(run_program(w.program, w.args(inputs, fresh)).exit_code, 0);
        const Bytes output = read_bytes(fresh);
        unlink(fresh.c_str());
        for (const Node node :
             {Node::fifo, Node::char_device, Node::block_device, Node::socket, Node::directory}) {
            SCOPED_TRACE(node_name(node));
            const std::string target = work + "/" + node_name(node);
            std::string why;
            if (!make_node(node, target, why)) {
                std::printf("%s: skipped, %s\n", w.program.c_str(), why.c_str());
                continue;
            }
            const bool straight = w.streams && (node == Node::fifo || node == Node::char_device);
            std::optional<FifoReader> reader;
            if (straight && node == Node::fifo) {
                reader.emplace(target, dir.path() + "/from-fifo");
            }
            const RunResult r = run_program(w.program, w.args(inputs, target));
            if (straight) {
                EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
                if (reader) {
                    EXPECT_EQ(reader->received(), output);
                }
            } else {
                EXPECT_EQ(r.exit_code, w.refusal_code) << r.out << r.err;
                const int reason = node == Node::directory ? EISDIR : ENOTSUP;
                const std::string printed = w.on_stderr ? r.err : r.out;
                EXPECT_NE(printed.find(with_path(w.refusal, target, reason)), std::string::npos)
                    << printed;
                EXPECT_EQ(r.out.find("Processing"), std::string::npos) << "refused after the walk";
            }
            EXPECT_TRUE(is_node(node, target));
            EXPECT_EQ(directory_entries(work), std::vector<std::string>{node_name(node)});
            if (node == Node::directory) {
                EXPECT_TRUE(directory_entries(target).empty());
                rmdir(target.c_str());
            } else {
                unlink(target.c_str());
            }
        }
    }
}

// An existing target the effective user may not write is refused, untouched, as cp would
// refuse it; root keeps root's rights. A replacement keeps the owner, group and mode of the
// file it replaces, so another user's file stays theirs.
TEST_F(Faults, ReadOnlyTargetsAreRefusedAndOwnersKept) {
    REEL_SKIP_ON_WINDOWS("Unix owners; ReadOnlyFilesAreRefusedEvenToAdministrators instead");
    const bool root = geteuid() == 0;
    // The unprivileged user needs a directory of its own and the programs within reach.
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    ASSERT_EQ(chmod(inputs.c_str(), 0755), 0);
    if (root) {
        ASSERT_EQ(chown(work.c_str(), kNobody, kNobody), 0);
    }
    for (const Writer& w : writers()) {
        SCOPED_TRACE(w.program);
        const Targets t = make_targets(w, inputs, work);
        const std::string target = work + "/" + w.old_name;
        write_bytes(target, t.old_bytes);
        ASSERT_EQ(chmod(target.c_str(), 0444), 0);
        RunResult r;
        if (root) {
            r = run_as_nobody(w, target);
        } else {
            r = run_program(w.program, w.args(inputs, target));
        }
        EXPECT_EQ(r.exit_code, w.refusal_code) << r.out << r.err;
        const std::string printed = w.on_stderr ? r.err : r.out;
        EXPECT_NE(printed.find(with_path(w.refusal, target, EACCES)), std::string::npos) << printed;
        EXPECT_EQ(read_bytes(target), t.old_bytes);
        EXPECT_EQ(directory_entries(work), std::vector<std::string>{w.old_name});
        if (root) {
            const RunResult as_root = run_program(w.program, w.args(inputs, target));
            EXPECT_EQ(as_root.exit_code, 0) << as_root.out << as_root.err;
            EXPECT_EQ(read_bytes(target), t.new_bytes);
            struct stat info;
            ASSERT_EQ(stat(target.c_str(), &info), 0);
            EXPECT_EQ(info.st_uid, kNobody);
            EXPECT_EQ(info.st_gid, kNobody);
            EXPECT_EQ(info.st_mode & 07777, 0444u);
            EXPECT_EQ(directory_entries(work), std::vector<std::string>{w.old_name});
        }
        unlink(target.c_str());
    }
    if (!root) {
        GTEST_SKIP() << "refusals checked as this user; owners can be kept only by root";
    }
}

// A target the user may write, in a directory where the user may make no file: the new image
// or tape cannot be made beside it to be renamed over it. What refused is the directory, and
// the line after the program's own message names it; the target stays as it was.
TEST_F(Faults, ADirectoryThatTakesNoNewFileIsNamed) {
    REEL_SKIP_ON_WINDOWS("Unix directory permissions");
    const bool root = geteuid() == 0;
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    ASSERT_EQ(chmod(inputs.c_str(), 0755), 0);
    for (const Writer& w : writers()) {
        SCOPED_TRACE(w.program);
        const Targets t = make_targets(w, inputs, work);
        const std::string target = work + "/" + w.old_name;
        write_bytes(target, t.old_bytes);
        RunResult r;
        if (root) {
            // Root may make files anywhere: the run is an ordinary user's, who owns the target.
            r = run_as_nobody(w, target);
        } else {
            ASSERT_EQ(chmod(work.c_str(), 0555), 0);
            r = run_program(w.program, w.args(inputs, target));
            ASSERT_EQ(chmod(work.c_str(), 0755), 0);
        }
        const std::string why = target + ": " + cannot_create_in(work, EACCES) + "\n";
        EXPECT_EQ(r.exit_code, w.refusal_code) << r.out << r.err;
        if (w.program == "lineswap") {
            EXPECT_EQ(r.out, why); // its one line, as it says every file that failed
        } else {
            const std::string printed = w.on_stderr ? r.err : r.out;
            EXPECT_NE(printed.find(with_path(w.refusal, target)), std::string::npos) << printed;
            EXPECT_NE(r.err.find(w.program + ": " + why), std::string::npos) << r.err;
        }
        EXPECT_EQ(read_bytes(target), t.old_bytes);
        EXPECT_EQ(directory_entries(work), std::vector<std::string>{w.old_name});
        unlink(target.c_str());
    }
}

// --- What the Windows programs meet where Linux has owners, device nodes and rename over open
// files ---

// A read-only file stays what it is, whoever runs the program.
TEST_F(Faults, ReadOnlyFilesAreRefusedEvenToAdministrators) {
    if (!programs_are_windows()) {
        GTEST_SKIP() << "the Windows programs' own rule; ReadOnlyTargetsAreRefusedAndOwnersKept "
                        "on Linux";
    }
    for (const Writer& w : writers()) {
        SCOPED_TRACE(w.program);
        const Targets t = make_targets(w, inputs, work);
        const std::string target = work + "/" + w.old_name;
        write_bytes(target, t.old_bytes);
        ASSERT_EQ(chmod(target.c_str(), 0444), 0); // Wine shows it as FILE_ATTRIBUTE_READONLY
        const RunResult r = run_program(w.program, w.args(inputs, target));
        EXPECT_EQ(r.exit_code, w.refusal_code) << r.out << r.err;
        const std::string printed = w.on_stderr ? r.err : r.out;
        EXPECT_NE(printed.find(with_path(w.refusal, target, EACCES)), std::string::npos) << printed;
        EXPECT_EQ(read_bytes(target), t.old_bytes);
        EXPECT_EQ(directory_entries(work), std::vector<std::string>{w.old_name});
        unlink(target.c_str());
    }
}

// The null device takes what the extractors and lineswap write, as /dev/null does on Linux; the
// image writers, which must read their target first, refuse it.
TEST_F(Faults, NulTakesOnlyWhatIsWrittenStraight) {
    if (!programs_are_windows()) {
        GTEST_SKIP() << "a Windows device name; DevicesFifosSocketsAndDirectoriesAsTargets on "
                        "Linux";
    }
    for (const Writer& w : writers()) {
        SCOPED_TRACE(w.program);
        const RunResult r = run_program(w.program, w.args(inputs, "NUL"));
        if (w.streams) {
            EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
        } else {
            EXPECT_EQ(r.exit_code, w.refusal_code) << r.out << r.err;
            EXPECT_NE((w.on_stderr ? r.err : r.out).find(with_path(w.refusal, "NUL")),
                      std::string::npos);
        }
        EXPECT_EQ(directory_entries(work), std::vector<std::string>{});
    }
}

// Starts the test helper that holds `path` open, sharing it for reading only as a viewer or an
// emulator does, for `milliseconds`; returns once the file is held.
pid_t hold_open(const std::string& path, int milliseconds) {
    // Built beside the Windows programs, but not shipped with them.
    std::vector<std::string> storage =
        launch_command(program_dir() + "/../test-helpers/hold_open.exe");
    storage.push_back(path);
    storage.push_back(std::to_string(milliseconds));
    std::vector<char*> argv;
    for (auto& arg : storage) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    int held[2];
    if (pipe(held) != 0) {
        return -1;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(held[1], 1);
        close(held[0]);
        close(held[1]);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(held[1]);
    char word[8] = {};
    const ssize_t got = read(held[0], word, 4);
    close(held[0]);
    return got == 4 && std::string_view(word, 4) == "held" ? pid : -1;
}

// A target that another program holds open is replaced once it is let go, within two seconds;
// held longer, the run fails as any write does, with the system's reason on standard error.
TEST_F(Faults, TargetHeldOpenByAnotherProgram) {
    if (!programs_are_windows()) {
        GTEST_SKIP() << "Windows keeps a file that is open from being replaced; Linux does not";
    }
    for (const Writer& w : writers()) {
        if (w.streams) {
            continue; // the extractors and lineswap write other targets the same way
        }
        SCOPED_TRACE(w.program);
        const Targets t = make_targets(w, inputs, work);
        const std::string target = work + "/" + w.old_name;
        write_bytes(target, t.old_bytes);

        pid_t holder = hold_open(target, 700);
        ASSERT_GT(holder, 0);
        const RunResult waited = run_program(w.program, w.args(inputs, target));
        waitpid(holder, nullptr, 0);
        EXPECT_EQ(waited.exit_code, 0) << waited.out << waited.err;
        EXPECT_EQ(read_bytes(target), t.new_bytes);

        write_bytes(target, t.old_bytes);
        holder = hold_open(target, 6000);
        ASSERT_GT(holder, 0);
        const RunResult gave_up = run_program(w.program, w.args(inputs, target));
        EXPECT_EQ(gave_up.exit_code, w.write_failure) << gave_up.out << gave_up.err;
        const std::string printed = w.on_stderr ? gave_up.err : gave_up.out;
        EXPECT_NE(printed.find(with_path(w.message, target)), std::string::npos) << printed;
        EXPECT_NE(gave_up.err.find(w.program + ": " + target + ": "), std::string::npos)
            << gave_up.err;
        EXPECT_EQ(read_bytes(target), t.old_bytes);
        // Held well past the run's two seconds so that no slow start can let it through; once
        // the run has given up, the rest of the wait proves nothing.
        kill(holder, SIGKILL);
        waitpid(holder, nullptr, 0);
        EXPECT_EQ(directory_entries(work), std::vector<std::string>{w.old_name});
        unlink(target.c_str());
    }
}

// unreel appends only to a whole tape: after a cut block or a file of another kind, its blocks
// would be lost to every tape reader.
TEST_F(Faults, UnreelAppendsOnlyToWholeTapes) {
    const std::string tape = work + "/t.tap";
    ASSERT_EQ(run_program("unreel", {inputs + "/in.d80", tape}).exit_code, 0);
    const Bytes whole = read_bytes(tape);
    const Bytes cut(whole.begin(), whole.end() - 1);
    // Its first three files, whole, and the fourth one's 40000 bytes cut short.
    const std::size_t last_file = 21 + 5004 + 21 + 304 + 1504;
    const struct {
        const char* what;
        Bytes bytes;
        std::size_t stops_at;
    } cases[] = {
        {"a tape cut short", cut, last_file + 21},
        {"one stray byte", concat({whole, Bytes{0}}), whole.size()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write_bytes(tape, c.bytes);
        const RunResult r = run_program("unreel", {inputs + "/in.d80", tape});
        EXPECT_EQ(r.exit_code, 3);
        EXPECT_EQ(r.out, "UNREEL 1.3 stable\n\n\n");
        EXPECT_EQ(r.err, "unreel: '" + tape +
                             "' is not a whole TAP tape: it stops being one at offset " +
                             std::to_string(c.stops_at) + "\n");
        EXPECT_EQ(read_bytes(tape), c.bytes);
        EXPECT_EQ(directory_entries(work), std::vector<std::string>{"t.tap"});
    }
    // Disk images given as the tape, whatever a walk would make of their bytes.
    ASSERT_EQ(run_program("reelkit", {inputs + "/in.tap", "1", work + "/disk.mbd"}).exit_code, 0);
    for (const auto& [image, kind] :
         {std::pair<std::string, std::string>{"in.d80", "a D80"}, {"disk.mbd", "an MB-02"}}) {
        SCOPED_TRACE(image);
        const Bytes bytes = read_bytes((image == "in.d80" ? inputs : work) + "/" + image);
        write_bytes(tape, bytes);
        const RunResult r = run_program("unreel", {inputs + "/in.d80", tape});
        EXPECT_EQ(r.exit_code, 3);
        EXPECT_EQ(r.err, "unreel: '" + tape + "' is " + kind + " disk image, not a tape\n");
        EXPECT_EQ(read_bytes(tape), bytes);
    }
}

// --- Runs at the same moment ---

// Starts a built program with its standard streams on the null device; waited for by `ended`.
pid_t start_quietly(const std::string& name, const std::vector<std::string>& args) {
    std::vector<std::string> storage = launch_command(program_path(name));
    storage.insert(storage.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& arg : storage) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

int ended(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// How many times `part` follows itself from the start of `whole` on, parts of either kind in
// any order: a tape that two extractors appended to must be whole runs of each, one after the
// other, and nothing else.
std::pair<int, int> count_runs(const Bytes& whole, const Bytes& first, const Bytes& second) {
    std::pair<int, int> counts{0, 0};
    for (std::size_t at = 0; at < whole.size();) {
        const auto matches = [&](const Bytes& part) {
            return whole.size() - at >= part.size() &&
                   std::equal(part.begin(), part.end(), whole.begin() + static_cast<long>(at));
        };
        if (matches(first)) {
            ++counts.first;
            at += first.size();
        } else if (matches(second)) {
            ++counts.second;
            at += second.size();
        } else {
            return {-1, -1};
        }
    }
    return counts;
}

// Two runs that change one image, or append to one tape, at the same moment (what `xargs -P`
// does) take turns: the second works on the first one's result, and nothing either stored is
// lost. The first pair of each program creates the target together.
TEST_F(Faults, RunsAtTheSameMomentTakeTurns) {
    const int pairs = programs_are_windows() ? 4 : 12;
    write_bytes(work + "/alpha.tap", tap_file(3, "alpha", pattern_bytes(700, 7)));
    write_bytes(work + "/beta.tap", tap_file(3, "beta", pattern_bytes(900, 8)));
    write_bytes(work + "/alpha.bin", pattern_bytes(700, 7));
    write_bytes(work + "/beta.bin", pattern_bytes(900, 8));
    for (const char* image : {"alpha", "beta"}) {
        const std::string w = work + "/" + image;
        ASSERT_EQ(run_program("reelcopy", {w + ".tap", w + ".d80"}).exit_code, 0);
        ASSERT_EQ(run_program("reelkit", {w + ".tap", "1", w + ".mbd"}).exit_code, 0);
    }
    struct Case {
        std::string program;
        std::string target;
        std::vector<std::string> first, second; // "T" stands for the target
    };
    const std::vector<Case> cases = {
        {"reelkit", "kit.mbd", {"alpha.tap", "1", "T"}, {"beta.tap", "2", "T"}},
        {"reelvault", "vault.mbd", {"alpha.tap", "1", "T"}, {"beta.tap", "2", "T"}},
        {"rawpack",
         "raw.mbd",
         {"-d", "1", "-o", "T", "alpha.bin"},
         {"-d", "2", "-o", "T", "beta.bin"}},
        {"reelcopy", "copy.d80", {"alpha.tap", "T"}, {"beta.tap", "T"}},
        {"unreel", "unreel.tap", {"alpha.d80", "T"}, {"beta.d80", "T"}},
        {"unvault", "unvault.tap", {"alpha.mbd", "T"}, {"beta.mbd", "T"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        const std::string target = work + "/" + c.target;
        const auto args = [&](std::vector<std::string> words) {
            for (std::string& word : words) {
                word = word == "T"                                             ? target
                       : word.find('.') != std::string::npos && word[0] != '-' ? work + "/" + word
                                                                               : word;
            }
            return words;
        };
        for (int pair = 0; pair < pairs; ++pair) {
            const pid_t one = start_quietly(c.program, args(c.first));
            const pid_t two = start_quietly(c.program, args(c.second));
            ASSERT_EQ(ended(one), 0) << "pair " << pair;
            ASSERT_EQ(ended(two), 0) << "pair " << pair;
        }
        // Every file both runs of every pair stored is there.
        if (c.program == "unreel" || c.program == "unvault") {
            const Bytes a = read_bytes(work + "/alpha.tap"), b = read_bytes(work + "/beta.tap");
            EXPECT_EQ(count_runs(read_bytes(target), a, b), std::make_pair(pairs, pairs));
        } else if (c.program == "reelcopy") {
            const RunResult listed = run_program("unreel", {target, work + "/listed.tap"});
            EXPECT_EQ(count_runs(read_bytes(work + "/listed.tap"), read_bytes(work + "/alpha.tap"),
                                 read_bytes(work + "/beta.tap")),
                      std::make_pair(pairs, pairs))
                << listed.out;
            unlink((work + "/listed.tap").c_str());
        } else {
            for (const char* directory : {"1", "2"}) {
                const RunResult listed =
                    run_program("unvault", {target, directory, work + "/listed.tap"});
                const Bytes tape = read_bytes(work + "/listed.tap");
                const Bytes one =
                    read_bytes(work + (std::string(directory) == "1" ? "/alpha.tap" : "/beta.tap"));
                if (c.program == "rawpack") {
                    EXPECT_EQ(tape.size() % pairs, 0u) << listed.out;
                    const Bytes single(tape.begin(),
                                       tape.begin() + static_cast<long>(tape.size() / pairs));
                    EXPECT_EQ(count_runs(tape, single, single).first, pairs) << listed.out;
                } else {
                    EXPECT_EQ(count_runs(tape, one, one).first, pairs) << listed.out;
                }
                unlink((work + "/listed.tap").c_str());
            }
        }
        unlink(target.c_str());
    }
    // Only the inputs are left: no temporary file, no stand-in for a target being created.
    EXPECT_EQ(directory_entries(work),
              (std::vector<std::string>{"alpha.bin", "alpha.d80", "alpha.mbd", "alpha.tap",
                                        "beta.bin", "beta.d80", "beta.mbd", "beta.tap"}));
}

// A writer that finishes sweeps away the temporary files that writers killed part way left
// beside its target; one that another writer of the same target has only just made is never
// taken for such a file. lineswap takes no turns, so its runs overlap.
TEST_F(Faults, SweepsLeaveOtherWritersAlone) {
    REEL_SKIP_ON_WINDOWS("a Windows writer's temporary file cannot be removed while it is open");
    const std::string target = work + "/out.rom";
    const std::vector<std::string> args{"01234567", "FEDCBA9876543210", inputs + "/in.rom", target};
    std::vector<pid_t> runs;
    for (int run = 0; run < 200; ++run) {
        runs.push_back(start_quietly("lineswap", args));
        if (runs.size() == 8) {
            for (const pid_t pid : runs) {
                ASSERT_EQ(ended(pid), 0) << "run " << run;
            }
            runs.clear();
        }
    }
    for (const pid_t pid : runs) {
        ASSERT_EQ(ended(pid), 0);
    }
    EXPECT_EQ(directory_entries(work), std::vector<std::string>{"out.rom"});
}

// A run that has to wait for another one's hold says so on standard error, then works on what
// the other left.
TEST_F(Faults, ARunThatWaitsSaysSo) {
    REEL_SKIP_ON_WINDOWS("the hold is a flock here, which the test takes itself");
    const std::string image = work + "/disk.mbd";
    ASSERT_EQ(run_program("reelkit", {inputs + "/in.tap", "1", image}).exit_code, 0);
    const int held = open(image.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    const Child child = spawn(work, "reelkit", {"-n", "two", inputs + "/in.tap", "2", image});
    std::this_thread::sleep_for(std::chrono::milliseconds(3800));
    // Another run replaced the image meanwhile, as the holder would have.
    const Bytes before = read_bytes(image);
    ASSERT_EQ(run_program("rawpack", {"-d", "3", "-o", work + "/other.mbd", inputs + "/in.bin"})
                  .exit_code,
              0);
    ASSERT_EQ(rename((work + "/other.mbd").c_str(), image.c_str()), 0);
    close(held);
    const RunResult r = finish(work, child);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "reelkit: waiting for another run to finish with '" + image + "'\n");
    const RunResult listed = run_program("reelinfo", {image});
    EXPECT_NE(listed.out.find("Directory 2 "), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("Directory 3 "), std::string::npos) << listed.out;
    EXPECT_NE(read_bytes(image), before);
}

// --- Edges of the file system ---

// A target that is a loop of symbolic links, or a chain longer than the system follows, is
// refused with the system's reason, as cp refuses it; no link becomes a file.
TEST_F(Faults, SymbolicLinkLoopsAreRefused) {
    REEL_SKIP_ON_WINDOWS("Unix symbolic links");
    ASSERT_EQ(symlink("loop-b", (work + "/loop-a").c_str()), 0);
    ASSERT_EQ(symlink("loop-a", (work + "/loop-b").c_str()), 0);
    for (int link = 0; link < 45; ++link) {
        const std::string next = link == 44 ? "end" : "chain-" + std::to_string(link + 1);
        ASSERT_EQ(symlink(next.c_str(), (work + "/chain-" + std::to_string(link)).c_str()), 0);
    }
    const std::vector<std::string> before = directory_entries(work);
    for (const Writer& w : writers()) {
        SCOPED_TRACE(w.program);
        for (const std::string& target : {work + "/loop-a", work + "/chain-0"}) {
            SCOPED_TRACE(target);
            const RunResult r = run_program(w.program, w.args(inputs, target));
            EXPECT_EQ(r.exit_code, w.refusal_code) << r.out << r.err;
            EXPECT_NE((w.on_stderr ? r.err : r.out).find(with_path(w.refusal, target, ELOOP)),
                      std::string::npos)
                << r.out << r.err;
            EXPECT_NE((r.out + r.err).find(std::strerror(ELOOP)), std::string::npos)
                << r.out << r.err;
            EXPECT_EQ(directory_entries(work), before);
            struct stat info;
            ASSERT_EQ(lstat(target.c_str(), &info), 0);
            EXPECT_TRUE(S_ISLNK(info.st_mode));
        }
    }
}

// Names up to the system's limit of 255 bytes can be written: the temporary file beside them
// keeps within the limit too. (rawpack cuts its whole output path at 254 bytes, as it always
// has.)
TEST_F(Faults, LongestNamesCanBeWritten) {
    for (const Writer& w : writers()) {
        if (w.program == "rawpack") {
            continue;
        }
        SCOPED_TRACE(w.program);
        for (const std::size_t length : {240u, 250u, 255u}) {
            const std::string name =
                std::string(length - 4, 'n') + w.old_name.substr(w.old_name.size() - 4);
            const std::string target = work + "/" + name;
            for (int run = 0; run < 2; ++run) { // made, then changed
                const RunResult r = run_program(w.program, w.args(inputs, target));
                EXPECT_EQ(r.exit_code, 0) << length << r.out << r.err;
            }
            EXPECT_EQ(directory_entries(work), std::vector<std::string>{name});
            unlink(target.c_str());
        }
    }
}

} // namespace
} // namespace reel::test

// The operating system's files and the in-memory ones, through the interface every program
// uses: kinds, rights, identity, bounded reads, replacements that leave no trace when they
// fail, and streams into devices.

#include "common/file_system.hpp"
#include "testing/memory_file_system.hpp"
#include "tests/support/support.hpp"

#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace reel {
namespace {

using test::Bytes;
using test::TempDir;

ReplaceResult replace(const std::string& path, const Bytes& bytes) {
    return replace_file(os_file_system(), path, bytes);
}

TEST(OsFileSystem, ReplacementWritesNewFileAndLeavesNoTemporary) {
    TempDir dir;
    const Bytes data{1, 2, 3};
    ASSERT_EQ(replace(dir.file("out"), data).status, ReplaceStatus::ok);
    EXPECT_EQ(test::read_bytes(dir.file("out")), data);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"out"});
}

TEST(OsFileSystem, ReplacementFollowsSymlinkAndKeepsPermissions) {
    TempDir dir;
    test::write_bytes(dir.file("real"), {9});
    // The mode must differ from what a new file would get, or the last check could not tell kept
    // permissions from default ones.
    ASSERT_EQ(chmod(dir.file("real").c_str(), 0640), 0);
    ASSERT_EQ(symlink("real", dir.file("link").c_str()), 0);
    ASSERT_EQ(replace(dir.file("link"), Bytes{7, 7}).status, ReplaceStatus::ok);
    struct stat info;
    // lstat() sees the link itself: had the rename hit the link's own name, a regular file would
    // stand there.
    ASSERT_EQ(lstat(dir.file("link").c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    EXPECT_EQ(test::read_bytes(dir.file("real")), (Bytes{7, 7}));
    ASSERT_EQ(stat(dir.file("real").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
}

// Root's replacement of another user's file leaves it that user's, so the user can go on
// writing it.
TEST(OsFileSystem, ReplacementKeepsOwnerAndGroup) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "only root may give a file to another user";
    }
    TempDir dir;
    test::write_bytes(dir.file("disk"), {1});
    // The file is handed to an id other than root's, so that a replacement left with the writer's
    // own ownership would fail the checks.
    ASSERT_EQ(chown(dir.file("disk").c_str(), 65534, 65534), 0);
    ASSERT_EQ(replace(dir.file("disk"), Bytes{2}).status, ReplaceStatus::ok);
    struct stat info;
    ASSERT_EQ(stat(dir.file("disk").c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 65534u);
    EXPECT_EQ(info.st_gid, 65534u);
    EXPECT_EQ(test::read_bytes(dir.file("disk")), Bytes{2});
}

TEST(OsFileSystem, FailedOrDroppedReplacementsLeaveTheTargetAlone) {
    TempDir dir;
    EXPECT_EQ(replace(dir.file("missing/out"), Bytes{1}).status, ReplaceStatus::cannot_create);
    ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0755), 0);
    const ReplaceResult on_directory = replace(dir.file("sub"), Bytes{1});
    EXPECT_EQ(on_directory.status, ReplaceStatus::cannot_create);
    EXPECT_EQ(on_directory.error, EISDIR);

    test::write_bytes(dir.file("t.tap"), {4, 5});
    {
        // Never committed: the destructor at the end of the block has to remove the temporary and
        // leave the old bytes.
        const auto dropped = os_file_system().replace(dir.file("t.tap"));
        ASSERT_TRUE(dropped->write(Bytes(100000, 0x42)));
        EXPECT_EQ(dir.entries().size(), 3u); // the temporary beside the target
    }
    EXPECT_EQ(test::read_bytes(dir.file("t.tap")), (Bytes{4, 5}));
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"sub", "t.tap"}));
}

TEST(OsFileSystem, ReplacementRemovesTemporariesOfKilledWritersButNotOfLiveOnes) {
    TempDir dir;
    // Only one of these is a dead writer's temporary for disk.img: the first. q1w2e3 is locked
    // below, "short" has five characters rather than six, other.img is a different target and the
    // backup lacks the marker.
    for (const char* name :
         {".disk.img.reeltmp-aB3xYz", ".disk.img.reeltmp-q1w2e3", ".disk.img.reeltmp-short",
          ".other.img.reeltmp-aB3xYz", ".disk.img.backup"}) {
        test::write_bytes(dir.file(name), {1});
    }
    // A writer still at work holds a lock on its temporary file.
    const int live = open(dir.file(".disk.img.reeltmp-q1w2e3").c_str(), O_RDONLY | O_CLOEXEC);
    // flock() ties the lock to this open, not to the process, so it holds against the replacement
    // made in this same process.
    ASSERT_EQ(flock(live, LOCK_EX), 0);
    ASSERT_EQ(replace(dir.file("disk.img"), Bytes{7}).status, ReplaceStatus::ok);
    // The user's own ".disk.img.backup" has a temporary's length but not its marker.
    EXPECT_EQ(dir.entries(),
              (std::vector<std::string>{".disk.img.backup", ".disk.img.reeltmp-q1w2e3",
                                        ".disk.img.reeltmp-short", ".other.img.reeltmp-aB3xYz",
                                        "disk.img"}));
    close(live);
}

TEST(OsFileSystem, ReadsAtMostTheLimitAndTellsMissingFromUnreadable) {
    TempDir dir;
    FileSystem& fs = os_file_system();
    const FileRead missing = fs.read(dir.file("none"), 10);
    EXPECT_EQ(missing.status, ReadStatus::cannot_open);
    EXPECT_EQ(missing.error, ENOENT);
    const FileRead directory = fs.read(dir.path(), 10);
    EXPECT_EQ(directory.status, ReadStatus::cannot_open);
    EXPECT_EQ(directory.error, EISDIR);

    test::write_bytes(dir.file("f"), {1, 2, 3, 4, 5});
    const FileRead cut = fs.read(dir.file("f"), 3);
    EXPECT_EQ(cut.status, ReadStatus::ok);
    EXPECT_EQ(cut.bytes, (Bytes{1, 2, 3}));
    EXPECT_EQ(fs.read(dir.file("f"), SIZE_MAX).bytes, (Bytes{1, 2, 3, 4, 5}));
    EXPECT_GE(fs.read(dir.file("f"), 100, true).bytes.capacity(), 100u);
    // A device without end is read only up to the limit.
    EXPECT_EQ(fs.read("/dev/zero", 70000).bytes, Bytes(70000, 0));
}

// Both implementations read a file in pieces to its end and no further, and open nothing that
// is missing or a directory; the in-memory one fails a read past an injected limit.
TEST(FileSystems, InputsReadInPiecesUpToTheEnd) {
    TempDir dir;
    MemoryFileSystem memory;
    memory.make_directory("d");
    memory.put("f", Bytes{1, 2, 3, 4, 5});
    test::write_bytes(dir.file("f"), {1, 2, 3, 4, 5});
    // One table drives both implementations, so that they cannot drift apart unnoticed: each row
    // has a missing path, a directory and the same five-byte file.
    const struct {
        FileSystem* fs;
        std::string missing, directory, file;
    } cases[] = {{&os_file_system(), dir.file("none"), dir.path(), dir.file("f")},
                 {&memory, "none", "d", "f"}};
    for (const auto& c : cases) {
        EXPECT_EQ(c.fs->open_input(c.missing), nullptr);
        EXPECT_EQ(c.fs->open_input(c.directory), nullptr);
        const std::unique_ptr<InputFile> input = c.fs->open_input(c.file);
        ASSERT_NE(input, nullptr);
        // Five bytes in pieces of two: the second elements are 2 and then 4, and the third piece
        // would end at 6, past the end, so it fails rather than coming back short.
        std::uint8_t piece[2] = {};
        EXPECT_TRUE(input->read(piece));
        EXPECT_EQ(piece[1], 2);
        EXPECT_TRUE(input->read(piece));
        EXPECT_EQ(piece[1], 4);
        EXPECT_FALSE(input->read(piece)); // one byte left
    }
    // The second piece ends at 4, over the limit of 3, so it fails although the file has those
    // bytes.
    memory.faults.read_fails_after = 3;
    const std::unique_ptr<InputFile> input = memory.open_input("f");
    std::uint8_t piece[2] = {};
    EXPECT_TRUE(input->read(piece));
    EXPECT_FALSE(input->read(piece));
}

TEST(OsFileSystem, KindsIdentityAndRights) {
    TempDir dir;
    FileSystem& fs = os_file_system();
    test::write_bytes(dir.file("f"), {1});
    ASSERT_EQ(symlink("f", dir.file("link").c_str()), 0);
    ASSERT_EQ(link(dir.file("f").c_str(), dir.file("hard").c_str()), 0);
    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0644), 0);
    // Binding a Unix socket creates a node in the directory that is none of the named kinds, to
    // draw FileKind::other.
    const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string sock_path = dir.file("sock");
    // Strictly less, so one zero byte of the cleared address stays behind the path as its
    // terminator; copy() adds none.
    ASSERT_LT(sock_path.size(), sizeof address.sun_path);
    sock_path.copy(address.sun_path, sock_path.size());
    ASSERT_EQ(bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);

    EXPECT_EQ(fs.kind(dir.file("none")), FileKind::missing);
    // A path below a missing directory is missing too, not an error.
    EXPECT_EQ(fs.kind(dir.file("none/x")), FileKind::missing);
    EXPECT_EQ(fs.kind(dir.file("f")), FileKind::regular);
    EXPECT_EQ(fs.kind(dir.file("link")), FileKind::regular);
    EXPECT_EQ(fs.kind(dir.path()), FileKind::directory);
    EXPECT_EQ(fs.kind("/dev/null"), FileKind::character_device);
    EXPECT_EQ(fs.kind(dir.file("fifo")), FileKind::fifo);
    EXPECT_EQ(fs.kind(sock_path), FileKind::other);
    close(sock);

    EXPECT_TRUE(fs.same_file(dir.file("f"), dir.file("link")));
    // A hard link has another name but the same inode, so comparing paths would not be enough.
    EXPECT_TRUE(fs.same_file(dir.file("f"), dir.file("hard")));
    EXPECT_FALSE(fs.same_file(dir.file("f"), dir.file("fifo")));
    // Two missing paths are not the same file, even when the names are equal.
    EXPECT_FALSE(fs.same_file(dir.file("none"), dir.file("none")));

    EXPECT_TRUE(fs.may_write(dir.file("f")));
    EXPECT_FALSE(fs.may_write(dir.file("none")));
}

// The effective user's rights decide, not the real user's: a file 0444 is not writable for an
// ordinary user, though root may write it.
TEST(OsFileSystem, RightsAreTheEffectiveUsers) {
    TempDir dir;
    test::write_bytes(dir.file("ro"), {1});
    ASSERT_EQ(chmod(dir.file("ro").c_str(), 0444), 0);
    // The other user must be able to search the directory; otherwise the child would be refused
    // for the directory's sake and the test would pass without looking at the file's mode.
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    if (geteuid() != 0) {
        EXPECT_FALSE(os_file_system().may_write(dir.file("ro")));
        return;
    }
    EXPECT_TRUE(os_file_system().may_write(dir.file("ro")));
    // The user is switched in a child, so the test process keeps root's rights. seteuid() leaves
    // the real user as root, so a check made with the real id would wrongly say yes.
    const pid_t child = fork();
    if (child == 0) {
        if (seteuid(65534) != 0) {
            // _exit() skips the exit handlers and buffers copied from the parent. Code 2 marks a
            // failed switch, 1 a wrong answer and 0 success.
            _exit(2);
        }
        _exit(os_file_system().may_write(dir.file("ro")) ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(OsFileSystem, StreamsWriteStraightIntoDevicesAndReportFailures) {
    TempDir dir;
    FileSystem& fs = os_file_system();
    const auto null = fs.stream_into("/dev/null");
    EXPECT_TRUE(null->write(Bytes{1, 2}));
    EXPECT_EQ(null->commit().status, ReplaceStatus::ok);

    const auto full = fs.stream_into("/dev/full");
    EXPECT_FALSE(full->write(Bytes{1}));
    EXPECT_FALSE(full->write(Bytes{1})) << "stays failed";
    EXPECT_EQ(full->commit().status, ReplaceStatus::write_failed);
    EXPECT_EQ(full->status().error, ENOSPC);

    // A FIFO gets the bytes and stays a FIFO.
    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0644), 0);
    // Opening a FIFO for writing normally waits for a reader, so a child must be there to read.
    const pid_t reader = fork();
    if (reader == 0) {
        const int fd = open(dir.file("fifo").c_str(), O_RDONLY);
        // Room for one byte more than expected, so an extra byte would be noticed.
        std::uint8_t got[4] = {};
        std::size_t done = 0;
        // Bytes from a pipe may come in portions, so the child reads on until the writer closes.
        for (ssize_t n; done < sizeof got && (n = read(fd, got + done, sizeof got - done)) > 0;) {
            done += static_cast<std::size_t>(n);
        }
        _exit(done == 3 && got[0] == 7 && got[1] == 8 && got[2] == 9 ? 0 : 1);
    }
    const auto fifo = open_output(fs, dir.file("fifo"));
    const Bytes first{7}, second{8, 9};
    const std::span<const std::uint8_t> pieces[] = {first, second};
    EXPECT_TRUE(fifo->write(pieces));
    EXPECT_EQ(fifo->commit().status, ReplaceStatus::ok);
    int status = 0;
    // The child ends only at end of file, and fifo is still in scope, so commit() must have closed
    // the descriptor; otherwise this wait would hang.
    ASSERT_EQ(waitpid(reader, &status, 0), reader);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(fs.kind(dir.file("fifo")), FileKind::fifo);

    // Streaming does not create its target.
    EXPECT_EQ(fs.stream_into(dir.file("none"))->status().status, ReplaceStatus::cannot_create);
}

TEST(RefuseTarget, SaysWhyAProgramMustNotWriteAPath) {
    MemoryFileSystem fs;
    fs.set_user(1000, 1000);
    fs.make_directory("dir");
    fs.put("mine", {});
    // put() gives the node the current user's ownership; only the uid is changed, so the group is
    // still 1000 and mode 0644 refuses it for lack of the group bit 0020.
    fs.put("theirs", {}).uid = 0;
    fs.put("ro", {}, FileKind::regular, 0444);
    fs.put("tty", {}, FileKind::character_device);
    fs.put("pipe", {}, FileKind::fifo);
    fs.put("disk", {}, FileKind::other);
    // The expected values are errno codes, with 0 meaning the path may be written. A missing path
    // is accepted in both roles, while a terminal or FIFO can be written but not serve as an
    // image.
    const struct {
        const char* path;
        int as_image;  // an image the program also reads
        int as_output; // an output it only writes
    } cases[] = {
        {"new", 0, 0},
        {"mine", 0, 0},
        {"theirs", EACCES, EACCES},
        {"ro", EACCES, EACCES},
        {"dir", EISDIR, EISDIR},
        {"tty", ENOTSUP, 0},
        {"pipe", ENOTSUP, 0},
        {"disk", ENOTSUP, ENOTSUP},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(refuse_target(fs, c.path, false), c.as_image);
        EXPECT_EQ(refuse_target(fs, c.path, true), c.as_output);
    }
    fs.set_user(0, 0);
    EXPECT_EQ(refuse_target(fs, "ro", false), 0) << "root keeps root's rights";
}

TEST(MemoryFileSystem, ReplacementsKeepModeOwnerAndGroupAndLeaveNoTemporaries) {
    MemoryFileSystem fs;
    fs.make_directory("d");
    MemoryFileSystem::Node& old = fs.put("d/disk", Bytes{1}, FileKind::regular, 0640);
    old.uid = 1000;
    old.gid = 100;
    // Copied before the replacement, since the commit assigns over the same map node and old.id
    // would then read the new id.
    const std::uint64_t old_id = old.id;
    ASSERT_EQ(replace_file(fs, "d/disk", Bytes{2, 3}).status, ReplaceStatus::ok);
    const MemoryFileSystem::Node* now = fs.find("d/disk");
    ASSERT_NE(now, nullptr);
    EXPECT_EQ(now->bytes, (Bytes{2, 3}));
    EXPECT_EQ(now->mode, 0640u);
    EXPECT_EQ(now->uid, 1000u);
    EXPECT_EQ(now->gid, 100u);
    EXPECT_NE(now->id, old_id);
    EXPECT_EQ(fs.paths(), (std::vector<std::string>{"d", "d/disk"}));

    // An ordinary user keeps only a group it belongs to.
    fs.set_user(2000, 100);
    // User 2000 is not the owner, yet the replacement goes through, because it makes a new node
    // instead of writing the old one; that node is then theirs.
    ASSERT_EQ(replace_file(fs, "d/disk", Bytes{4}).status, ReplaceStatus::ok);
    EXPECT_EQ(fs.find("d/disk")->uid, 2000u);
    EXPECT_EQ(fs.find("d/disk")->gid, 100u);

    EXPECT_EQ(replace_file(fs, "none/x", Bytes{1}).status, ReplaceStatus::cannot_create);
    EXPECT_EQ(replace_file(fs, "d", Bytes{1}).error, EISDIR);
    {
        const auto dropped = fs.replace("d/disk");
        ASSERT_TRUE(dropped->write(Bytes{9}));
        EXPECT_EQ(fs.paths().size(), 3u);
    }
    EXPECT_EQ(fs.paths(), (std::vector<std::string>{"d", "d/disk"}));
    EXPECT_EQ(fs.find("d/disk")->bytes, Bytes{4});
}

TEST(MemoryFileSystem, InjectedFaultsFailTheRunAndLeaveTheTargetAlone) {
    const Bytes old_bytes{1, 2, 3};
    const Bytes new_bytes(100, 7);
    const struct {
        const char* name;
        MemoryFileSystem::Faults faults;
        int error;
    } cases[] = {
        {"first write fails", {std::nullopt, 0u, std::nullopt, false}, EIO},
        {"disk fills at byte 50", {std::nullopt, std::nullopt, 50u, false}, ENOSPC},
        {"rename fails", {std::nullopt, std::nullopt, std::nullopt, true}, EIO},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh file system for each case, because the write counter and the space left carry
        // over between runs.
        MemoryFileSystem fs;
        fs.put("t", old_bytes);
        fs.faults = c.faults;
        // In the second case 50 of the 100 bytes reach the temporary before the failure, so the
        // old bytes survive only because the target itself was never written.
        const ReplaceResult result = replace_file(fs, "t", new_bytes);
        EXPECT_EQ(result.status, ReplaceStatus::write_failed);
        EXPECT_EQ(result.error, c.error);
        EXPECT_EQ(fs.find("t")->bytes, old_bytes);
        EXPECT_EQ(fs.paths(), std::vector<std::string>{"t"});
    }

    MemoryFileSystem fs;
    fs.put("t", new_bytes);
    fs.faults.read_fails_after = 99;
    EXPECT_EQ(fs.read("t", SIZE_MAX).status, ReadStatus::read_error);
    EXPECT_EQ(fs.read("t", 99).bytes, Bytes(99, 7));
    EXPECT_EQ(fs.read("none", 1).error, ENOENT);

    // A device takes what fits before the disk is full.
    fs.put("tty", {}, FileKind::character_device);
    fs.faults.space = 2;
    const auto tty = open_output(fs, "tty");
    // A stream has no temporary to throw away, so the two bytes that fitted stay in the node after
    // the failed write.
    EXPECT_FALSE(tty->write(Bytes{1, 2, 3}));
    EXPECT_EQ(fs.find("tty")->bytes, (Bytes{1, 2}));
    EXPECT_EQ(fs.kind("tty"), FileKind::character_device);
}

} // namespace
} // namespace reel

/*
 * Exercises replacing and reading files on the real disk, each test inside its own temporary
 * directory. Replacement goes through a temporary beside the target, so the tests compare the
 * directory listing as well as the bytes to show that nothing extra stays behind. The same work is
 * driven in one call through replace_file() and step by step through begin(), raw writes to the
 * descriptor and commit(). The read tests separate files that cannot be opened from those read
 * whole or cut at a limit.
 */
#include "common/file_io.hpp"
#include "tests/support/support.hpp"

#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace reel {
namespace {

using test::Bytes;
using test::TempDir;

TEST(ReplaceFile, WritesNewFileAndLeavesNoTemporary) {
    TempDir dir;
    const Bytes data{1, 2, 3};
    ASSERT_EQ(replace_file(dir.file("out"), data).status, ReplaceStatus::ok);
    EXPECT_EQ(test::read_bytes(dir.file("out")), data);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"out"});
}

TEST(ReplaceFile, FollowsSymlinkAndKeepsPermissions) {
    TempDir dir;
    test::write_bytes(dir.file("real"), {9});
    // 0640 is unlike a usual default mode, so a target recreated with fresh permissions would
    // show.
    ASSERT_EQ(chmod(dir.file("real").c_str(), 0640), 0);
    ASSERT_EQ(symlink("real", dir.file("link").c_str()), 0);
    ASSERT_EQ(replace_file(dir.file("link"), Bytes{7, 7}).status, ReplaceStatus::ok);
    struct stat info;
    // lstat() looks at the link itself, which must still be a link; stat() below follows it to the
    // replaced file.
    ASSERT_EQ(lstat(dir.file("link").c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    EXPECT_EQ(test::read_bytes(dir.file("real")), (Bytes{7, 7}));
    ASSERT_EQ(stat(dir.file("real").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
}

TEST(ReplaceFile, FailuresLeaveTargetAlone) {
    TempDir dir;
    EXPECT_EQ(replace_file(dir.file("missing/out"), Bytes{1}).status, ReplaceStatus::cannot_create);
    ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0755), 0);
    EXPECT_EQ(replace_file(dir.file("sub"), Bytes{1}).status, ReplaceStatus::cannot_create);
    // The listing also shows that the refused directory target left no temporary.
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"sub"});
}

// A writer that appends as it goes: the target keeps its old bytes until the commit, and a
// replacement dropped part way leaves nothing behind.
TEST(FileReplacement, StartsFromTheOldBytesAndCommitsOrLeavesTheTargetAlone) {
    TempDir dir;
    const std::string path = dir.file("t.tap");
    const Bytes old_bytes(100000, 0x42); // more than one copy buffer
    test::write_bytes(path, old_bytes);
    {
        FileReplacement dropped = FileReplacement::begin(path, true);
        ASSERT_EQ(dropped.status().status, ReplaceStatus::ok);
        EXPECT_EQ(dropped.initial_length(), old_bytes.size());
        // The descriptor already stands behind the copied old bytes, so a plain write appends.
        ASSERT_EQ(write(dropped.fd(), "x", 1), 1);
        EXPECT_EQ(dir.entries().size(), 2u);
    }
    EXPECT_EQ(test::read_bytes(path), old_bytes);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"t.tap"});

    FileReplacement kept = FileReplacement::begin(path, true);
    ASSERT_EQ(write(kept.fd(), "xy", 2), 2);
    ASSERT_EQ(kept.commit().status, ReplaceStatus::ok);
    // The result is 100002 bytes: a copy cut short or a write at offset 0 would both fail here.
    Bytes expected = old_bytes;
    expected.insert(expected.end(), {'x', 'y'});
    EXPECT_EQ(test::read_bytes(path), expected);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"t.tap"});

    // A target that does not exist yet starts empty; a directory cannot be replaced.
    FileReplacement fresh = FileReplacement::begin(dir.file("new.tap"), true);
    EXPECT_EQ(fresh.initial_length(), 0u);
    // A commit without a single write still creates the file, empty.
    ASSERT_EQ(fresh.commit().status, ReplaceStatus::ok);
    EXPECT_EQ(test::read_bytes(dir.file("new.tap")), Bytes{});
    EXPECT_EQ(FileReplacement::begin(dir.path(), true).status().status,
              ReplaceStatus::cannot_create);
}

TEST(ReadFile, TellsMissingFromPresent) {
    TempDir dir;
    EXPECT_EQ(read_file(dir.file("none")).status, ReadStatus::cannot_open);
    // A directory counts as one that cannot be opened, not as a read error.
    EXPECT_EQ(read_file(dir.path()).status, ReadStatus::cannot_open);
    test::write_bytes(dir.file("f"), {5, 6});
    const FileBytes got = read_file(dir.file("f"));
    EXPECT_EQ(got.status, ReadStatus::ok);
    EXPECT_EQ(got.bytes, (Bytes{5, 6}));
}

} // namespace
} // namespace reel

namespace reel {
namespace {

TEST(ReadFilePrefix, ReadsAtMostTheLimitAndTellsMissingFiles) {
    test::TempDir dir;
    const FilePrefix missing = read_file_prefix(dir.file("none"), 10);
    EXPECT_EQ(missing.status, ReadStatus::cannot_open);
    EXPECT_EQ(missing.error, ENOENT);
    EXPECT_EQ(read_file_prefix(dir.path(), 10).status, ReadStatus::cannot_open);

    test::write_bytes(dir.file("f"), {1, 2, 3, 4, 5});
    const FilePrefix cut = read_file_prefix(dir.file("f"), 3);
    EXPECT_EQ(cut.status, ReadStatus::ok);
    EXPECT_EQ(cut.bytes, (test::Bytes{1, 2, 3}));
    EXPECT_EQ(read_file_prefix(dir.file("f"), 100).bytes, (test::Bytes{1, 2, 3, 4, 5}));
    // A device without end is read only up to the limit.
    EXPECT_EQ(read_file_prefix("/dev/zero", 70000).bytes, test::Bytes(70000, 0));
}

TEST(ReplaceFile, RemovesTemporariesOfKilledWritersButNotOfLiveOnes) {
    test::TempDir dir;
    // Only the first name may go. The second is locked below, the third ends in five characters
    // where the other temporaries have six, the fourth belongs to another target and the last has
    // no marker.
    for (const char* name :
         {".disk.img.reeltmp-aB3xYz", ".disk.img.reeltmp-q1w2e3", ".disk.img.reeltmp-short",
          ".other.img.reeltmp-aB3xYz", ".disk.img.backup"}) {
        test::write_bytes(dir.file(name), {1});
    }
    // A writer still at work holds a lock on its temporary file.
    const int live = open(dir.file(".disk.img.reeltmp-q1w2e3").c_str(), O_RDONLY | O_CLOEXEC);
    // flock() locks belong to the open file description, so this one holds against the clean-up
    // even though both run in the same process.
    ASSERT_EQ(flock(live, LOCK_EX), 0);
    ASSERT_EQ(replace_file(dir.file("disk.img"), test::Bytes{7}).status, ReplaceStatus::ok);
    // The user's own ".disk.img.backup" has a temporary's length but not its marker.
    EXPECT_EQ(dir.entries(),
              (std::vector<std::string>{".disk.img.backup", ".disk.img.reeltmp-q1w2e3",
                                        ".disk.img.reeltmp-short", ".other.img.reeltmp-aB3xYz",
                                        "disk.img"}));
    // Kept open until after the check, since closing the descriptor drops the lock.
    close(live);
}

} // namespace
} // namespace reel

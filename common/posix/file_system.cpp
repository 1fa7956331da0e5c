// The operating system's files: the only code of the suite that calls the system for them.

#include "common/file_system.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <new>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace reel {

namespace {

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    void reset(int fd = -1) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = fd;
    }
    // Close reports deferred write errors (NFS, quota), so its result matters for writers.
    bool close() { return ::close(std::exchange(fd_, -1)) == 0; }

private:
    int fd_;
};

ReadPiece read_piece(int fd, std::span<std::uint8_t> out) {
    for (;;) {
        const ssize_t got = ::read(fd, out.data(), out.size());
        if (got >= 0) {
            return {static_cast<std::size_t>(got), 0};
        }
        if (errno != EINTR) {
            return {0, errno};
        }
    }
}

std::string directory_of(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string base_name(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// As many symbolic links as the system itself follows in one path before it gives up (ELOOP).
constexpr int kMaxLinks = 40;

struct Resolved {
    std::string path;
    int error = 0; // ELOOP: a loop, or a chain longer than the system follows
};

// Follows a chain of symbolic links to the file they finally name, which may not exist yet. A
// loop is refused as the system refuses it, never taken for a missing file to make.
Resolved resolve_links(std::string path) {
    for (int hops = 0;; ++hops) {
        struct stat info;
        if (::lstat(path.c_str(), &info) != 0) {
            return {path, errno == ELOOP ? ELOOP : 0};
        }
        if (!S_ISLNK(info.st_mode)) {
            return {path};
        }
        if (hops == kMaxLinks) {
            return {path, ELOOP};
        }
        char target[PATH_MAX];
        const ssize_t length = ::readlink(path.c_str(), target, sizeof target - 1);
        if (length <= 0) {
            return {path};
        }
        const std::string link(target, static_cast<std::size_t>(length));
        path = (link.front() == '/') ? link : directory_of(path) + "/" + link;
    }
}

mode_t default_mode() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

// The longest name a directory entry takes on the file systems in use.
constexpr std::size_t kNameMax = 255;
constexpr std::string_view kTemporaryMarker = ".reeltmp-";
constexpr std::string_view kLockMarker = ".reellock";
constexpr std::size_t kTemporaryTail = 6; // mkstemp's XXXXXX

// A name beside the target's that belongs to its writer: a dot, the target's name, `marker` and
// `tail` bytes more. The target's name is cut where the whole would pass the length limit, so
// that a target of any length that can be named can be written; two long names that then share
// their start share nothing worse than the sweep below, which takes only what nobody holds.
std::string beside_name(const std::string& base, std::string_view marker, std::size_t tail) {
    const std::size_t room = kNameMax - 1 - marker.size() - tail;
    std::string name(1, '.');
    name.append(base, 0, std::min(base.size(), room));
    name.append(marker);
    return name;
}

// The marker keeps the stale-temporary sweep away from the user's own dot files: a backup named
// ".disk.mbd.backup" has the shape of a bare mkstemp name and must never be taken for one.
std::string temporary_prefix(const std::string& base) {
    return beside_name(base, kTemporaryMarker, kTemporaryTail);
}

// The file held in place of a target that does not exist yet, while a run creates it.
std::string stand_in_name(const std::string& base) {
    return beside_name(base, kLockMarker, 0);
}

// Whether `path` still names the file open as `fd`: a replacement puts a new file in its place,
// and a file removed is named by nothing.
bool still_named(const std::string& path, int fd) {
    struct stat named;
    struct stat held;
    return ::stat(path.c_str(), &named) == 0 && ::fstat(fd, &held) == 0 && held.st_nlink > 0 &&
           named.st_dev == held.st_dev && named.st_ino == held.st_ino;
}

// A writer holds a lock on its temporary file until the file is renamed or removed, and a run
// that creates a target holds its stand-in until the target is in place, so one that can be
// locked was left by a run that died part way (killed, or the machine went down).
void remove_stale_temporaries(const std::string& directory, const std::string& base) {
    const std::string prefix = temporary_prefix(base);
    const std::string stand_in = stand_in_name(base);
    DIR* dir = ::opendir(directory.c_str());
    if (dir == nullptr) {
        return;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != stand_in && (name.size() != prefix.size() + kTemporaryTail ||
                                 name.compare(0, prefix.size(), prefix) != 0)) {
            continue;
        }
        const std::string path = directory + "/" + name;
        Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat info;
        if (fd.get() >= 0 && ::fstat(fd.get(), &info) == 0 && S_ISREG(info.st_mode) &&
            ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0 && still_named(path, fd.get())) {
            ::unlink(path.c_str());
        }
    }
    ::closedir(dir);
}

// How long a run waits for another one's hold before it says that it is waiting.
constexpr std::chrono::milliseconds kWaitNotice{3000};

// Takes an exclusive lock on `fd`; false where the file system keeps none. It is asked for
// without waiting, at growing intervals, until `waiting` has had its chance to tell the user;
// from then on the kernel waits.
bool hold(int fd, const std::function<void()>& waiting) {
    const auto deadline = std::chrono::steady_clock::now() + kWaitNotice;
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            return true;
        }
        if (errno != EWOULDBLOCK && errno != EINTR) {
            return false;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            break;
        }
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
    waiting();
    while (::flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            return false;
        }
    }
    return true;
}

class PosixLock final : public FileLock {
public:
    PosixLock(int fd, std::string stand_in) : fd_(fd), stand_in_(std::move(stand_in)) {}
    PosixLock(const PosixLock&) = delete;
    PosixLock& operator=(const PosixLock&) = delete;
    // A stand-in goes while it is still held, so that a run waiting for it finds it gone and
    // looks again, now at the target.
    ~PosixLock() override {
        if (!stand_in_.empty()) {
            ::unlink(stand_in_.c_str());
        }
    }

private:
    Fd fd_;
    std::string stand_in_;
};

LockResult lock_target(const std::string& path, const std::function<void()>& waiting) {
    const Resolved target = resolve_links(path);
    if (target.error != 0) {
        return {nullptr, target.error};
    }
    const std::string stand_in =
        directory_of(target.path) + "/" + stand_in_name(base_name(target.path));
    bool told = false;
    const auto tell_once = [&] {
        if (!std::exchange(told, true)) {
            waiting();
        }
    };
    // Each turn holds the file the path names, or finds that it changed while the run waited
    // (replaced, created or removed) and looks again. Bounded, so that a path that never keeps
    // still cannot hold a run for ever.
    for (int turn = 0; turn < 1000; ++turn) {
        Fd fd(::open(target.path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        const bool missing = fd.get() < 0 && errno == ENOENT;
        struct stat info;
        if (missing) {
            // Nothing to hold yet: a stand-in beside it is held until the new file is in place.
            fd.reset(::open(stand_in.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
        } else if (fd.get() >= 0 && (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode))) {
            return {};
        }
        if (fd.get() < 0 || !hold(fd.get(), tell_once)) {
            return {};
        }
        if (!still_named(missing ? stand_in : target.path, fd.get())) {
            continue;
        }
        if (missing && ::stat(target.path.c_str(), &info) == 0) {
            ::unlink(stand_in.c_str()); // made by the run before: hold that one instead
            continue;
        }
        return {std::make_unique<PosixLock>(fd.release(), missing ? stand_in : ""), 0};
    }
    return {};
}

// What both kinds of output share: vectored writes that pick up where a short one stopped,
// and the first failure kept.
class PosixOutput : public OutputFile {
public:
    ReplaceResult status() const override { return status_; }

    bool write(std::span<const std::span<const std::uint8_t>> pieces) override {
        if (status_.status != ReplaceStatus::ok) {
            return false;
        }
        std::vector<iovec> buffers;
        buffers.reserve(pieces.size());
        for (const auto piece : pieces) {
            // Neighbouring sectors of a disk image are one run of memory.
            if (!buffers.empty() && static_cast<const std::uint8_t*>(buffers.back().iov_base) +
                                            buffers.back().iov_len ==
                                        piece.data()) {
                buffers.back().iov_len += piece.size();
            } else if (!piece.empty()) {
                buffers.push_back({const_cast<std::uint8_t*>(piece.data()), piece.size()});
            }
        }
        std::size_t first = 0;
        while (first < buffers.size()) {
            const auto count =
                static_cast<int>(std::min<std::size_t>(buffers.size() - first, IOV_MAX));
            const ssize_t written = ::writev(fd_.get(), buffers.data() + first, count);
            if (written < 0 && errno == EINTR) {
                continue;
            }
            if (written <= 0) {
                fail(written < 0 ? errno : ENOSPC);
                return false;
            }
            for (auto left = static_cast<std::size_t>(written); left > 0;) {
                iovec& buffer = buffers[first];
                const std::size_t taken = std::min(left, buffer.iov_len);
                buffer.iov_base = static_cast<char*>(buffer.iov_base) + taken;
                buffer.iov_len -= taken;
                left -= taken;
                if (buffer.iov_len == 0) {
                    ++first;
                }
            }
        }
        return true;
    }

protected:
    void fail(int error) {
        if (status_.status == ReplaceStatus::ok) {
            status_ = {ReplaceStatus::write_failed, error};
        }
    }

    ReplaceResult status_;
    Fd fd_;
};

class PosixStream final : public PosixOutput {
public:
    explicit PosixStream(const std::string& path) {
        fd_.reset(::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
        if (fd_.get() < 0) {
            status_ = {ReplaceStatus::cannot_create, errno};
        }
    }

    // No flush: devices and pipes refuse fsync, and what they took is gone from our hands.
    ReplaceResult commit() override {
        if (status_.status == ReplaceStatus::ok && !fd_.close()) {
            fail(errno);
        }
        return status_;
    }
};

class PosixReplacement final : public PosixOutput {
public:
    explicit PosixReplacement(const std::string& path) {
        const Resolved target = resolve_links(path);
        if (target.error != 0) {
            status_ = {ReplaceStatus::cannot_create, target.error};
            return;
        }
        target_ = target.path;
        mode_t mode = default_mode();
        struct stat existing;
        const bool exists = ::stat(target_.c_str(), &existing) == 0;
        if (exists) {
            if (S_ISDIR(existing.st_mode)) {
                status_ = {ReplaceStatus::cannot_create, EISDIR};
                return;
            }
            mode = existing.st_mode & 07777;
        }
        // Locked until the rename, so that no other writer's sweep takes it for a stale one. In
        // the moment between its making and its lock a sweep may take it all the same: then it
        // is named by nothing, and another is made.
        for (int attempt = 0; temp_.empty(); ++attempt) {
            std::string temp = directory_of(target_) + "/" + temporary_prefix(base_name(target_)) +
                               std::string(kTemporaryTail, 'X');
            fd_.reset(::mkostemp(temp.data(), O_CLOEXEC | O_APPEND));
            if (fd_.get() < 0) {
                const int error = errno;
                status_ = {ReplaceStatus::cannot_create, error,
                           temporary_file_refused(directory_of(target_), std::strerror(error))};
                return;
            }
            ::flock(fd_.get(), LOCK_EX);
            if (still_named(temp, fd_.get()) || attempt == 100) {
                temp_ = std::move(temp);
            }
        }
        // The owner and group where the process may set them (root; an ordinary user the
        // group when a member of it). Before the mode: a change of owner clears set-id bits.
        if (exists && ::fchown(fd_.get(), existing.st_uid, existing.st_gid) != 0) {
            [[maybe_unused]] const int ignored =
                ::fchown(fd_.get(), static_cast<uid_t>(-1), existing.st_gid);
        }
        if (::fchmod(fd_.get(), mode) != 0) {
            status_ = {ReplaceStatus::write_failed, errno};
            abandon();
        }
    }

    PosixReplacement(const PosixReplacement&) = delete;
    PosixReplacement& operator=(const PosixReplacement&) = delete;
    ~PosixReplacement() override { abandon(); }

    ReplaceResult commit() override {
        if (status_.status != ReplaceStatus::ok) {
            abandon();
            return status_;
        }
        int error = ::fsync(fd_.get()) == 0 ? 0 : errno;
        const Fd lock(::dup(fd_.get()));
        if (!fd_.close() && error == 0) {
            error = errno;
        }
        if (error == 0 && ::rename(temp_.c_str(), target_.c_str()) != 0) {
            error = errno;
        }
        if (error != 0) {
            fail(error);
            abandon();
            return status_;
        }
        temp_.clear();
        // The rename itself must survive a crash too; a directory that refuses fsync is no
        // error.
        const std::string directory = directory_of(target_);
        const Fd dir(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (dir.get() >= 0) {
            ::fsync(dir.get());
        }
        remove_stale_temporaries(directory, base_name(target_));
        return status_;
    }

private:
    void abandon() {
        fd_.reset();
        if (!temp_.empty()) {
            ::unlink(std::exchange(temp_, {}).c_str());
        }
    }

    std::string target_;
    std::string temp_;
};

class PosixFileSystem final : public FileSystem {
public:
    FileKind kind(const std::string& path) override {
        struct stat info;
        if (::stat(path.c_str(), &info) != 0) {
            return FileKind::missing;
        }
        if (S_ISREG(info.st_mode)) {
            return FileKind::regular;
        }
        if (S_ISDIR(info.st_mode)) {
            return FileKind::directory;
        }
        if (S_ISCHR(info.st_mode)) {
            return FileKind::character_device;
        }
        return S_ISFIFO(info.st_mode) ? FileKind::fifo : FileKind::other;
    }

    bool may_write(const std::string& path) override {
        return ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0;
    }

    bool same_file(const std::string& a, const std::string& b) override {
        struct stat first;
        struct stat second;
        return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 &&
               first.st_dev == second.st_dev && first.st_ino == second.st_ino;
    }

    bool is_standard_output(const std::string& path) override {
        struct stat file;
        struct stat output;
        return ::stat(path.c_str(), &file) == 0 && ::fstat(STDOUT_FILENO, &output) == 0 &&
               file.st_dev == output.st_dev && file.st_ino == output.st_ino;
    }

    bool is_standard_input(const std::string& path) override {
        struct stat file;
        struct stat input;
        return ::stat(path.c_str(), &file) == 0 && ::fstat(STDIN_FILENO, &input) == 0 &&
               file.st_dev == input.st_dev && file.st_ino == input.st_ino;
    }

    FileSize size(const std::string& path) override {
        FileSize result;
        const Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        struct stat info;
        if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0 || S_ISDIR(info.st_mode)) {
            result.error = fd.get() < 0 ? errno : EISDIR;
            return result;
        }
        const off_t end = ::lseek(fd.get(), 0, SEEK_END);
        if (end < 0) {
            result.status = ReadStatus::read_error;
            result.error = errno;
            return result;
        }
        result.status = ReadStatus::ok;
        result.length = static_cast<std::uint64_t>(end);
        return result;
    }

    std::unique_ptr<InputFile> open_input(const std::string& path) override {
        class Input final : public InputFile {
        public:
            explicit Input(int fd) : fd_(fd) {}
            bool read(std::span<std::uint8_t> out) override {
                return fill_exactly(out, [this](std::span<std::uint8_t> piece) {
                    return read_piece(fd_.get(), piece);
                });
            }

        private:
            Fd fd_;
        };
        Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        struct stat info;
        if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0 || S_ISDIR(info.st_mode)) {
            return nullptr;
        }
        return std::make_unique<Input>(fd.release());
    }

    FileRead read(const std::string& path, std::size_t limit, bool reserve_limit) override {
        FileRead result;
        const Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        if (fd.get() < 0) {
            result.error = errno;
            return result;
        }
        struct stat info;
        if (::fstat(fd.get(), &info) != 0) {
            result.error = errno;
            return result;
        }
        if (S_ISDIR(info.st_mode)) {
            result.error = EISDIR;
            return result;
        }
        std::optional<std::uint64_t> size;
        if (S_ISREG(info.st_mode) && info.st_size >= 0) {
            size = static_cast<std::uint64_t>(info.st_size);
        }
        return read_up_to(size, limit, reserve_limit, [&fd](std::span<std::uint8_t> piece) {
            return read_piece(fd.get(), piece);
        });
    }

    std::unique_ptr<OutputFile> replace(const std::string& path) override {
        return std::make_unique<PosixReplacement>(path);
    }

    std::unique_ptr<OutputFile> stream_into(const std::string& path) override {
        return std::make_unique<PosixStream>(path);
    }

    LockResult lock(const std::string& path, const std::function<void()>& waiting) override {
        return lock_target(path, waiting);
    }
};

} // namespace

FileSystem& os_file_system() {
    static PosixFileSystem system;
    return system;
}

} // namespace reel

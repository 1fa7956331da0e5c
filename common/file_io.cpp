#include "common/file_io.hpp"

#include "common/memory.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <dirent.h>
#include <fcntl.h>
#include <new>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace reel {

namespace {

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    int get() const { return fd_; }
    // Close reports deferred write errors (NFS, quota), so its result matters for writers.
    bool close() {
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

private:
    int fd_;
};

std::string directory_of(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Follows a chain of symbolic links to the file they finally name, which may not exist yet.
std::string resolve_links(std::string path) {
    for (int hops = 0; hops < 40; ++hops) {
        struct stat info;
        if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
            return path;
        }
        char target[PATH_MAX];
        const ssize_t length = ::readlink(path.c_str(), target, sizeof target - 1);
        if (length < 0) {
            return path;
        }
        const std::string link(target, static_cast<std::size_t>(length));
        path = (link.front() == '/') ? link : directory_of(path) + "/" + link;
    }
    return path;
}

bool write_all(int fd, std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t written = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        done += static_cast<std::size_t>(written);
    }
    return true;
}

mode_t default_mode() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

} // namespace

namespace {

// Reads at most `limit` bytes straight into the buffer. With `reserve_limit`, room for `limit`
// bytes is taken up front so that a caller can grow the bytes to that capacity in place.
FilePrefix read_up_to(const std::string& path, std::size_t limit, bool reserve_limit) {
    FilePrefix result;
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        result.error = errno;
        return result;
    }
    struct stat info;
    if (::fstat(fd.get(), &info) == 0 && S_ISDIR(info.st_mode)) {
        result.error = EISDIR;
        return result;
    }
    result.status = ReadStatus::read_error;
    // A regular file's size says how much to expect; anything else grows the buffer as it goes.
    std::size_t expected = 65536;
    if (S_ISREG(info.st_mode) && info.st_size >= 0) {
        expected = static_cast<std::size_t>(info.st_size) + 1; // + 1 notices a file that grew
    }
    std::size_t done = 0;
    try {
        if (reserve_limit) {
            result.bytes.reserve(limit);
        }
        result.bytes.resize(std::min(limit, expected));
        for (;;) {
            if (done == result.bytes.size()) {
                if (done == limit) {
                    break;
                }
                result.bytes.resize(std::min(limit, std::max(done * 2, std::size_t{65536})));
            }
            const ssize_t got =
                ::read(fd.get(), result.bytes.data() + done, result.bytes.size() - done);
            if (got < 0) {
                if (errno == EINTR) {
                    continue;
                }
                result.error = errno;
                result.bytes.clear();
                return result;
            }
            if (got == 0) {
                break;
            }
            done += static_cast<std::size_t>(got);
        }
    } catch (const std::bad_alloc&) {
        result.error = ENOMEM;
        result.bytes.clear();
        return result;
    }
    result.bytes.resize(done);
    result.status = ReadStatus::ok;
    return result;
}

} // namespace

FileBytes read_file(const std::string& path) {
    FilePrefix read = read_up_to(path, SIZE_MAX, false);
    return {read.status, std::move(read.bytes)};
}

FilePrefix read_file_prefix(const std::string& path, std::size_t limit) {
    return read_up_to(path, limit, true);
}

namespace {

// The marker keeps the stale-temporary sweep away from the user's own dot files: a backup named
// ".disk.mbd.backup" has the shape of a bare mkstemp name and must never be taken for one.
std::string temporary_prefix(const std::string& base) {
    return "." + base + ".reeltmp-";
}

// A writer holds a lock on its temporary file until the file is renamed or removed, so one that
// can be locked was left by a writer that died part way (killed, or the machine went down).
void remove_stale_temporaries(const std::string& directory, const std::string& base) {
    const std::string prefix = temporary_prefix(base);
    DIR* dir = ::opendir(directory.c_str());
    if (dir == nullptr) {
        return;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0) {
            continue;
        }
        const std::string path = directory + "/" + name;
        Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat info;
        if (fd.get() >= 0 && ::fstat(fd.get(), &info) == 0 && S_ISREG(info.st_mode) &&
            ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) {
            ::unlink(path.c_str());
        }
    }
    ::closedir(dir);
}

std::string base_name(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

bool FileReplacement::copy_from(int source) {
    std::vector<std::uint8_t> buffer(65536);
    std::uint64_t copied = 0;
    for (;;) {
        const ssize_t got = ::read(source, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            initial_length_ = copied;
            return got == 0;
        }
        if (!write_all(fd_, std::span(buffer.data(), static_cast<std::size_t>(got)))) {
            return false;
        }
        copied += static_cast<std::uint64_t>(got);
    }
}

FileReplacement FileReplacement::begin(const std::string& path, bool keep_contents) {
    FileReplacement r;
    r.target_ = resolve_links(path);
    mode_t mode = default_mode();
    struct stat existing;
    if (::stat(r.target_.c_str(), &existing) == 0) {
        if (S_ISDIR(existing.st_mode)) {
            r.status_ = {ReplaceStatus::cannot_create, EISDIR};
            return r;
        }
        mode = existing.st_mode & 07777;
    }
    // Read before the temporary file exists, so that a target that cannot be read leaves
    // nothing behind.
    Fd source(keep_contents ? ::open(r.target_.c_str(), O_RDONLY | O_CLOEXEC) : -1);
    if (keep_contents && source.get() < 0 && errno != ENOENT) {
        r.status_ = {ReplaceStatus::cannot_create, errno};
        return r;
    }

    std::string temp =
        directory_of(r.target_) + "/" + temporary_prefix(base_name(r.target_)) + "XXXXXX";
    r.fd_ = ::mkostemp(temp.data(), O_CLOEXEC | O_APPEND);
    if (r.fd_ < 0) {
        r.status_ = {ReplaceStatus::cannot_create, errno};
        return r;
    }
    r.temp_ = std::move(temp);
    // Held through the rename, so that no other writer takes this file for a stale one.
    ::flock(r.fd_, LOCK_EX);
    if (::fchmod(r.fd_, mode) != 0 || (source.get() >= 0 && !r.copy_from(source.get()))) {
        r.status_ = {ReplaceStatus::write_failed, errno};
        r.abandon();
    }
    return r;
}

FileReplacement::FileReplacement(FileReplacement&& other) noexcept
    : status_(other.status_), fd_(std::exchange(other.fd_, -1)),
      initial_length_(other.initial_length_), target_(std::move(other.target_)),
      temp_(std::exchange(other.temp_, {})) {}

FileReplacement::~FileReplacement() {
    abandon();
}

void FileReplacement::abandon() {
    if (fd_ >= 0) {
        ::close(std::exchange(fd_, -1));
    }
    if (!temp_.empty()) {
        ::unlink(std::exchange(temp_, {}).c_str());
    }
}

ReplaceResult FileReplacement::commit() {
    if (status_.status != ReplaceStatus::ok) {
        return status_;
    }
    int error = ::fsync(fd_) == 0 ? 0 : errno;
    const Fd lock(::dup(fd_));
    if (::close(std::exchange(fd_, -1)) != 0 && error == 0) {
        error = errno; // deferred write errors (NFS, quota) show up here
    }
    if (error == 0 && ::rename(temp_.c_str(), target_.c_str()) != 0) {
        error = errno;
    }
    if (error != 0) {
        status_ = {ReplaceStatus::write_failed, error};
        abandon();
        return status_;
    }
    temp_.clear();
    // The rename itself must survive a crash too; a directory that refuses fsync is no error.
    const std::string directory = directory_of(target_);
    Fd dir(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0) {
        ::fsync(dir.get());
    }
    remove_stale_temporaries(directory, base_name(target_));
    return {};
}

ReplaceResult replace_file(const std::string& path, std::span<const std::uint8_t> bytes) {
    FileReplacement replacement = FileReplacement::begin(path);
    if (replacement.status().status != ReplaceStatus::ok) {
        return replacement.status();
    }
    if (!write_all(replacement.fd(), bytes)) {
        return {ReplaceStatus::write_failed, errno};
    }
    return replacement.commit();
}

} // namespace reel

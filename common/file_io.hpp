#pragma once

#include "common/memory.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace reel {

enum class ReadStatus { ok, cannot_open, read_error };

struct FileBytes {
    ReadStatus status = ReadStatus::cannot_open;
    ByteBuffer bytes;
};

// Reads a whole file. A read that fails part way is reported, never returned as a short file.
FileBytes read_file(const std::string& path);

// Reads at most `limit` bytes from the start of a file, for formats of a fixed capacity: a huge
// or endless file (a device) is never slurped whole. `error` holds the errno of a failure, so
// that a missing file can be told from one that exists but cannot be read. Room for `limit`
// bytes is reserved up front, so the bytes can grow to the format's capacity in place.
struct FilePrefix {
    ReadStatus status = ReadStatus::cannot_open;
    int error = 0;
    ByteBuffer bytes;
};
FilePrefix read_file_prefix(const std::string& path, std::size_t limit);

enum class ReplaceStatus {
    ok,
    cannot_create, // the temporary file beside the target could not be made
    write_failed,  // writing, flushing or renaming failed; the target is untouched
};

struct ReplaceResult {
    ReplaceStatus status = ReplaceStatus::ok;
    int error = 0; // errno of the step that failed
};

// Replaces `path` with `bytes` so that the target is, at every moment, either exactly its old
// contents or exactly the new ones: the bytes go to a temporary file in the target's directory,
// are flushed to the disk and the file is renamed over the target. A symbolic link is followed
// and the file it names is replaced; an existing target keeps its permission bits. On failure
// the temporary file is removed. A temporary file `.NAME.reeltmp-XXXXXX` of the same target
// that a writer killed part way left behind is removed once a later replacement succeeds;
// writers still at work keep theirs (they hold a lock on it).
ReplaceResult replace_file(const std::string& path, std::span<const std::uint8_t> bytes);

// The same replacement for a writer that produces its bytes as it goes: they are written to
// `fd()` (opened for appending), and only commit() puts them in the target's place. Dropped
// without a commit, the replacement removes its temporary file and the target stays as it was.
class FileReplacement {
public:
    // Makes the temporary file; with `keep_contents`, it starts as a copy of the target's
    // present bytes (none when the target does not exist yet).
    static FileReplacement begin(const std::string& path, bool keep_contents = false);

    FileReplacement(FileReplacement&& other) noexcept;
    FileReplacement& operator=(FileReplacement&&) = delete;
    FileReplacement(const FileReplacement&) = delete;
    FileReplacement& operator=(const FileReplacement&) = delete;
    ~FileReplacement();

    // What begin() met: not ok means there is nothing to write to.
    const ReplaceResult& status() const { return status_; }
    int fd() const { return fd_; }
    // How many bytes the temporary file held after begin().
    std::uint64_t initial_length() const { return initial_length_; }
    // Flushes the bytes to the disk and renames the file over the target.
    ReplaceResult commit();

private:
    FileReplacement() = default;
    // Copies what is left of `source` to the file; false on a read or write error.
    bool copy_from(int source);
    void abandon();

    ReplaceResult status_;
    int fd_ = -1;
    std::uint64_t initial_length_ = 0;
    std::string target_;
    std::string temp_;
};

} // namespace reel

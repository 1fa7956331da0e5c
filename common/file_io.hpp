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
// the temporary file is removed. A temporary file `.NAME.XXXXXX` of the same target that a
// writer killed part way left behind is removed once a later replacement succeeds; writers
// still at work keep theirs (they hold a lock on it).
ReplaceResult replace_file(const std::string& path, std::span<const std::uint8_t> bytes);

} // namespace reel

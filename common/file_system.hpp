#pragma once
// Every file a program reads or writes goes through this one narrow interface. The operating
// system's implementations (common/posix/, common/windows/) are the only code that calls the
// system; the in-memory one lets tests and fuzz targets run whole programs fast, with faults
// injected at any step. Errors are errno values (<cerrno>), which every platform's C++ library
// defines; memory that cannot be had is no error value but std::bad_alloc, as everywhere else.

#include "common/memory.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace reel {

// The path that names standard input or standard output, as a file argument.
inline constexpr std::string_view kStandardStream = "-";

// What a path names, symbolic links followed. Block devices and sockets are `other`.
enum class FileKind { missing, regular, directory, character_device, fifo, other };

enum class ReadStatus { ok, cannot_open, read_error };

// Each failure carries the errno value that the programs act on and, where the system described
// it in its own words (Windows' messages), those words for the user: `reason`, else empty.
struct FileSize {
    ReadStatus status = ReadStatus::cannot_open; // read_error: the file has no end to seek to
    int error = 0;
    std::string reason;
    std::uint64_t length = 0;
};

struct FileRead {
    ReadStatus status = ReadStatus::cannot_open;
    int error = 0; // why it failed: tells a missing file from one that cannot be read
    std::string reason;
    ByteBuffer bytes;
};

enum class ReplaceStatus {
    ok,
    cannot_create, // the target cannot be written at all; it is untouched
    write_failed,  // writing, flushing or renaming failed; the target is untouched
};

struct ReplaceResult {
    ReplaceResult() = default;
    ReplaceResult(ReplaceStatus status_, int error_, std::string reason_ = {})
        : status(status_), error(error_), reason(std::move(reason_)) {}

    ReplaceStatus status = ReplaceStatus::ok;
    int error = 0;
    std::string reason;
};

// What the user is told of a failure: the system's own words where it gave them, else the C
// library's text for `error`.
std::string failure_reason(int error, const std::string& reason);

// The reason a replacement gives when the new file that is renamed over the target cannot be
// made beside it: there the directory refused, not the target, which may well be writable.
// "cannot create a file in 'DIRECTORY': REASON".
std::string temporary_file_refused(std::string_view directory, std::string_view reason);

// A file being written. A replacement puts its bytes in the target's place only on commit();
// dropped without one, it leaves the target exactly as it was and nothing beside it. A stream
// into a device or FIFO has written each piece as it came.
class OutputFile {
public:
    virtual ~OutputFile() = default;
    // What opening met: anything but ok means nothing can be written.
    virtual ReplaceResult status() const = 0;
    // Appends the pieces in order; false once this or an earlier write failed.
    virtual bool write(std::span<const std::span<const std::uint8_t>> pieces) = 0;
    bool write(std::span<const std::uint8_t> bytes) { return write(std::span(&bytes, 1)); }
    virtual ReplaceResult commit() = 0;
};

// One read of the operating system's: how many bytes it gave (0 at the file's end), or the
// errno value it failed with.
struct ReadPiece {
    std::size_t got = 0;
    int error = 0;
};
using PieceReader = std::function<ReadPiece(std::span<std::uint8_t>)>;

// The reading both operating systems share. read_up_to reads pieces until the file ends or
// `limit` bytes are in: what FileSystem::read returns once the file is open. The buffer is taken
// for the file's size where the system tells one (a regular file), and grows as it goes
// otherwise. fill_exactly fills `out`; false when the file ends first or a read fails.
FileRead read_up_to(std::optional<std::uint64_t> file_size, std::size_t limit, bool reserve_limit,
                    const PieceReader& read_piece);
bool fill_exactly(std::span<std::uint8_t> out, const PieceReader& read_piece);

// A file read front to back in pieces, so that a file as large as a disk is never held whole
// beside the image it goes into.
class InputFile {
public:
    virtual ~InputFile() = default;
    // Fills `out` with the file's next bytes; false when the file ends first or a read fails.
    virtual bool read(std::span<std::uint8_t> out) = 0;
};

// A hold that keeps every other run that asks for the same file waiting until it is dropped.
class FileLock {
public:
    virtual ~FileLock() = default;
};

struct LockResult {
    // Null where nothing can be held (a file system without locks, a target that is no regular
    // file, one the user cannot open): the run goes on, and what it then meets says the rest.
    std::unique_ptr<FileLock> lock;
    // Why the path leads nowhere a file could be (ELOOP: a loop or too long a chain of symbolic
    // links): nothing may be written there.
    int error = 0;
};

class FileSystem {
public:
    virtual ~FileSystem() = default;

    virtual FileKind kind(const std::string& path) = 0;
    // Whether the effective user may write an existing file (root keeps root's rights).
    virtual bool may_write(const std::string& path) = 0;
    // Whether both paths name one existing file.
    virtual bool same_file(const std::string& a, const std::string& b) = 0;
    // Whether `path` names the very file the process's standard output is (/dev/stdout, or the
    // file it was redirected to).
    virtual bool is_standard_output(const std::string& path) = 0;
    // Whether `path` names the very file the process's standard input is (a redirection from it).
    virtual bool is_standard_input(const std::string& path) = 0;

    // A file's length as seeking to its end gives it (a pipe has none; a device may say 0).
    virtual FileSize size(const std::string& path) = 0;

    // Reads at most `limit` bytes from the start of a file, so that a huge or endless file is
    // never slurped whole. A read that fails part way is reported, never returned short. With
    // `reserve_limit`, room for `limit` bytes is taken up front, so the bytes can grow to a
    // format's capacity in place.
    virtual FileRead read(const std::string& path, std::size_t limit,
                          bool reserve_limit = false) = 0;
    // Opens a file for reading in pieces; null when it cannot be opened (a directory included).
    virtual std::unique_ptr<InputFile> open_input(const std::string& path) = 0;

    // Replaces a regular file (or makes a new one) so that the target is at every moment either
    // exactly its old contents or exactly the new ones. A symbolic link is followed and the file
    // it names is replaced; an existing target keeps its permission bits, and its owner and
    // group where the process may set them.
    virtual std::unique_ptr<OutputFile> replace(const std::string& path) = 0;

    // Writes straight into an existing character device or FIFO, which a rename would destroy.
    virtual std::unique_ptr<OutputFile> stream_into(const std::string& path) = 0;

    // The exclusive hold a program keeps on an image or tape from before it reads it until it
    // has replaced it, so that runs at the same moment take turns, each working on the result
    // of the one before. A missing target is held as well, so that two runs creating it do not
    // both start from nothing. Readers need no hold: a replacement is whole either way.
    // `waiting` is called once when the hold has not come within a few seconds.
    virtual LockResult lock(const std::string& path, const std::function<void()>& waiting) = 0;
};

// The operating system's files.
FileSystem& os_file_system();

// Why a program must not write `path`, or 0 when it may: a directory (EISDIR), a block device,
// socket or - unless `devices_allowed` - a character device or FIFO (ENOTSUP), an existing file
// the effective user may not write (EACCES). A writer refuses such a target before it does any
// work, so that it stays untouched.
int refuse_target(FileSystem& fs, const std::string& path, bool devices_allowed);

// Whether writing `output` would write over `input`, a file the same run reads: one file under
// two names (a hard or symbolic link), or "-" for standard input (or standard output) that is
// redirected from (or onto) that file. Such a run is refused before anything is read or written,
// whatever the user allowed to be replaced: the output would be made of the very bytes it
// destroys.
bool writes_over_input(FileSystem& fs, const std::string& input, const std::string& output);

// Why refuse_target refused, for the user.
std::string refusal_reason(int error);

// The output of a program that only writes it: devices and FIFOs are written straight into,
// anything else is replaced. The target must have passed refuse_target with devices allowed.
std::unique_ptr<OutputFile> open_output(FileSystem& fs, const std::string& path);

// Takes the hold a program keeps on `path` for a read-change-write (FileSystem::lock), and when
// it has to wait for it says so on `err`: "PROGRAM: waiting for another run to finish with
// 'PATH'".
LockResult hold_for_change(FileSystem& fs, const std::string& path, std::ostream& err,
                           std::string_view program);

// Replaces `path` with `bytes` in one step.
ReplaceResult replace_file(FileSystem& fs, const std::string& path,
                           std::span<const std::uint8_t> bytes);

} // namespace reel

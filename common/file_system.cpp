// The file-system calls shared by every system: whole-file reads, replacement targets, locks.

#include "common/file_system.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ostream>

namespace reel {

int refuse_target(FileSystem& fs, const std::string& path, bool devices_allowed) {
    switch (fs.kind(path)) {
    case FileKind::missing:
        return 0;
    case FileKind::regular:
        break;
    case FileKind::directory:
        return EISDIR;
    case FileKind::character_device:
    case FileKind::fifo:
        if (!devices_allowed) {
            return ENOTSUP;
        }
        break;
    case FileKind::other:
        return ENOTSUP;
    }
    return fs.may_write(path) ? 0 : EACCES;
}

bool writes_over_input(FileSystem& fs, const std::string& input, const std::string& output) {
    const bool input_is_stream = input == kStandardStream;
    const bool output_is_stream = output == kStandardStream;
    if (input_is_stream && output_is_stream) {
        return false; // a pipe, or two files that only the shell knows of
    }
    if (input_is_stream) {
        return fs.is_standard_input(output);
    }
    if (output_is_stream) {
        return fs.is_standard_output(input);
    }
    return fs.same_file(input, output);
}

std::string failure_reason(int error, const std::string& reason) {
    return !reason.empty() ? reason : std::strerror(error);
}

std::string temporary_file_refused(std::string_view directory, std::string_view reason) {
    return "cannot create a file in '" + std::string(directory) + "': " + std::string(reason);
}

std::string refusal_reason(int error) {
    // The system's words for ENOTSUP speak of an operation, where the user named a file.
    return error == ENOTSUP ? "not a regular file" : failure_reason(error, {});
}

std::unique_ptr<OutputFile> open_output(FileSystem& fs, const std::string& path) {
    const FileKind kind = fs.kind(path);
    if (kind == FileKind::character_device || kind == FileKind::fifo) {
        return fs.stream_into(path);
    }
    return fs.replace(path);
}

LockResult hold_for_change(FileSystem& fs, const std::string& path, std::ostream& err,
                           std::string_view program) {
    return fs.lock(path, [&] {
        err << program << ": waiting for another run to finish with '" << path << "'\n";
        err.flush();
    });
}

ReplaceResult replace_file(FileSystem& fs, const std::string& path,
                           std::span<const std::uint8_t> bytes) {
    const std::unique_ptr<OutputFile> file = fs.replace(path);
    if (file->status().status != ReplaceStatus::ok) {
        return file->status();
    }
    if (!file->write(bytes)) {
        return file->status();
    }
    return file->commit();
}

FileRead read_up_to(std::optional<std::uint64_t> file_size, std::size_t limit, bool reserve_limit,
                    const PieceReader& read_piece) {
    constexpr std::size_t kStep = 65536;
    FileRead result;
    if (reserve_limit) {
        result.bytes.reserve(limit);
    }
    // The bytes are read over, never cleared first. One byte past the size notices a file that
    // grew.
    result.bytes.resize_for_overwrite(
        file_size ? static_cast<std::size_t>(std::min<std::uint64_t>(*file_size + 1, limit))
                  : std::min(limit, kStep));
    std::size_t done = 0;
    for (;;) {
        if (done == result.bytes.size()) {
            if (done == limit) {
                break;
            }
            result.bytes.resize_for_overwrite(std::min(limit, std::max(done * 2, kStep)));
        }
        const ReadPiece piece =
            read_piece(std::span(result.bytes.data() + done, result.bytes.size() - done));
        if (piece.error != 0) {
            result.status = ReadStatus::read_error;
            result.error = piece.error;
            result.bytes.clear();
            return result;
        }
        if (piece.got == 0) {
            break;
        }
        done += piece.got;
    }
    result.bytes.resize(done);
    result.status = ReadStatus::ok;
    return result;
}

bool fill_exactly(std::span<std::uint8_t> out, const PieceReader& read_piece) {
    std::size_t done = 0;
    while (done < out.size()) {
        const ReadPiece piece = read_piece(out.subspan(done));
        if (piece.error != 0 || piece.got == 0) {
            return false;
        }
        done += piece.got;
    }
    return true;
}

} // namespace reel

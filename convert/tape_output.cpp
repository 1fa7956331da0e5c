// The tape an extractor appends to: checked, opened, written and committed whole.

#include "convert/tape_output.hpp"

#include "common/exit_codes.hpp"
#include "common/text.hpp"
#include "convert/mb02_disk.hpp"
#include "convert/tape_to_disk.hpp"
#include "tape/tape.hpp"

#include <cerrno>
#include <ostream>
#include <utility>
#include <vector>

namespace reel::convert {

namespace {

// Why an existing tape cannot be appended to, or an empty text.
std::string not_a_tape(const ByteBuffer& bytes) {
    // A whole image of either kind can happen to walk as a whole tape; it is no tape all the
    // same.
    if (const auto kind = disk_image_kind(bytes)) {
        return "is " + std::string(*kind) + ", not a tape";
    }
    if (tape::is_tzx(bytes)) {
        const std::optional<tape::TzxBlock> damaged = tape::tzx_damage(bytes);
        return damaged ? "is not a whole TZX tape: " + tape::tzx_damage_text(*damaged) : "";
    }
    const std::size_t end = tape::whole_blocks_end(bytes);
    return end != bytes.size()
               ? strprintf("is not a whole TAP tape: it stops being one at offset %zu", end)
               : "";
}

// The extractors' failure for a tape that cannot be made or written.
Failure tape_not_written(const std::string& tape_path, const std::string& reason) {
    return file_failure(kExitCannotWrite,
                        strprintf("Can't create TAP file '%s'!\n", tape_path.c_str()), tape_path,
                        reason);
}

} // namespace

Failure disk_error(const Console& console, const std::string& line) {
    return {kExitStopped, (console.quiet ? line : std::string()) + "Disk error!!!\n", {}};
}

std::optional<Failure> finish_tape(TapeOutput& tape, Extraction walked,
                                   const std::string& tape_path) {
    // After a failed write the tape is dropped, and stays as it was.
    const ReplaceResult result = walked.written ? tape.file->commit() : tape.file->status();
    if (result.status == ReplaceStatus::ok) {
        return std::move(walked.stop);
    }
    Failure failed = tape_not_written(tape_path, failure_reason(result.error, result.reason));
    if (const auto& stop = walked.stop) {
        failed.message.insert(0, stop->message);
        failed.details.insert(failed.details.begin(), stop->details.begin(), stop->details.end());
    }
    return failed;
}

std::optional<Failure> refuse_number_as_tape(FileSystem& fs, const std::string& tape_path) {
    if (tape_path.empty() || !parse_directory_number(tape_path) ||
        fs.kind(tape_path) != FileKind::missing) {
        return std::nullopt;
    }
    return Failure{kExitUsage,
                   "",
                   {"'" + tape_path +
                    "' is a number and no file: probably a forgotten argument, not a tape; to "
                    "write a tape called " +
                    tape_path + ", give it as './" + tape_path + "'"}};
}

std::optional<Failure> open_tape_for_append(FileSystem& fs, const std::string& tape_path,
                                            const Console& console, std::ostream& standard_output,
                                            TapeOutput& tape) {
    const auto cannot_create = [&](const std::string& reason) {
        return tape_not_written(tape_path, reason);
    };
    const auto refuse = [&](const std::string& why) {
        return Failure{kExitNotImage, "", {"'" + tape_path + "' " + why}};
    };
    if (tape_path == kStandardStream ||
        (fs.kind(tape_path) != FileKind::regular && fs.is_standard_output(tape_path))) {
        tape.format = tape::output_format({}, tape_path);
        tape.file = output_into(standard_output);
        return tape.format == tape::Format::tzx && !tape.file->write(tape::tzx_file_header())
                   ? std::optional(cannot_create(failure_reason(EIO, {})))
                   : std::nullopt;
    }
    if (const int refused = refuse_target(fs, tape_path, true)) {
        return cannot_create(refusal_reason(refused));
    }
    // A device or FIFO takes each run's blocks as they come; only a tape file is rebuilt.
    if (const FileKind kind = fs.kind(tape_path);
        kind == FileKind::regular || kind == FileKind::missing) {
        LockResult held = hold_for_change(fs, tape_path, console.err, console.program);
        if (held.error != 0) {
            return cannot_create(failure_reason(held.error, {}));
        }
        tape.lock = std::move(held.lock);
    }
    ByteBuffer old_tape;
    if (fs.kind(tape_path) == FileKind::regular) {
        FileRead read = fs.read(tape_path, tape::kMaxTapeFile);
        if (read.status != ReadStatus::ok) {
            return cannot_create(failure_reason(read.error, read.reason));
        }
        if (read.bytes.size() == tape::kMaxTapeFile) {
            return refuse(std::string("is ") + tape::kMaxTapeFileText);
        }
        if (const std::string why = not_a_tape(read.bytes); !why.empty()) {
            return refuse(why);
        }
        old_tape = std::move(read.bytes);
    }
    tape.format = tape::output_format(old_tape, tape_path);
    tape.file = open_output(fs, tape_path);
    const bool written = tape.file->status().status == ReplaceStatus::ok &&
                         (old_tape.empty() && tape.format == tape::Format::tzx
                              ? tape.file->write(tape::tzx_file_header())
                              : tape.file->write(old_tape));
    if (!written) {
        const ReplaceResult status = tape.file->status();
        return cannot_create(failure_reason(status.error, status.reason));
    }
    return std::nullopt;
}

bool write_tape_file(TapeOutput& tape, const tape::FileFrame& frame,
                     std::span<const std::span<const std::uint8_t>> pieces) {
    const auto prefix = tape::tzx_standard_block_prefix();
    const bool tzx = tape.format == tape::Format::tzx;
    std::vector<std::span<const std::uint8_t>> parts;
    parts.reserve(pieces.size() + 5);
    if (frame.header_length > 0) {
        if (tzx) {
            parts.push_back(prefix);
        }
        parts.push_back(frame.header_block());
    }
    if (frame.has_body) {
        if (tzx) {
            parts.push_back(prefix);
        }
        parts.push_back(frame.body_head());
        parts.insert(parts.end(), pieces.begin(), pieces.end());
        parts.push_back(std::span(&frame.checksum, 1));
    }
    return tape.file->write(parts);
}

} // namespace reel::convert

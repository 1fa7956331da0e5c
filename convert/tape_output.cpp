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

// How much of the tape is gathered before it is written.
constexpr std::size_t kWritePiece = std::size_t{1} << 20;

// Why an existing tape cannot be appended to, or an empty text.
std::string not_a_tape(const ByteBuffer& bytes) {
    // A whole image of either kind can happen to walk as a whole tape; it is no tape all the
    // same.
    if (const auto kind = disk_image_kind(bytes)) {
        return "is " + std::string(*kind) + ", not a tape";
    }
    const formats::Format& format = formats::tape_format_of(bytes);
    const std::optional<std::string> cut = format.codec->cut(bytes);
    return cut ? "is not a whole " + std::string(format.title) + " tape: " + *cut : "";
}

// Writes what is pending; false when this or an earlier write failed.
bool write_pending(TapeOutput& tape) {
    const bool written = tape.pending.empty() || tape.file->write(tape.pending);
    tape.pending.clear();
    return written;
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

std::optional<Failure> broken_file(const Console& console, BrokenFiles& broken,
                                   const std::string& image, const std::string& line,
                                   std::string_view file, std::string_view why) {
    if (!broken.keep_going) {
        return disk_error(console, line);
    }
    console.err << console.program << ": warning: " << image << ": " << file << " skipped: " << why
                << "\n";
    ++broken.files;
    return std::nullopt;
}

bool pass_over_damage(const Console& console, BrokenFiles& broken, const std::string& image,
                      std::string_view text) {
    if (broken.keep_going) {
        console.err << console.program << ": warning: " << image << ": " << text << "\n";
        broken.damage_passed = true;
    }
    return broken.keep_going;
}

std::optional<Failure> passed_over(const BrokenFiles& broken, const std::string& image) {
    if (broken.files == 0 && !broken.damage_passed) {
        return std::nullopt;
    }
    Failure failure{kExitStopped, "", {}};
    if (broken.files > 0) {
        failure.details.push_back(strprintf("%s: %zu broken file%s skipped", image.c_str(),
                                            broken.files, broken.files == 1 ? "" : "s"));
    }
    return failure;
}

std::optional<Failure> finish_tape(TapeOutput& tape, Extraction walked,
                                   const std::string& tape_path) {
    // After a failed write the tape is dropped, and stays as it was.
    walked.written = walked.written && write_pending(tape);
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
        tape.format = &formats::output_tape_format({}, tape_path);
        tape.file = output_into(standard_output);
        tape.format->codec->start(tape.pending);
        return write_pending(tape) ? std::nullopt
                                   : std::optional(cannot_create(failure_reason(EIO, {})));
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
        tape.piece = kWritePiece;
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
    tape.format = &formats::output_tape_format(old_tape, tape_path);
    tape.file = open_output(fs, tape_path);
    if (old_tape.empty()) {
        tape.format->codec->start(old_tape);
    }
    const bool written =
        tape.file->status().status == ReplaceStatus::ok && tape.file->write(old_tape);
    if (!written) {
        const ReplaceResult status = tape.file->status();
        return cannot_create(failure_reason(status.error, status.reason));
    }
    return std::nullopt;
}

bool write_tape_file(TapeOutput& tape, const tape::FileFrame& frame,
                     std::span<const std::span<const std::uint8_t>> pieces) {
    if (tape.pending.capacity() == 0 && tape.piece > 0) {
        // Room for a whole piece and the largest file that can come on top of it, so that the
        // buffer is had once: its first touch costs more than the copying.
        tape.pending.reserve(tape.piece + 2 * (3 + 2 + 0xFFFF));
    }
    const formats::TapeCodec& codec = *tape.format->codec;
    if (frame.header_length > 0) {
        const std::span<const std::uint8_t> header = frame.header_block();
        codec.append_block(tape.pending, std::span(&header, 1));
    }
    if (frame.has_body) {
        // The payload goes from the image's sectors straight into the piece.
        std::vector<std::span<const std::uint8_t>>& block = tape.block;
        block.assign(1, frame.body_head());
        block.insert(block.end(), pieces.begin(), pieces.end());
        block.push_back(std::span(&frame.checksum, 1));
        codec.append_block(tape.pending, block);
    }
    return tape.pending.size() < tape.piece || write_pending(tape);
}

bool write_tape_blocks(TapeOutput& tape, std::span<const std::uint8_t> tap) {
    tape.format->codec->append(tape.pending, tap);
    return tape.pending.size() < tape.piece || write_pending(tape);
}

} // namespace reel::convert

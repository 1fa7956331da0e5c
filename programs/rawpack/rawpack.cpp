// rawpack: a raw binary stored as a code file in a directory of a new or existing MB-02 image.
#include "programs/rawpack/rawpack.hpp"

#include "common/exit_codes.hpp"
#include "common/file_system.hpp"
#include "common/memory.hpp"
#include "common/names.hpp"
#include "common/version.hpp"
#include "convert/tape_to_disk.hpp"
#include "mb02/check.hpp"
#include "mb02/rules.hpp"
#include "programs/rawpack/image.hpp"
#include "programs/rawpack/options.hpp"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace reel {

using namespace mb02;

namespace {

// The exit code and the message that go with one way of failing.
struct FailureKind {
    int code;
    const char* message;
};

constexpr FailureKind kOutputOpenFailed{kRawpackExitFailed, "Output file open failed!\n"};
constexpr FailureKind kOutputSeekFailed{kRawpackExitFailed, "Disk reading error!\n"};
constexpr FailureKind kNoMemory{kRawpackExitFailed, "Can't allocate memory for disk image.\n"};
constexpr FailureKind kOutputReadFailed{kRawpackExitRefused, "Can't read output file!\n"};
constexpr FailureKind kBadGeometry{kRawpackExitRefused, "Invalid disk geometry!\n"};
constexpr FailureKind kDamaged{kRawpackExitFailed, "Output image is damaged!\n"};
constexpr FailureKind kNotAnImage{kRawpackExitFailed, "Output file is not an MB-02 image!\n"};
constexpr FailureKind kInputOpenFailed{kRawpackExitFailed, "Input file open failed!\n"};
constexpr FailureKind kInputReadFailed{kRawpackExitFailed, "Input file reading error!\n"};
constexpr FailureKind kNoFreeSpace{kRawpackExitFailed, "No free space at output image!\n"};
constexpr FailureKind kNoDirectoryRoom{kRawpackExitFailed, "No space for new directory!\n"};
constexpr FailureKind kNoEntryRoom{kRawpackExitFailed, "No more space for directory entry!\n"};
constexpr FailureKind kWriteFailed{kRawpackExitFailed, "Can't write output file!\n"};

// A failure, and for one that the system reported, the file and the system's reason, which
// follow the message; for an image refused as damaged that is a file of another kind, that kind.
struct Fault {
    Fault(FailureKind failure_, std::string path_ = {}, std::string reason_ = {})
        : failure(failure_), path(std::move(path_)), reason(std::move(reason_)) {}

    FailureKind failure;
    std::string path;
    std::string reason; // empty: the program's own finding, no system error
    std::optional<std::string_view> found_kind;
    std::vector<std::string> findings; // what the checker found wrong with a damaged image
};

Fault system_fault(const FailureKind& failure, const std::string& path, int error,
                   const std::string& reason) {
    return {failure, path, failure_reason(error, reason)};
}

// Builds a new image, or loads the existing one, from the output file; a cut image is warned
// about on `err`.
std::optional<Fault> open_image(FileSystem& fs, const RawpackOptions& options, std::ostream& err,
                                std::string_view program, RawpackDisk& disk) {
    const std::string& path = options.output_path;
    FileSize length;
    length.status = ReadStatus::ok;
    if (fs.kind(options.output_path) != FileKind::missing) {
        length = fs.size(options.output_path);
    }
    if (length.status != ReadStatus::ok) {
        return system_fault(length.status == ReadStatus::cannot_open ? kOutputOpenFailed
                                                                     : kOutputSeekFailed,
                            path, length.error, length.reason);
    }
    if (length.length == 0) {
        const auto sectors =
            geometry_sectors(options.tracks, options.sectors_per_track, options.surfaces);
        if (!sectors) {
            return Fault{kBadGeometry};
        }
        disk = new_rawpack_image(static_cast<std::uint16_t>(options.tracks),
                                 static_cast<std::uint16_t>(options.sectors_per_track),
                                 static_cast<std::uint16_t>(options.surfaces), *sectors);
        return std::nullopt;
    }
    if (length.length > SIZE_MAX) {
        // More bytes than memory can be asked for: no buffer can hold the image.
        throw std::bad_alloc();
    }
    FileRead existing = fs.read(options.output_path, static_cast<std::size_t>(length.length));
    if (existing.status != ReadStatus::ok) {
        return system_fault(existing.status == ReadStatus::cannot_open ? kOutputOpenFailed
                                                                       : kOutputReadFailed,
                            path, existing.error, existing.reason);
    }
    if (existing.bytes.size() != length.length) {
        return Fault{kOutputReadFailed}; // it changed size under our hands
    }
    // The image keeps its length, so its geometry alone says what it lacks.
    warn_if_image_cut(err, program, options.output_path, existing.bytes.size(),
                      whole_image_size(existing.bytes, true));
    const auto found = convert::other_kind(existing.bytes, convert::kMb02Kind);
    // Damage the run would build on or hide is refused before anything is built on it; the
    // run seals the FAT even when it stores nothing. (An image made in this run has none.)
    WriteScope scope;
    if (options.input_path) {
        scope.directory = static_cast<std::size_t>(options.directory);
    }
    Fault damaged{kDamaged, path};
    std::vector<Problem> damage;
    std::vector<Problem> all_damage; // what is said when the image is refused for its layout
    // A file that is no MB-02 image at all has no findings worth a line each.
    if (!found && is_mb02_image(existing.bytes)) {
        // What keeps this run away is some of all the damage: a sound image is checked once.
        all_damage = damage_for_writing(existing.bytes, existing.bytes.size(), {{}, true});
        if (!all_damage.empty()) {
            damage = damage_for_writing(existing.bytes, existing.bytes.size(), scope);
        }
    }
    auto loaded = load_rawpack_image(Mb02Image{std::move(existing.bytes)});
    if (!loaded || !damage.empty()) {
        if (found) {
            // A file of another kind is no damaged image: the line after the message says what
            // it is.
            Fault refused{kNotAnImage, path};
            refused.found_kind = found;
            return refused;
        }
        for (const Problem& problem : loaded ? damage : all_damage) {
            damaged.findings.push_back(describe(problem));
        }
        return damaged;
    }
    disk = std::move(*loaded);
    return std::nullopt;
}

std::optional<FailureKind> store_status_failure(StoreStatus status) {
    switch (status) {
    case StoreStatus::ok:
        return std::nullopt;
    case StoreStatus::damaged:
        return kDamaged;
    case StoreStatus::no_directory_room:
        return kNoDirectoryRoom;
    case StoreStatus::no_entry_room:
        return kNoEntryRoom;
    case StoreStatus::no_data_room:
        return kNoFreeSpace;
    case StoreStatus::read_failed:
        return kInputReadFailed;
    }
    return kDamaged;
}

std::optional<Fault> store_input(FileSystem& fs, const RawpackOptions& options,
                                 std::size_t free_bytes, RawpackDisk& disk) {
    const std::string& path = *options.input_path;
    std::uint64_t length = 0;
    FileSource source;
    std::unique_ptr<InputFile> input;
    FileRead piped;
    const FileKind kind = fs.kind(path);
    if (kind == FileKind::character_device || kind == FileKind::fifo) {
        // A device or pipe has no length to look at (a device may even say 0): read it, but
        // never more than the image has room for, so that /dev/zero ends at once.
        piped = fs.read(path, free_bytes + 1);
        if (piped.status != ReadStatus::ok) {
            return system_fault(piped.status == ReadStatus::cannot_open ? kInputOpenFailed
                                                                        : kInputReadFailed,
                                path, piped.error, piped.reason);
        }
        length = piped.bytes.size();
        source = [&, at = std::size_t{0}](std::span<std::uint8_t> out) mutable {
            std::copy_n(piped.bytes.data() + at, out.size(), out.data());
            at += out.size();
            return true;
        };
    } else {
        const FileSize size = fs.size(path);
        if (size.status != ReadStatus::ok) {
            return system_fault(size.status == ReadStatus::cannot_open ? kInputOpenFailed
                                                                       : kInputReadFailed,
                                path, size.error, size.reason);
        }
        length = size.length;
        if (length > free_bytes) {
            return Fault{kNoFreeSpace};
        }
        // Read straight into the sectors, so that a binary as large as the disk is not held
        // twice.
        input = fs.open_input(path);
        if (!input) {
            return Fault{kInputOpenFailed};
        }
        source = [&](std::span<std::uint8_t> out) { return input->read(out); };
    }
    if (length > free_bytes) {
        return Fault{kNoFreeSpace};
    }
    const StoredFile file{options.file_name ? take_name<kNameSize>(*options.file_name, ' ')
                                            : stored_file_name(options.output_path),
                          static_cast<std::uint16_t>(options.start_address)};
    if (const auto failure =
            store_status_failure(store_file(disk, static_cast<std::size_t>(options.directory), file,
                                            static_cast<std::size_t>(length), source))) {
        return Fault{*failure};
    }
    return std::nullopt;
}

std::optional<Fault> pack(FileSystem& fs, const RawpackOptions& options, std::ostream& err,
                          std::string_view program) {
    const std::string& path = options.output_path;
    // Only a regular file (or none yet) that the user may write can be replaced as a whole.
    if (const int refused = refuse_target(fs, path, false)) {
        return Fault{kOutputOpenFailed, path, refusal_reason(refused)};
    }
    // Held from before an existing image is read until it is replaced: runs at the same moment
    // take turns, each storing its file in the image the one before left.
    const LockResult held = hold_for_change(fs, options.output_path, err, program);
    if (held.error != 0) {
        return system_fault(kOutputOpenFailed, path, held.error, {});
    }
    // Begun as the run starts, so that an output that cannot be had is reported first; dropped
    // when the run fails, it leaves no empty image behind.
    const std::unique_ptr<OutputFile> output = fs.replace(path);
    if (const ReplaceResult opened = output->status(); opened.status != ReplaceStatus::ok) {
        return system_fault(kOutputOpenFailed, path, opened.error, opened.reason);
    }
    RawpackDisk disk;
    if (auto fault = open_image(fs, options, err, program, disk)) {
        return fault;
    }
    const std::size_t free_bytes = free_space_bytes(disk);
    if (options.input_path) {
        if (auto fault = store_input(fs, options, free_bytes, disk)) {
            return fault;
        }
    }
    seal_fat(disk);
    const ReplaceResult written =
        output->write(disk.image.bytes) ? output->commit() : output->status();
    if (written.status != ReplaceStatus::ok) {
        return system_fault(kWriteFailed, path, written.error, written.reason);
    }
    return std::nullopt;
}

} // namespace

int run_rawpack(const std::vector<std::string>& arguments, Streams io, FileSystem& fs) {
    // rawpack prints nothing but help, version and failures, the last already on standard
    // error: quiet, it runs as it always does.
    std::vector<std::string> args = arguments;
    const bool quiet = take_quiet_option(args);
    const ScanResult scan = scan_command_line(args);
    switch (scan.outcome) {
    case ScanOutcome::help:
        io.out << kRawpackVersionText << kRawpackUsageText << std::flush;
        return kExitOk;
    case ScanOutcome::version:
        io.out << kRawpackVersionText << kSuiteVersionLine << std::flush;
        return kExitOk;
    case ScanOutcome::error:
        io.err << scan.message;
        if (!scan.message_points_to_help) {
            report_usage_error(io.err, invocation_name(args, "rawpack"), "");
        }
        io.err.flush();
        return kExitUsage;
    case ScanOutcome::run:
        break;
    }
    const std::string program = invocation_name(args, "rawpack");
    const Console console{io.err, io.err, io.err, program, quiet};
    if (const auto& input = scan.options.input_path) {
        if (auto refused = refuse_writing_over_input(fs, scan.options.output_path,
                                                     "the output image", *input, true)) {
            return report_failure(console, refused);
        }
    }
    return run_reporting_out_of_memory({io.err, kNoMemory.message, kNoMemory.code}, [&] {
        const auto fault = pack(fs, scan.options, io.err, program);
        if (!fault) {
            if (scan.options.input_path && !scan.options.file_name) {
                convert::warn_of_name_from_path(console, "file", scan.options.output_path);
            }
            return kExitOk;
        }
        Failure failure{fault->failure.code, fault->failure.message, {}};
        if (!fault->reason.empty()) {
            failure = file_failure(failure.code, failure.message, fault->path, fault->reason);
        }
        for (const std::string& finding : fault->findings) {
            failure.details.push_back(fault->path + ": " + finding);
        }
        return report_failure(
            console, convert::refused_as_other_kind(std::move(failure), fault->path,
                                                    fault->found_kind, convert::kMb02Kind));
    });
}

} // namespace reel

// reelinfo's run: each file read, its format told, listed and checked; the exit code.

#include "programs/reelinfo/reelinfo.hpp"

#include "common/bytes.hpp"
#include "common/exit_codes.hpp"
#include "common/text.hpp"
#include "common/version.hpp"
#include "d80/rules.hpp"
#include "formats/registry.hpp"
#include "mb02/layout.hpp"
#include "mb02/rules.hpp"
#include "mb02/volume.hpp"
#include "programs/reelinfo/output.hpp"
#include "programs/reelinfo/render.hpp"
#include "programs/reelinfo/report.hpp"
#include "tape/tzx.hpp"

#include <algorithm>
#include <cstring>
#include <optional>
#include <ostream>

namespace reel {

namespace info {

namespace {

// No tape or image comes near this; a bigger file (or an endless device) is not read whole.
constexpr std::size_t kReadLimit = std::size_t{256} << 20;

// A file that no signature names but whose length is exactly what the geometry of one format's
// system sector gives: an image whose signature is damaged, most likely. Says which, or empty.
std::string nearly_an_image(std::span<const std::uint8_t> b) {
    if (b.size() >= mb02::kSectorSize) {
        const auto sectors = mb02::image_sectors_for(
            read_le16(b.data() + 4), read_le16(b.data() + 6), read_le16(b.data() + 8), b.size());
        if (sectors && b.size() == std::size_t{*sectors} * mb02::kSectorSize) {
            return strprintf("it looks like an MB-02 image whose signature is damaged: byte 0 is "
                             "0x%02X (0x%02X expected), byte 3 is %u (%u expected)",
                             b[0], mb02::kBootJump, b[3], mb02::kFormatMb02);
        }
    }
    if (b.size() >= d80::kSignatureOffset + 4) {
        const std::size_t size = d80::geometry_of(b).image_size();
        if (size >= d80::kSystemAreaSize && size == b.size()) {
            return "it looks like a D80 image without its \"SDOS\" signature at byte 204";
        }
    }
    return {};
}

} // namespace

int exit_code_of(const FileReport& report) {
    if (report.error) {
        return kExitCannotOpen;
    }
    // A damaged file, or one of no known format.
    return report.problems.empty() ? kExitOk : kExitNotImage;
}

FileReport inspect(const std::string& path, ByteBuffer&& bytes) {
    const std::uint64_t size = bytes.size();
    const formats::Format* found = formats::format_of(bytes);
    FileReport report;
    switch (found == nullptr ? formats::FormatId::tap : found->id) {
    case formats::FormatId::tzx:
        report = inspect_tzx(bytes);
        break;
    case formats::FormatId::mb02:
        report = inspect_mb02(std::move(bytes));
        break;
    case formats::FormatId::d80:
        report = inspect_d80(std::move(bytes));
        break;
    case formats::FormatId::tap:
        // Anything without a signature is read as a TAP tape, unless it has an image's size.
        if (const std::string near = nearly_an_image(bytes); !near.empty()) {
            report = unknown_format_report("neither a disk image nor a tape: " + near);
        } else {
            report = inspect_tap(bytes);
        }
        break;
    }
    report.path = path;
    report.size = size;
    return report;
}

} // namespace info

namespace {

const char* const kUsage = "Usage: %s [--json] FILE...\n";

info::FileReport cannot_read(const std::string& path, std::string why) {
    info::FileReport report;
    report.path = path;
    report.error = std::move(why);
    return report;
}

info::FileReport read_and_inspect(FileSystem& fs, std::istream& in, const std::string& path) {
    FileRead file = read_input(fs, in, path, info::kReadLimit);
    if (file.status != ReadStatus::ok) {
        return cannot_read(path, failure_reason(file.error, file.reason));
    }
    if (file.bytes.size() == info::kReadLimit) {
        return cannot_read(path, "larger than any tape or image (256 MiB or more)");
    }
    return info::inspect(path, std::move(file.bytes));
}

// A file too large for the memory left is one that cannot be read; the files after it are
// still listed.
info::FileReport read_and_inspect_within_memory(FileSystem& fs, std::istream& in,
                                                const std::string& path) {
    info::FileReport report;
    if (!ran_within_memory([&] { report = read_and_inspect(fs, in, path); })) {
        report = cannot_read(path, "not enough memory");
    }
    return report;
}

} // namespace

int run_reelinfo(const std::vector<std::string>& args, Streams io, FileSystem& fs) {
    const std::string program = invocation_name(args, "reelinfo");
    bool json = false;
    bool options_done = false;
    std::vector<std::string> paths;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (options_done || arg.size() < 2 || arg[0] != '-') {
            paths.push_back(arg);
        } else if (arg == "--") {
            options_done = true;
        } else if (arg == "--json") {
            json = true;
        } else if (arg == "-h" || arg == "--help") {
            io.out << strprintf(kUsage, program.c_str())
                   << "Lists and verifies TAP and TZX tapes, MB-02 and D80 disk images.\n"
                      "A FILE of - is standard input.\n"
                      "  --json         one JSON document for scripts instead of the table\n"
                      "  -h, --help     show this help and exit\n"
                      "  -V, --version  show the version and exit\n"
                      "Exit status: 0 every file sound, 3 a file damaged or of no known format,\n"
                      "2 a file that cannot be read, 1 a wrong command line.\n";
            return kExitOk;
        } else if (arg == "-V" || arg == "--version") {
            io.out << "reelinfo 1.0\n" << kSuiteVersionLine;
            return kExitOk;
        } else {
            io.err << program << ": unknown option '" << arg << "'\n"
                   << strprintf(kUsage, program.c_str());
            report_usage_error(io.err, program, "");
            return kExitUsage;
        }
    }
    if (paths.empty()) {
        io.err << strprintf(kUsage, program.c_str());
        report_usage_error(io.err, program, "");
        return kExitUsage;
    }

    int code = kExitOk;
    std::optional<info::JsonFiles> files;
    if (json) {
        files.emplace(io.out);
    }
    for (const std::string& path : paths) {
        info::FileReport report = read_and_inspect_within_memory(fs, io.in, path);
        std::string text;
        // A listing too large to be shown in the memory left is reported as one too large to
        // be read.
        if (json && !ran_within_memory([&] { text = info::json_text(report); })) {
            report = cannot_read(path, "not enough memory");
            text = info::json_text(report);
        }
        code = std::max(code, info::exit_code_of(report));
        if (report.error) {
            io.err << program << ": " << info::path_text(path) << ": " << *report.error << '\n';
        }
        if (json) {
            files->add(text);
        } else if (!report.error) {
            if (&path != &paths.front()) {
                io.out << '\n';
            }
            info::print_table(report, io.out);
        }
    }
    if (json) {
        files->end();
    }
    return code;
}

} // namespace reel

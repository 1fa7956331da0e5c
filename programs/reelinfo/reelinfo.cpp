#include "programs/reelinfo/reelinfo.hpp"

#include "common/exit_codes.hpp"
#include "common/text.hpp"
#include "mb02/volume.hpp"
#include "programs/reelinfo/output.hpp"
#include "programs/reelinfo/report.hpp"
#include "tape/tzx.hpp"

#include <algorithm>
#include <cstring>
#include <ostream>

namespace reel {

namespace info {

namespace {

// No tape or image comes near this; a bigger file (or an endless device) is not read whole.
constexpr std::size_t kReadLimit = std::size_t{256} << 20;

bool looks_like_d80(std::span<const std::uint8_t> b) {
    constexpr std::size_t kSignature = 204;
    return b.size() >= kSignature + 4 &&
           std::equal(b.begin() + kSignature, b.begin() + kSignature + 4, "SDOS");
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
    FileReport report = tape::is_tzx(bytes)                  ? inspect_tzx(bytes)
                        : mb02::readers_image_sectors(bytes) ? inspect_mb02(std::move(bytes))
                        : looks_like_d80(bytes)              ? inspect_d80(std::move(bytes))
                                                             : inspect_tap(bytes);
    report.path = path;
    report.size = size;
    return report;
}

} // namespace info

namespace {

const char* const kUsage = "Usage: %s [--json] FILE...\n";

info::FileReport read_and_inspect(FileSystem& fs, const std::string& path) {
    FileRead file = fs.read(path, info::kReadLimit);
    if (file.status != ReadStatus::ok) {
        info::FileReport report;
        report.path = path;
        report.error = std::strerror(file.error);
        return report;
    }
    if (file.bytes.size() == info::kReadLimit) {
        info::FileReport report;
        report.path = path;
        report.error = "larger than any tape or image (256 MiB or more)";
        return report;
    }
    return info::inspect(path, std::move(file.bytes));
}

// A file too large for the memory left is one that cannot be read; the files after it are
// still listed.
info::FileReport read_and_inspect_within_memory(FileSystem& fs, const std::string& path) {
    info::FileReport report;
    if (!ran_within_memory([&] { report = read_and_inspect(fs, path); })) {
        report = info::FileReport();
        report.path = path;
        report.error = "not enough memory";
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
                      "  --json      one JSON document for scripts instead of the table\n"
                      "  -h, --help  show this help and exit\n"
                      "  --version   show the version and exit\n"
                      "Exit status: 0 every file sound, 3 a file damaged or of no known format,\n"
                      "2 a file that cannot be read, 1 a wrong command line.\n";
            return kExitOk;
        } else if (arg == "--version") {
            io.out << "reelinfo 1.0\n";
            return kExitOk;
        } else {
            io.err << program << ": unknown option '" << arg << "'\n"
                   << strprintf(kUsage, program.c_str());
            return kExitUsage;
        }
    }
    if (paths.empty()) {
        io.err << strprintf(kUsage, program.c_str());
        return kExitUsage;
    }

    int code = kExitOk;
    std::vector<info::FileReport> reports;
    for (const std::string& path : paths) {
        info::FileReport report = read_and_inspect_within_memory(fs, path);
        code = std::max(code, info::exit_code_of(report));
        if (report.error) {
            io.err << program << ": " << path << ": " << *report.error << '\n';
        }
        if (json) {
            reports.push_back(std::move(report));
        } else if (!report.error) {
            if (&path != &paths.front()) {
                io.out << '\n';
            }
            info::print_table(report, io.out);
        }
    }
    if (json) {
        info::print_json(reports, io.out);
    }
    return code;
}

} // namespace reel

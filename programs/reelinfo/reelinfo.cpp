// reelinfo's run: each file read, its format told by the registry, described by its row, and
// shown as a table or as JSON; the exit code.

#include "programs/reelinfo/reelinfo.hpp"

#include "common/exit_codes.hpp"
#include "common/failure.hpp"
#include "common/options.hpp"
#include "common/text.hpp"
#include "common/version.hpp"
#include "formats/json_writer.hpp"
#include "formats/registry.hpp"
#include "formats/report.hpp"
#include "programs/reelinfo/conversions.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <ostream>

namespace reel {

namespace {

// No tape or image comes near this; a bigger file (or an endless device) is not read whole.
constexpr std::size_t kReadLimit = std::size_t{256} << 20;

const char* const kUsage = "Usage: %s [--json] FILE...\n";

constexpr OptionSpec kJsonOption{0, "json", false};
constexpr std::array kOptions{kJsonOption, kHelpOption, kVersionOption};

// What reelinfo found in one file.
struct FileReport {
    std::string path; // as given, possibly not UTF-8
    std::uint64_t size = 0;
    const formats::Format* format = nullptr; // none: of no known format, or unread
    formats::Description description;
    // Why the file could not be read; the run reports it as a failure.
    std::optional<std::string> unreadable;
};

// A file's format as the registry tells it, listed and checked by its row.
void describe(FileReport& report, ByteBuffer bytes) {
    report.size = bytes.size();
    const formats::Format* row = formats::recognise(bytes, report.path);
    // Anything without a signature is read as the tape that needs none, unless it has the size
    // of an image whose signature is damaged.
    if (row == nullptr || row->recognise(bytes, report.path) < formats::kSignatureScore) {
        if (std::string near = formats::resembled_image(bytes); !near.empty()) {
            report.description =
                formats::unknown_format("neither a disk image nor a tape: " + near);
            return;
        }
        row = &formats::unsigned_format();
    }
    report.description = row->describe(std::move(bytes), {info::conversion_findings});
    if (report.description.known) {
        report.format = row;
    }
}

void read_and_describe(FileSystem& fs, std::istream& in, FileReport& report) {
    FileRead file = read_input(fs, in, report.path, kReadLimit);
    if (file.status != ReadStatus::ok) {
        report.unreadable = failure_reason(file.error, file.reason);
    } else if (file.bytes.size() == kReadLimit) {
        report.unreadable = "larger than any tape or image (256 MiB or more)";
    } else {
        describe(report, std::move(file.bytes));
    }
}

// A file too large for the memory left is one that cannot be read; the files after it are
// still listed. Only reading and describing are guarded: a listing once built takes no more
// than a row's worth of memory to show either way.
FileReport read_within_memory(FileSystem& fs, std::istream& in, const std::string& path) {
    FileReport report;
    report.path = path;
    if (!ran_within_memory([&] { read_and_describe(fs, in, report); })) {
        report = FileReport();
        report.path = path;
        report.unreadable = "not enough memory";
    }
    return report;
}

std::string format_text(const FileReport& report) {
    if (report.format == nullptr) {
        return "unknown format";
    }
    return std::string(report.format->title) + (report.format->image ? " image" : " tape");
}

void print_findings(const std::vector<formats::Finding>& findings, const char* what,
                    std::ostream& out) {
    for (const formats::Finding& f : findings) {
        out << what << ' ' << f.kind << ": " << f.message << '\n';
    }
}

// One file's section of the table; no line is wider than 100 columns unless a name holds bytes
// that need escapes.
void print_table(const FileReport& report, std::ostream& out) {
    const formats::Description& d = report.description;
    std::string summary = formats::path_text(report.path) + ": " + format_text(report);
    if (d.listing) {
        summary += d.listing->after_title();
    }
    summary += strprintf(", %llu bytes", static_cast<unsigned long long>(report.size));
    if (d.listing) {
        summary += d.listing->after_size();
    }
    summary += d.problems.empty()
                   ? ", no problems"
                   : ", " + formats::count_text(d.problems.size(), "problem", "problems");
    if (!d.notes.empty()) {
        summary += ", " + formats::count_text(d.notes.size(), "note", "notes");
    }
    out << summary << '\n';
    if (d.listing) {
        d.listing->print(out);
    }
    print_findings(d.problems, "problem", out);
    print_findings(d.notes, "note", out);
}

void write_findings(const std::vector<formats::Finding>& findings, formats::JsonWriter& json) {
    json.begin_array();
    for (const formats::Finding& f : findings) {
        json.begin_object().member("kind", f.kind).key("where").begin_object();
        for (const auto& [name, value] : f.where) {
            json.member(name, value);
        }
        json.end_object().member("message", f.message).end_object();
    }
    json.end_array();
}

// One file's object of the document, keys in the order a reader expects them (path and format
// first).
void write_json(const FileReport& report, formats::JsonWriter& json) {
    const std::string path = formats::valid_utf8(report.path);
    json.begin_object().member("path", path);
    if (path != report.path) {
        json.key("path_bytes")
            .bytes(std::span(reinterpret_cast<const std::uint8_t*>(report.path.data()),
                             report.path.size()));
    }
    json.member("format",
                report.format == nullptr ? std::string_view("unknown") : report.format->name);
    json.member("size", report.size);
    if (report.unreadable) {
        json.member("error", *report.unreadable);
    }
    json.key("problems");
    write_findings(report.description.problems, json);
    json.key("notes");
    write_findings(report.description.notes, json);
    if (report.description.listing) {
        report.description.listing->write_json(json);
    }
    json.end_object();
}

int exit_code_of(const FileReport& report) {
    // A damaged file, or one of no known format.
    return report.description.problems.empty() ? kExitOk : kExitNotImage;
}

} // namespace

int run_reelinfo(const std::vector<std::string>& args, Streams io, FileSystem& fs) {
    const std::string program = invocation_name(args, "reelinfo");
    const ParsedArguments parsed = parse_arguments(args, kOptions, {.whole_arguments = true});
    // Options count in the order given, up to the first wrong one.
    for (const GivenOption& option : parsed.options) {
        if (option.spec == &kOptions[1]) {
            io.out << strprintf(kUsage, program.c_str())
                   << "Lists and verifies TAP, TZX and PZX tapes, MB-02 and D80 disk images.\n"
                      "A FILE of - is standard input.\n"
                      "  --json         one JSON document for scripts instead of the table\n"
                      "  -h, --help     show this help and exit\n"
                      "  -V, --version  show the version and exit\n"
                      "Exit status: 0 every file sound, 3 a file damaged or of no known format,\n"
                      "2 a file that cannot be read, 1 a wrong command line.\n";
            return kExitOk;
        }
        if (option.spec == &kOptions[2]) {
            io.out << "reelinfo 1.0\n" << kSuiteVersionLine;
            return kExitOk;
        }
    }
    if (!parsed.error.empty() || parsed.operands.empty()) {
        if (!parsed.error.empty()) {
            io.err << program << ": " << parsed.error << '\n';
        }
        io.err << strprintf(kUsage, program.c_str());
        report_usage_error(io.err, program, "");
        return kExitUsage;
    }
    const bool json = given(parsed, kOptions[0]);

    const Console console = make_console(io, program, false, false);
    int code = kExitOk;
    std::optional<formats::JsonWriter> writer;
    if (json) {
        writer.emplace(io.out);
        writer->begin_object().key("files").begin_array();
    }
    bool first = true;
    for (const std::string& path : parsed.operands) {
        const FileReport report = read_within_memory(fs, io.in, path);
        if (report.unreadable) {
            // What the table would have shown stays unshown; the frame says why.
            code = std::max(code, report_failure(console, file_failure(kExitCannotOpen, "",
                                                                       formats::path_text(path),
                                                                       *report.unreadable)));
        } else {
            code = std::max(code, exit_code_of(report));
        }
        if (json) {
            write_json(report, *writer);
        } else if (!report.unreadable) {
            if (!first) {
                io.out << '\n';
            }
            print_table(report, io.out);
        }
        first = false;
    }
    if (json) {
        writer->end_array().end_object();
        writer->flush();
        io.out << '\n';
    }
    return code;
}

} // namespace reel

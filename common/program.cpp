#include "common/program.hpp"

#include "common/exit_codes.hpp"
#include "common/text.hpp"
#include "common/version.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <istream>
#include <new>
#include <ostream>

namespace reel {

std::string invocation_name(const std::vector<std::string>& args, const std::string& fallback) {
    if (args.empty() || args[0].empty()) {
        return fallback;
    }
#ifdef _WIN32
    const auto slash = args[0].find_last_of("/\\");
    std::string name = slash == std::string::npos ? args[0] : args[0].substr(slash + 1);
    constexpr std::string_view kSuffix = ".exe";
    if (name.size() > kSuffix.size() &&
        std::equal(kSuffix.begin(), kSuffix.end(), name.end() - kSuffix.size(), [](char a, char b) {
            return a == std::tolower(static_cast<unsigned char>(b));
        })) {
        name.resize(name.size() - kSuffix.size());
    }
    return name;
#else
    const auto slash = args[0].rfind('/');
    return slash == std::string::npos ? args[0] : args[0].substr(slash + 1);
#endif
}

void warn_if_image_cut(std::ostream& err, std::string_view program, std::string_view path,
                       std::uint64_t held, std::uint64_t whole) {
    if (held >= whole) {
        return;
    }
    err << program << ": warning: " << path
        << strprintf(": image cut short: %llu of its %llu bytes missing\n",
                     static_cast<unsigned long long>(whole - held),
                     static_cast<unsigned long long>(whole));
}

bool answer_help_or_version(const std::vector<std::string>& args, std::ostream& out,
                            std::string_view help, std::string_view version) {
    if (args.size() != 2) {
        return false;
    }
    if (args[1] == "-h" || args[1] == "--help") {
        out << help;
    } else if (args[1] == "--version") {
        out << version << kSuiteVersionLine;
    } else {
        return false;
    }
    out.flush();
    return true;
}

bool ran_within_memory(const std::function<void()>& run) {
    try {
        run();
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

int run_reporting_out_of_memory(const OutOfMemory& out_of_memory, const std::function<int()>& run) {
    int code = out_of_memory.code;
    if (!ran_within_memory([&] { code = run(); })) {
        out_of_memory.stream << out_of_memory.message;
        out_of_memory.stream.flush();
    }
    return code;
}

bool take_quiet_option(std::vector<std::string>& args) {
    bool quiet = false;
    for (std::size_t i = 1; i < args.size();) {
        if (args[i] == "-q" || args[i] == "--quiet") {
            quiet = true;
            args.erase(args.begin() + static_cast<std::ptrdiff_t>(i));
        } else {
            ++i;
        }
    }
    return quiet;
}

namespace {

// Where the texts of a quiet run go: nowhere. Without a buffer every write only sets badbit.
std::ostream& nowhere() {
    static std::ostream stream(nullptr);
    return stream;
}

class StreamOutput final : public OutputFile {
public:
    explicit StreamOutput(std::ostream& stream) : stream_(stream) {}
    ReplaceResult status() const override { return {}; }
    bool write(std::span<const std::span<const std::uint8_t>> pieces) override {
        for (const auto piece : pieces) {
            stream_.write(reinterpret_cast<const char*>(piece.data()),
                          static_cast<std::streamsize>(piece.size()));
        }
        return stream_.good();
    }
    ReplaceResult commit() override {
        stream_.flush();
        return stream_.good() ? ReplaceResult{} : ReplaceResult{ReplaceStatus::write_failed, EIO};
    }

private:
    std::ostream& stream_;
};

} // namespace

Console make_console(Streams io, std::string_view program, bool quiet, bool tape_on_output) {
    std::ostream& text = tape_on_output ? io.err : io.out;
    const bool terminal = tape_on_output ? io.err_is_terminal : io.out_is_terminal;
    return {quiet ? nowhere() : text,
            quiet ? io.err : text,
            io.err,
            std::string(program),
            quiet,
            terminal};
}

std::string name_for_console(std::span<const std::uint8_t> name, bool escape) {
    std::string text;
    text.reserve(name.size());
    for (const std::uint8_t byte : name) {
        if (!escape || (byte >= 0x20 && byte < 0x7F && byte != '\\') || byte >= 0xA0) {
            text += static_cast<char>(byte);
        } else if (byte == '\\') {
            text += "\\\\";
        } else {
            text += strprintf("\\x%02X", byte);
        }
    }
    return text;
}

FileRead read_input(FileSystem& fs, std::istream& in, const std::string& path, std::size_t limit) {
    if (path != kStandardStream) {
        return fs.read(path, limit);
    }
    return read_up_to(std::nullopt, limit, false, [&in](std::span<std::uint8_t> piece) {
        in.read(reinterpret_cast<char*>(piece.data()), static_cast<std::streamsize>(piece.size()));
        const auto got = static_cast<std::size_t>(in.gcount());
        return ReadPiece{got, in.bad() ? EIO : 0};
    });
}

std::unique_ptr<OutputFile> output_into(std::ostream& stream) {
    return std::make_unique<StreamOutput>(stream);
}

bool tape_goes_to_output(FileSystem& fs, const std::string& tape_path) {
    return tape_path == kStandardStream || fs.is_standard_output(tape_path);
}

int run_two_paths_with_pause(
    const TwoPathProgram& program, std::vector<std::string> args, Streams io, FileSystem& fs,
    const std::function<int(const std::string&, const std::string&, const Console&)>& run) {
    const std::string version(program.version);
    if (answer_help_or_version(args, io.out, version + "\n" + program.usage, version)) {
        return kExitOk;
    }
    const bool quiet = take_quiet_option(args);
    const bool pause = args.size() == 4;
    const bool sound = (args.size() == 3 || pause) && (!pause || args[3] == "P" || args[3] == "p");
    const Console console = make_console(
        io, invocation_name(args, std::string(program.name)), quiet,
        sound && program.second_path_is_tape_output && tape_goes_to_output(fs, args[2]));
    console.progress << version << "\n";
    if (!sound) {
        console.messages << program.usage;
        console.messages.flush();
        return kExitUsage;
    }
    return run_reporting_out_of_memory({console.messages, program.no_memory, kExitCannotOpen}, [&] {
        return finish_with_pause(io, console, pause, run(args[1], args[2], console));
    });
}

int finish_with_pause(Streams io, const Console& console, bool pause, int code) {
    console.progress << "\n";
    if (pause) {
        // Quiet, the prompt still says what the program waits for.
        std::ostream& prompt = console.quiet ? console.messages : console.progress;
        prompt << "Press ENTER to continue . . .\n";
        prompt.flush();
        io.in.get();
    }
    console.progress.flush();
    console.messages.flush();
    return code;
}

} // namespace reel

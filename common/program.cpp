// The frame every program runs in: options, streams, messages, exit codes.

#include "common/program.hpp"

#include "common/exit_codes.hpp"
#include "common/options.hpp"
#include "common/process.hpp"
#include "common/text.hpp"
#include "common/version.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <istream>
#include <new>
#include <streambuf>

namespace reel {

namespace {

// Standard output through a buffer of its own, which keeps the reason the first failed write
// gave: a stream's state says only that one failed. After a failure the rest is dropped.
class StandardOutputBuffer final : public std::streambuf {
public:
    StandardOutputBuffer() { setp(buffer_.data(), buffer_.data() + buffer_.size()); }
    StandardOutputBuffer(const StandardOutputBuffer&) = delete;
    StandardOutputBuffer& operator=(const StandardOutputBuffer&) = delete;

    int error() const { return error_; }
    bool wrote() const { return wrote_; }

protected:
    int_type overflow(int_type c) override {
        if (!drain()) {
            return traits_type::eof();
        }
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(c);
            pbump(1);
        }
        return traits_type::not_eof(c);
    }

    std::streamsize xsputn(const char* data, std::streamsize size) override {
        // A listing's large pieces go out without a copy.
        if (static_cast<std::size_t>(size) < buffer_.size()) {
            return std::streambuf::xsputn(data, size);
        }
        return drain() && send(data, static_cast<std::size_t>(size)) ? size : 0;
    }

    int sync() override { return drain() ? 0 : -1; }

private:
    bool drain() {
        const auto held = static_cast<std::size_t>(pptr() - pbase());
        setp(buffer_.data(), buffer_.data() + buffer_.size());
        return held == 0 ? error_ == 0 : send(buffer_.data(), held);
    }

    bool send(const char* data, std::size_t size) {
        wrote_ = wrote_ || size > 0;
        while (error_ == 0 && size > 0) {
            const process::Written written = process::write_standard_output(data, size);
            error_ = written.error;
            data += written.taken;
            size -= written.taken;
        }
        return error_ == 0;
    }

    std::array<char, 65536> buffer_;
    int error_ = 0;
    bool wrote_ = false;
};

} // namespace

int run_main(int argc, char** argv, const MainFrame& frame,
             const std::function<int(const std::vector<std::string>&, Streams)>& run) {
    process::take_standard_descriptors();
    // Nothing of the suite prints through C's stdio, so the streams need not wait for it.
    std::ios::sync_with_stdio(false);
    const std::vector<std::string> args = collect_args(argc, argv);
    StandardOutputBuffer buffer;
    std::streambuf* const original = std::cout.rdbuf(&buffer);
    int code = run(args, standard_streams());
    std::cout.flush();
    int error = buffer.error();
    if (error == 0 && buffer.wrote()) {
        error = process::settle_standard_output();
    }
    std::cout.rdbuf(original);
    const bool lost = error != 0;
    if (lost) {
        std::cerr << invocation_name(args, frame.name) << ": write error: " << std::strerror(error)
                  << "\n";
    }
    std::cerr.flush();
    if ((lost || !std::cerr) && code == kExitOk) {
        code = frame.lost_output_code;
    }
    return code;
}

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

int report_failure(const Console& console, const std::optional<Failure>& failure) {
    if (!failure) {
        return console.strict && console.not_kept > 0 ? kExitNotKept : kExitOk;
    }
    console.messages << failure->message;
    // The program's own lines come first wherever the two streams meet.
    console.messages.flush();
    for (const std::string& detail : failure->details) {
        console.err << console.program << ": " << detail << "\n";
    }
    console.err.flush();
    return failure->code;
}

void report_file_error(std::ostream& err, std::string_view program, std::string_view path,
                       std::string_view reason) {
    err << program << ": " << path << ": " << reason << "\n";
    err.flush();
}

bool answer_help_or_version(const std::vector<std::string>& args, std::ostream& out,
                            std::string_view help, std::string_view version) {
    if (args.size() != 2) {
        return false;
    }
    if (args[1] == "-h" || args[1] == "--help") {
        out << help;
    } else if (args[1] == "-V" || args[1] == "--version") {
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

bool given(const ParsedArguments& parsed, const OptionSpec& option) {
    return std::any_of(parsed.options.begin(), parsed.options.end(),
                       [&](const GivenOption& one) { return one.spec->letter == option.letter; });
}

std::optional<int> answer_help_or_version(const ParsedArguments& parsed, std::ostream& out,
                                          const ProgramTexts& texts) {
    for (const GivenOption& option : parsed.options) {
        if (option.spec->letter == kHelpOption.letter) {
            out << texts.banner << "\n" << texts.help;
            out.flush();
            return kExitOk;
        }
        if (option.spec->letter == kVersionOption.letter) {
            out << texts.banner << kSuiteVersionLine;
            out.flush();
            return kExitOk;
        }
    }
    return std::nullopt;
}

std::optional<int> begin_console(const Console& console, const ProgramTexts& texts,
                                 const ParsedArguments& parsed) {
    console.progress << texts.banner << "\n";
    if (!parsed.error.empty()) {
        return wrong_command_line(console, texts.usage, parsed.error);
    }
    return std::nullopt;
}

int wrong_command_line(const Console& console, std::string_view printed, std::string_view why) {
    console.messages << printed;
    console.messages.flush();
    report_usage_error(console.err, console.program, why);
    return kExitUsage;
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
    if (!escape) {
        return std::string(name.begin(), name.end());
    }
    std::string text;
    text.reserve(name.size());
    for (const std::uint8_t byte : name) {
        if ((byte >= 0x20 && byte < 0x7F && byte != '\\') || byte >= 0xA0) {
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

std::optional<Failure> refuse_writing_over_input(FileSystem& fs, const std::string& own,
                                                 std::string_view what, const std::string& other,
                                                 bool other_is_input) {
    if (!(other_is_input ? writes_over_input(fs, other, own) : writes_over_input(fs, own, other))) {
        return std::nullopt;
    }
    const std::string shown = other != kStandardStream ? "'" + other + "'"
                              : other_is_input         ? "standard input"
                                                       : "standard output";
    return Failure{kExitUsage, "", {shown + " is " + std::string(what) + " itself"}};
}

std::unique_ptr<OutputFile> output_into(std::ostream& stream) {
    return std::make_unique<StreamOutput>(stream);
}

bool tape_goes_to_output(FileSystem& fs, const std::string& tape_path) {
    return tape_path == kStandardStream || fs.is_standard_output(tape_path);
}

int run_paused_program(const PausedProgram& program, const std::vector<std::string>& args,
                       Streams io, FileSystem& fs,
                       const std::function<OperandShape(const std::vector<std::string>&)>& shape,
                       const PausedRun& run) {
    const ParsedArguments parsed = parse_arguments(args, program.options);
    if (const auto end = answer_help_or_version(parsed, io.out, program.texts)) {
        return *end;
    }
    const OperandShape operands = shape(parsed.operands);
    const bool sound = parsed.error.empty() && !operands.wrong;
    Console console = make_console(
        io, invocation_name(args, std::string(program.name)), given(parsed, kQuietOption),
        sound && operands.tape_output && tape_goes_to_output(fs, *operands.tape_output));
    console.strict = given(parsed, kStrictOption);
    if (const auto end = begin_console(console, program.texts, parsed)) {
        return *end;
    }
    if (operands.wrong) {
        return wrong_command_line(console, operands.wrong->printed, operands.wrong->why);
    }
    return run_reporting_out_of_memory({console.messages, program.no_memory, kExitCannotOpen}, [&] {
        return finish_with_pause(io, console, operands.pause,
                                 report_failure(console, run(parsed, console)));
    });
}

int run_two_paths_with_pause(const PausedProgram& program, bool second_path_is_tape_output,
                             const std::vector<std::string>& args, Streams io, FileSystem& fs,
                             const PausedRun& run) {
    const auto shape = [&](const std::vector<std::string>& operands) {
        OperandShape result;
        result.pause = operands.size() == 3;
        if ((operands.size() != 2 && !result.pause) ||
            (result.pause && operands[2] != "P" && operands[2] != "p")) {
            result.wrong = WrongOperands{program.texts.usage, ""};
        } else if (second_path_is_tape_output) {
            result.tape_output = operands[1];
        }
        return result;
    };
    return run_paused_program(program, args, io, fs, shape, run);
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

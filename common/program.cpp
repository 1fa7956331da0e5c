#include "common/program.hpp"

#include "common/exit_codes.hpp"
#include "common/text.hpp"
#include "common/version.hpp"

#include <algorithm>
#include <cctype>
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

int run_two_paths_with_pause(const std::vector<std::string>& args, Streams io,
                             std::string_view version, const char* usage, int usage_code,
                             const OutOfMemory& out_of_memory, const std::function<int()>& run) {
    std::ostream& out = io.out;
    if (answer_help_or_version(args, out, std::string(version) + "\n" + usage, version)) {
        return kExitOk;
    }
    out << version << "\n";
    const bool pause = args.size() == 4;
    if ((args.size() != 3 && !pause) || (pause && args[3] != "P" && args[3] != "p")) {
        out << usage;
        out.flush();
        return usage_code;
    }
    return run_reporting_out_of_memory(out_of_memory,
                                       [&] { return finish_with_pause(io, pause, run()); });
}

int finish_with_pause(Streams io, bool pause, int code) {
    std::ostream& out = io.out;
    out << "\n";
    if (pause) {
        out << "Press ENTER to continue . . .\n";
        out.flush();
        io.in.get();
    }
    out.flush();
    return code;
}

} // namespace reel

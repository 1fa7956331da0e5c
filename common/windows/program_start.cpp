// The start of every program on Windows: its arguments and standard streams as on Linux.

#include "common/program.hpp"
#include "common/windows/system.hpp"

#include <cstdio>
#include <fcntl.h>
#include <io.h>
#include <iostream>
#include <windows.h>

#include <shellapi.h>

namespace reel {

std::vector<std::string> collect_args(int argc, char** argv) {
    // The C runtime would add a carriage return before every line feed the programs print, and
    // take one away from what they read.
    for (FILE* stream : {stdin, stdout, stderr}) {
        _setmode(_fileno(stream), _O_BINARY);
    }
    int count = 0;
    wchar_t** const wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (wide == nullptr) {
        return std::vector<std::string>(argv, argv + argc);
    }
    std::vector<std::string> args;
    args.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        args.push_back(windows::utf8(wide[i]));
    }
    ::LocalFree(wide);
    return args;
}

namespace {

// The console only: GetConsoleMode fails on files and pipes, where _isatty would also count NUL.
bool is_console(DWORD which) {
    DWORD mode = 0;
    return ::GetConsoleMode(::GetStdHandle(which), &mode) != 0;
}

} // namespace

Streams standard_streams() {
    return {std::cin, std::cout, std::cerr, is_console(STD_OUTPUT_HANDLE),
            is_console(STD_ERROR_HANDLE)};
}

} // namespace reel

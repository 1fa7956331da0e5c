// A test helper for the Windows programs: holds a file open for a while, sharing it for reading
// only, as an emulator or a viewer that has the file open does.
//
//   hold_open FILE MILLISECONDS      prints "held" once the file is open

#include <cstdio>
#include <cstdlib>
#include <windows.h>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: hold_open FILE MILLISECONDS\n", stderr);
        return 2;
    }
    const HANDLE file =
        ::CreateFileA(argv[1], GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "hold_open: cannot open %s (error %lu)\n", argv[1], ::GetLastError());
        return 1;
    }
    std::fputs("held", stdout);
    std::fflush(stdout);
    ::Sleep(static_cast<DWORD>(std::atoi(argv[2])));
    ::CloseHandle(file);
    return 0;
}

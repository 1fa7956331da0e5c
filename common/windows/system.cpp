// Windows: paths, system error texts and the calls the file system builds on.

#include "common/windows/system.hpp"

#include <cerrno>
#include <windows.h>

namespace reel::windows {

namespace {

// Converts text between UTF-8 and UTF-16 and builds path resolution and error reporting on that. A
// path goes through utf16, is made absolute by GetFullPathNameW and then gets a prefix picked with
// starts_with. An error code becomes an errno value through a switch, or text that FormatMessageW
// supplies and utf8 converts. The functions share no state.
bool starts_with(std::wstring_view text, std::wstring_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

} // namespace

// The first call has no output buffer and only measures; the second fills a string of exactly that
// size. The length is passed explicitly, so no terminator is counted, and empty text returns early
// because the system call rejects a zero length.
std::string utf8(std::wstring_view text) {
    if (text.empty()) {
        return {};
    }
    const int size = static_cast<int>(text.size());
    const int length =
        ::WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
    std::string result(static_cast<std::size_t>(length), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), size, result.data(), length, nullptr, nullptr);
    return result;
}

std::wstring utf16(std::string_view text) {
    if (text.empty()) {
        return {};
    }
    const int size = static_cast<int>(text.size());
    const int length = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
    std::wstring result(static_cast<std::size_t>(length), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, result.data(), length);
    return result;
}

std::wstring system_path(const std::string& path) {
    const std::wstring given = utf16(path);
    if (given.empty() || starts_with(given, L"\\\\?\\") || starts_with(given, L"\\\\.\\")) {
        return given;
    }
    // Resolves "." and "..", which the prefixed form takes literally, and turns slashes into
    // backslashes; reserved names come back as devices (\\.\NUL).
    const DWORD needed = ::GetFullPathNameW(given.c_str(), 0, nullptr, nullptr);
    if (needed == 0) {
        return given;
    }
    std::wstring full(needed, L'\0');
    const DWORD length = ::GetFullPathNameW(given.c_str(), needed, full.data(), nullptr);
    // The measuring call counts the terminator, a successful one does not: C:\a needs 5, then
    // returns 4, and the resize drops the spare character. A result of needed or more means the
    // path grew between the calls.
    if (length == 0 || length >= needed) {
        return given;
    }
    full.resize(length);
    // Tested before the plain double backslash, which these prefixes also start with; otherwise
    // \\.\NUL would be rewritten as a network share.
    if (starts_with(full, L"\\\\.\\") || starts_with(full, L"\\\\?\\")) {
        return full;
    }
    if (starts_with(full, L"\\\\")) {
        // \\server\share becomes \\?\UNC\server\share, with substr(2) dropping the leading pair.
        return L"\\\\?\\UNC\\" + full.substr(2);
    }
    return L"\\\\?\\" + full;
}

int errno_from(unsigned long error) {
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_PATHNAME:
        return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
    case ERROR_UNABLE_TO_REMOVE_REPLACED:
        return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return EEXIST;
    case ERROR_DIRECTORY:
        return ENOTDIR;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        return ENOMEM;
    case ERROR_FILENAME_EXCED_RANGE:
        return ENAMETOOLONG;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
        return EPIPE;
    default:
        return EIO;
    }
}

std::string describe_error(unsigned long error) {
    wchar_t* text = nullptr;
    // With ALLOCATE_BUFFER the system stores a pointer in text, hence the cast, and LocalFree has
    // to release it. IGNORE_INSERTS leaves placeholders such as %1 alone, since no arguments are
    // passed.
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string description = length > 0 ? utf8(std::wstring_view(text, length))
                                         : "system error " + std::to_string(error);
    if (text != nullptr) {
        ::LocalFree(text);
    }
    while (!description.empty() && (description.back() == '\n' || description.back() == '\r' ||
                                    description.back() == ' ')) {
        description.pop_back();
    }
    return description;
}

} // namespace reel::windows

// The operating system's files on Windows: the only code of the suite that calls the system for
// them there. Every file is opened by its UTF-16 name through the Win32 calls themselves, so
// nothing between the programs and the disk translates line ends.

#include "common/file_system.hpp"
#include "common/windows/system.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string_view>
#include <utility>
#include <windows.h>

namespace reel {

namespace {

using windows::system_path;

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// How long a replacement waits for a target that another program holds open (an emulator, a
// virus scanner, a file manager building a preview), before it gives up.
constexpr ULONGLONG kBusyTimeoutMs = 2000;
constexpr DWORD kBusyPauseMs = 50;
// ReadFile and WriteFile take a 32-bit count.
constexpr std::size_t kMaxTransfer = std::size_t{1} << 30;

class Handle {
public:
    explicit Handle(HANDLE handle = INVALID_HANDLE_VALUE) : handle_(handle) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { reset(); }
    HANDLE get() const { return handle_; }
    bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
    void reset(HANDLE handle = INVALID_HANDLE_VALUE) {
        if (valid()) {
            ::CloseHandle(handle_);
        }
        handle_ = handle;
    }
    HANDLE release() { return std::exchange(handle_, INVALID_HANDLE_VALUE); }
    bool close() { return ::CloseHandle(release()) != 0; }

private:
    HANDLE handle_;
};

HANDLE open_existing(const std::wstring& path, DWORD access, DWORD flags = 0) {
    return ::CreateFileW(path.c_str(), access, kShareAll, nullptr, OPEN_EXISTING, flags, nullptr);
}

bool is_pipe_name(const std::wstring& path) {
    constexpr std::wstring_view kPipes = L"\\\\.\\pipe\\";
    return path.size() > kPipes.size() &&
           std::equal(kPipes.begin(), kPipes.end(), path.begin(),
                      [](wchar_t a, wchar_t b) { return a == towlower(b); });
}

bool is_directory(HANDLE handle) {
    BY_HANDLE_FILE_INFORMATION info;
    return ::GetFileInformationByHandle(handle, &info) != 0 &&
           (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// A failure as the programs hear of it: the errno value they act on and the system's own words.
ReplaceResult failure(ReplaceStatus status, DWORD error) {
    return {status, windows::errno_from(error), windows::describe_error(error)};
}

template <class Result> void set_failure(Result& result, DWORD error) {
    result.error = windows::errno_from(error);
    result.reason = windows::describe_error(error);
}

// One ReadFile; a pipe whose writer is gone has ended.
ReadPiece read_piece(HANDLE handle, std::span<std::uint8_t> out) {
    DWORD got = 0;
    const auto chunk = static_cast<DWORD>(std::min(out.size(), kMaxTransfer));
    if (::ReadFile(handle, out.data(), chunk, &got, nullptr)) {
        return {got, 0};
    }
    const DWORD error = ::GetLastError();
    if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) {
        return {};
    }
    return {0, windows::errno_from(error)};
}

// What both kinds of output share: writes that pick up where a short one stopped, and the first
// failure kept.
class WindowsOutput : public OutputFile {
public:
    ReplaceResult status() const override { return status_; }

    bool write(std::span<const std::span<const std::uint8_t>> pieces) override {
        if (status_.status != ReplaceStatus::ok) {
            return false;
        }
        // Neighbouring sectors of a disk image are one run of memory, and one call.
        const std::uint8_t* run = nullptr;
        std::size_t run_size = 0;
        for (const auto piece : pieces) {
            if (run != nullptr && run + run_size == piece.data()) {
                run_size += piece.size();
                continue;
            }
            if (!write_run(run, run_size)) {
                return false;
            }
            run = piece.data();
            run_size = piece.size();
        }
        return write_run(run, run_size);
    }

protected:
    void fail(DWORD error) {
        if (status_.status == ReplaceStatus::ok) {
            status_ = failure(ReplaceStatus::write_failed, error);
        }
    }

    ReplaceResult status_;
    Handle handle_;

private:
    bool write_run(const std::uint8_t* data, std::size_t size) {
        while (size > 0) {
            DWORD written = 0;
            const auto chunk = static_cast<DWORD>(std::min(size, kMaxTransfer));
            if (!::WriteFile(handle_.get(), data, chunk, &written, nullptr)) {
                fail(::GetLastError());
                return false;
            }
            if (written == 0) {
                fail(ERROR_DISK_FULL);
                return false;
            }
            data += written;
            size -= written;
        }
        return true;
    }
};

class WindowsStream final : public WindowsOutput {
public:
    explicit WindowsStream(const std::string& path) {
        handle_.reset(::CreateFileW(system_path(path).c_str(), GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                    nullptr));
        if (!handle_.valid()) {
            status_ = failure(ReplaceStatus::cannot_create, ::GetLastError());
        }
    }

    // No flush: devices and pipes have nothing to flush, and what they took is gone from our
    // hands.
    ReplaceResult commit() override {
        if (status_.status == ReplaceStatus::ok && !handle_.close()) {
            fail(::GetLastError());
        }
        return status_;
    }
};

constexpr std::size_t kTemporaryTail = 6;
// The longest name a directory entry takes, in UTF-16 units.
constexpr std::size_t kNameMax = 255;

// The temporary file beside a target is named after it, so that one left by a writer that died
// part way is found and removed by the next writer of the same target. The target's name is cut
// where the whole would pass the length limit (never between the halves of a surrogate pair),
// so that a target of any length that can be named can be written.
std::wstring temporary_prefix(const std::wstring& base) {
    constexpr std::wstring_view kMarker = L".reeltmp-";
    std::size_t keep = std::min(base.size(), kNameMax - 1 - kMarker.size() - kTemporaryTail);
    if (keep < base.size() && keep > 0 && base[keep - 1] >= 0xD800 && base[keep - 1] < 0xDC00) {
        --keep;
    }
    return L"." + base.substr(0, keep) + std::wstring(kMarker);
}

// A writer holds its temporary file open without sharing until the file is renamed or removed,
// so one that can be deleted was left by a writer that died part way.
void remove_stale_temporaries(const std::wstring& directory, const std::wstring& base) {
    const std::wstring prefix = temporary_prefix(base);
    WIN32_FIND_DATAW found;
    const HANDLE search = ::FindFirstFileW((directory + L"\\" + prefix + L"*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        return;
    }
    do {
        const std::wstring name = found.cFileName;
        if (name.size() == prefix.size() + kTemporaryTail &&
            (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
            ::DeleteFileW((directory + L"\\" + name).c_str());
        }
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
}

// Whether another program has the file open in a way that keeps it from being replaced; the
// error stays the last one for the caller to report.
bool held_elsewhere(const std::wstring& path) {
    const Handle probe(open_existing(path, GENERIC_WRITE | DELETE));
    if (probe.valid()) {
        return false;
    }
    const DWORD error = ::GetLastError();
    return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
}

// The directory of a path as the user gave it, for messages: either slash ends it, and a
// drive's root keeps its own.
std::string given_directory(const std::string& path) {
    const auto slash = path.find_last_of("/\\");
    if (slash == std::string::npos) {
        return ".";
    }
    const bool root = slash == 0 || (slash == 2 && path[1] == ':');
    return path.substr(0, root ? slash + 1 : slash);
}

bool exists(const std::wstring& path) {
    return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

class WindowsReplacement final : public WindowsOutput {
public:
    explicit WindowsReplacement(const std::string& path) : target_(system_path(path)) {
        const DWORD attributes = ::GetFileAttributesW(target_.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            status_ = {ReplaceStatus::cannot_create, EISDIR};
            return;
        }
        const auto slash = target_.rfind(L'\\');
        directory_ = slash == std::wstring::npos ? L"." : target_.substr(0, slash);
        base_ = slash == std::wstring::npos ? target_ : target_.substr(slash + 1);
        // Names drawn from the clock and the process, tried until one is new.
        auto seed = static_cast<std::uint64_t>(::GetTickCount64()) * 0x9E3779B97F4A7C15u ^
                    ::GetCurrentProcessId();
        DWORD error = ERROR_FILE_EXISTS;
        for (int attempt = 0; attempt < 100 && error == ERROR_FILE_EXISTS; ++attempt) {
            std::wstring temp = directory_ + L"\\" + temporary_prefix(base_);
            for (std::size_t i = 0; i < kTemporaryTail; ++i) {
                seed = seed * 6364136223846793005u + 1442695040888963407u;
                temp += L"abcdefghijklmnopqrstuvwxyz0123456789"[(seed >> 33) % 36];
            }
            handle_.reset(::CreateFileW(temp.c_str(), GENERIC_WRITE | DELETE, 0, nullptr,
                                        CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
            if (handle_.valid()) {
                temp_ = std::move(temp);
                return;
            }
            error = ::GetLastError();
        }
        status_ = failure(ReplaceStatus::cannot_create, error);
        status_.reason = temporary_file_refused(given_directory(path), status_.reason);
    }

    WindowsReplacement(const WindowsReplacement&) = delete;
    WindowsReplacement& operator=(const WindowsReplacement&) = delete;
    ~WindowsReplacement() override { abandon(); }

    ReplaceResult commit() override {
        if (status_.status != ReplaceStatus::ok) {
            abandon();
            return status_;
        }
        if (!::FlushFileBuffers(handle_.get())) {
            fail(::GetLastError());
        } else if (!handle_.close()) {
            fail(::GetLastError());
        } else if (const DWORD error = put_in_place(); error != ERROR_SUCCESS) {
            fail(error);
        }
        if (status_.status != ReplaceStatus::ok) {
            abandon();
            return status_;
        }
        temp_.clear();
        remove_stale_temporaries(directory_, base_);
        return status_;
    }

private:
    // ReplaceFileW keeps the target's attributes, ACL and creation time; a new target is moved
    // into place. A target that another program holds open is tried again for a while; whether
    // it is free is asked first, since a replacement that fails may leave files of its own.
    DWORD put_in_place() {
        const ULONGLONG deadline = ::GetTickCount64() + kBusyTimeoutMs;
        for (;;) {
            const auto move = [&] {
                return ::MoveFileExW(temp_.c_str(), target_.c_str(),
                                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
            };
            bool replaced = false;
            if (!exists(target_)) {
                replaced = move();
            } else if (!held_elsewhere(target_)) {
                // Wine's ReplaceFileW cannot find files in paths past 260 characters, which a
                // rename takes; the target then loses only what ReplaceFileW would have kept.
                replaced = ::ReplaceFileW(target_.c_str(), temp_.c_str(), nullptr,
                                          REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr) != 0 ||
                           (::GetLastError() == ERROR_FILE_NOT_FOUND && move());
            }
            if (replaced) {
                return ERROR_SUCCESS;
            }
            const DWORD error = ::GetLastError();
            switch (error) {
            case ERROR_UNABLE_TO_MOVE_REPLACEMENT:
                // The old target is gone and the new file still has its temporary name.
                return move() ? ERROR_SUCCESS : ::GetLastError();
            case ERROR_SHARING_VIOLATION:
            case ERROR_LOCK_VIOLATION:
            case ERROR_ACCESS_DENIED: // also what a file that is being deleted answers
            case ERROR_UNABLE_TO_REMOVE_REPLACED:
                if (::GetTickCount64() < deadline) {
                    ::Sleep(kBusyPauseMs);
                    continue;
                }
                return error;
            default:
                return error;
            }
        }
    }

    void abandon() {
        handle_.reset();
        if (!temp_.empty()) {
            ::DeleteFileW(std::exchange(temp_, {}).c_str());
        }
    }

    std::wstring target_;
    std::wstring directory_;
    std::wstring base_;
    std::wstring temp_;
};

// How long a run waits for another one's hold before it says that it is waiting.
constexpr DWORD kWaitNoticeMs = 3000;

// The hold on a target is a named mutex rather than a lock on the file: a file that is open
// cannot be replaced, so a lock on it would have to be let go before the replacement, and the
// next run could read the old contents in between. The system lets go of a mutex whose holder
// dies; the next run then takes it as abandoned, which is the same hold.
class WindowsLock final : public FileLock {
public:
    explicit WindowsLock(HANDLE mutex) : mutex_(mutex) {}
    WindowsLock(const WindowsLock&) = delete;
    WindowsLock& operator=(const WindowsLock&) = delete;
    ~WindowsLock() override {
        ::ReleaseMutex(mutex_);
        ::CloseHandle(mutex_);
    }

private:
    HANDLE mutex_;
};

// The mutex's name stands for the file: its directory's final path (links, junctions and short
// names resolved) and its own name, in upper case as the file system compares names, hashed to
// fit the length limit of object names. Sessions other than the user's own are not reached.
std::wstring lock_name(const std::wstring& target) {
    const auto slash = target.rfind(L'\\');
    std::wstring directory = slash == std::wstring::npos ? L"." : target.substr(0, slash);
    const std::wstring base = slash == std::wstring::npos ? target : target.substr(slash + 1);
    const Handle handle(open_existing(directory, 0, FILE_FLAG_BACKUP_SEMANTICS));
    if (handle.valid()) {
        std::wstring final_path(32768, L'\0');
        const DWORD length = ::GetFinalPathNameByHandleW(handle.get(), final_path.data(),
                                                         static_cast<DWORD>(final_path.size()),
                                                         FILE_NAME_NORMALIZED);
        if (length > 0 && length < final_path.size()) {
            directory = final_path.substr(0, length);
        }
    }
    std::wstring key = directory + L"\\" + base;
    const int size = static_cast<int>(key.size());
    ::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, key.data(), size, key.data(), size,
                    nullptr, nullptr, 0);
    // Two FNV-1a hashes with different starts: 128 bits.
    std::uint64_t first = 0xCBF29CE484222325u;
    std::uint64_t second = 0x84222325CBF29CE4u;
    for (const wchar_t unit : key) {
        first = (first ^ static_cast<std::uint16_t>(unit)) * 0x100000001B3u;
        second = (second ^ static_cast<std::uint16_t>(unit)) * 0x100000001B3u;
        second ^= second >> 29;
    }
    std::wstring name = L"Local\\reel-lock-";
    for (const std::uint64_t word : {first, second}) {
        for (int shift = 60; shift >= 0; shift -= 4) {
            name += L"0123456789abcdef"[(word >> shift) & 0xF];
        }
    }
    return name;
}

LockResult lock_target(const std::string& path, const std::function<void()>& waiting) {
    const HANDLE mutex = ::CreateMutexW(nullptr, FALSE, lock_name(system_path(path)).c_str());
    if (mutex == nullptr) {
        return {};
    }
    DWORD waited = ::WaitForSingleObject(mutex, kWaitNoticeMs);
    if (waited == WAIT_TIMEOUT) {
        waiting();
        waited = ::WaitForSingleObject(mutex, INFINITE);
    }
    if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
        ::CloseHandle(mutex);
        return {};
    }
    return {std::make_unique<WindowsLock>(mutex), 0};
}

class WindowsInput final : public InputFile {
public:
    explicit WindowsInput(HANDLE handle) : handle_(handle) {}
    bool read(std::span<std::uint8_t> out) override {
        return fill_exactly(out, [this](std::span<std::uint8_t> piece) {
            return read_piece(handle_.get(), piece);
        });
    }

private:
    Handle handle_;
};

bool same_disk_file(HANDLE a, HANDLE b) {
    BY_HANDLE_FILE_INFORMATION one;
    BY_HANDLE_FILE_INFORMATION two;
    return ::GetFileInformationByHandle(a, &one) && ::GetFileInformationByHandle(b, &two) &&
           one.dwVolumeSerialNumber == two.dwVolumeSerialNumber &&
           one.nFileIndexHigh == two.nFileIndexHigh && one.nFileIndexLow == two.nFileIndexLow;
}

// Whether two handles are open on one file, by the file's ID. A standard handle that Wine hands
// on from its host answers only this question, and without its volume's serial number (0): there
// the ID alone must tell.
bool same_file_id(HANDLE a, HANDLE b) {
    FILE_ID_INFO one;
    FILE_ID_INFO two;
    if (!::GetFileInformationByHandleEx(a, FileIdInfo, &one, sizeof one) ||
        !::GetFileInformationByHandleEx(b, FileIdInfo, &two, sizeof two)) {
        return false;
    }
    const bool same_volume = one.VolumeSerialNumber == two.VolumeSerialNumber ||
                             one.VolumeSerialNumber == 0 || two.VolumeSerialNumber == 0;
    return same_volume && std::memcmp(&one.FileId, &two.FileId, sizeof one.FileId) == 0;
}

// Whether `path` names the file that the standard handle `which` is open on. Only a file on a
// disk tells its identity; the console and pipes are no named files.
bool is_standard_handle(DWORD which, const std::string& path) {
    const HANDLE standard = ::GetStdHandle(which);
    if (standard == nullptr || standard == INVALID_HANDLE_VALUE ||
        ::GetFileType(standard) != FILE_TYPE_DISK || is_pipe_name(system_path(path))) {
        return false;
    }
    const Handle file(open_existing(system_path(path), 0, FILE_FLAG_BACKUP_SEMANTICS));
    return file.valid() &&
           (same_disk_file(file.get(), standard) || same_file_id(file.get(), standard));
}

class WindowsFileSystem final : public FileSystem {
public:
    FileKind kind(const std::string& path) override {
        const std::wstring name = system_path(path);
        if (is_pipe_name(name)) {
            // Opening a named pipe to look at it would take one of its instances.
            return ::WaitNamedPipeW(name.c_str(), NMPWAIT_NOWAIT) ||
                           ::GetLastError() == ERROR_SEM_TIMEOUT
                       ? FileKind::fifo
                       : FileKind::missing;
        }
        Handle handle(open_existing(name, FILE_READ_ATTRIBUTES, FILE_FLAG_BACKUP_SEMANTICS));
        if (!handle.valid()) {
            // The console opens only for reading or writing.
            handle.reset(open_existing(name, GENERIC_WRITE));
        }
        if (!handle.valid()) {
            const DWORD attributes = ::GetFileAttributesW(name.c_str());
            if (attributes == INVALID_FILE_ATTRIBUTES) {
                return FileKind::missing;
            }
            return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? FileKind::directory
                                                                : FileKind::regular;
        }
        switch (::GetFileType(handle.get())) {
        case FILE_TYPE_DISK:
            return is_directory(handle.get()) ? FileKind::directory : FileKind::regular;
        case FILE_TYPE_CHAR:
            return FileKind::character_device;
        case FILE_TYPE_PIPE:
            return FileKind::fifo;
        default:
            return FileKind::other;
        }
    }

    bool may_write(const std::string& path) override {
        const std::wstring name = system_path(path);
        if (is_pipe_name(name)) {
            return true; // a look would take one of its instances; writing tells
        }
        const DWORD attributes = ::GetFileAttributesW(name.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0 &&
            (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
            return false;
        }
        // The file's ACL decides the rest; a file that another program holds open may still be
        // written once it lets go.
        const Handle handle(open_existing(name, GENERIC_WRITE));
        return handle.valid() || ::GetLastError() != ERROR_ACCESS_DENIED;
    }

    bool same_file(const std::string& a, const std::string& b) override {
        const Handle first(open_existing(system_path(a), 0, FILE_FLAG_BACKUP_SEMANTICS));
        const Handle second(open_existing(system_path(b), 0, FILE_FLAG_BACKUP_SEMANTICS));
        return first.valid() && second.valid() && same_disk_file(first.get(), second.get());
    }

    bool is_standard_output(const std::string& path) override {
        return is_standard_handle(STD_OUTPUT_HANDLE, path);
    }

    bool is_standard_input(const std::string& path) override {
        return is_standard_handle(STD_INPUT_HANDLE, path);
    }

    FileSize size(const std::string& path) override {
        FileSize result;
        const std::wstring name = system_path(path);
        const Handle handle(open_existing(name, GENERIC_READ, FILE_FLAG_BACKUP_SEMANTICS));
        if (!handle.valid()) {
            set_failure(result, ::GetLastError());
            return result;
        }
        switch (::GetFileType(handle.get())) {
        case FILE_TYPE_DISK: {
            if (is_directory(handle.get())) {
                result.error = EISDIR;
                return result;
            }
            LARGE_INTEGER length;
            if (!::GetFileSizeEx(handle.get(), &length)) {
                result.status = ReadStatus::read_error;
                set_failure(result, ::GetLastError());
                return result;
            }
            result.length = static_cast<std::uint64_t>(length.QuadPart);
            break;
        }
        case FILE_TYPE_CHAR:
            break; // a device has no end; as on Linux, its length is 0
        default:
            result.status = ReadStatus::read_error;
            result.error = ESPIPE;
            return result;
        }
        result.status = ReadStatus::ok;
        return result;
    }

    std::unique_ptr<InputFile> open_input(const std::string& path) override {
        Handle handle(open_existing(system_path(path), GENERIC_READ, FILE_FLAG_BACKUP_SEMANTICS));
        if (!handle.valid() || is_directory(handle.get())) {
            return nullptr;
        }
        return std::make_unique<WindowsInput>(handle.release());
    }

    FileRead read(const std::string& path, std::size_t limit, bool reserve_limit) override {
        FileRead result;
        const Handle handle(
            open_existing(system_path(path), GENERIC_READ, FILE_FLAG_BACKUP_SEMANTICS));
        if (!handle.valid()) {
            set_failure(result, ::GetLastError());
            return result;
        }
        if (is_directory(handle.get())) {
            result.error = EISDIR;
            return result;
        }
        std::optional<std::uint64_t> size;
        LARGE_INTEGER length;
        if (::GetFileType(handle.get()) == FILE_TYPE_DISK &&
            ::GetFileSizeEx(handle.get(), &length)) {
            size = static_cast<std::uint64_t>(length.QuadPart);
        }
        return read_up_to(size, limit, reserve_limit, [&handle](std::span<std::uint8_t> piece) {
            return read_piece(handle.get(), piece);
        });
    }

    std::unique_ptr<OutputFile> replace(const std::string& path) override {
        return std::make_unique<WindowsReplacement>(path);
    }

    std::unique_ptr<OutputFile> stream_into(const std::string& path) override {
        return std::make_unique<WindowsStream>(path);
    }

    LockResult lock(const std::string& path, const std::function<void()>& waiting) override {
        return lock_target(path, waiting);
    }
};

} // namespace

FileSystem& os_file_system() {
    static WindowsFileSystem system;
    return system;
}

} // namespace reel

#include "programs/rawpack/rawpack.hpp"

#include "common/exit_codes.hpp"
#include "common/file_io.hpp"
#include "common/memory.hpp"
#include "programs/rawpack/image.hpp"
#include "programs/rawpack/options.hpp"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <new>
#include <ostream>
#include <sys/stat.h>
#include <unistd.h>

namespace reel {

using namespace mb02;

namespace {

// The exit code and the message that go with one way of failing.
struct Failure {
    int code;
    const char* message;
};

constexpr Failure kOutputOpenFailed{2, "Output file open failed!\n"};
constexpr Failure kOutputSeekFailed{2, "Disk reading error!\n"};
constexpr Failure kNoMemory{2, "Can't allocate memory for disk image.\n"};
constexpr Failure kOutputReadFailed{1, "Can't read output file!\n"};
constexpr Failure kBadGeometry{1, "Invalid disk geometry!\n"};
constexpr Failure kDamaged{2, "Output image is damaged!\n"};
constexpr Failure kInputOpenFailed{2, "Input file open failed!\n"};
constexpr Failure kInputReadFailed{2, "Input file reading error!\n"};
constexpr Failure kNoFreeSpace{2, "No free space at output image!\n"};
constexpr Failure kNoDirectoryRoom{2, "No space for new directory!\n"};
constexpr Failure kNoEntryRoom{2, "No more space for directory entry!\n"};
constexpr Failure kWriteFailed{2, "Can't write output file!\n"};

class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    int get() const { return fd_; }
    void reset(int fd = -1) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

// The output image file, opened for reading and writing as the run starts so that a file that
// cannot be had is reported first. A file this run had to create is removed again unless the
// run succeeds: a failed run leaves no empty image behind.
class OutputFile {
public:
    OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile() {
        fd_.reset();
        if (!created_path_.empty() && !keep_) {
            ::unlink(created_path_.c_str());
        }
    }

    bool open(const std::string& path) {
        fd_.reset(::open(path.c_str(), O_RDWR | O_CLOEXEC));
        if (fd_.get() < 0 && errno == ENOENT) {
            fd_.reset(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666));
            if (fd_.get() >= 0) {
                // Through a dangling link the new file lies elsewhere; remember where.
                char resolved[PATH_MAX];
                created_path_ = ::realpath(path.c_str(), resolved) ? resolved : path;
            }
        }
        struct stat info;
        // Only a regular file can be replaced as a whole.
        return fd_.get() >= 0 && ::fstat(fd_.get(), &info) == 0 && S_ISREG(info.st_mode);
    }

    int fd() const { return fd_.get(); }
    void close() { fd_.reset(); }
    void keep() { keep_ = true; }

private:
    Fd fd_;
    std::string created_path_;
    bool keep_ = false;
};

bool read_exactly(int fd, std::uint8_t* data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got = ::read(fd, data + done, size - done);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(got);
    }
    return true;
}

// Builds a new image or loads the existing one from the open output file.
std::optional<Failure> open_image(const RawpackOptions& options, int fd, RawpackDisk& disk) {
    const off_t length = ::lseek(fd, 0, SEEK_END);
    if (length < 0) {
        return kOutputSeekFailed;
    }
    if (length == 0) {
        const auto sectors =
            geometry_sectors(options.tracks, options.sectors_per_track, options.surfaces);
        if (!sectors) {
            return kBadGeometry;
        }
        try {
            disk = new_rawpack_image(static_cast<std::uint16_t>(options.tracks),
                                     static_cast<std::uint16_t>(options.sectors_per_track),
                                     static_cast<std::uint16_t>(options.surfaces), *sectors);
        } catch (const std::bad_alloc&) {
            return kNoMemory;
        }
        return std::nullopt;
    }
    Mb02Image image;
    try {
        image.bytes.resize(static_cast<std::size_t>(length));
    } catch (const std::bad_alloc&) {
        return kNoMemory;
    } catch (const std::length_error&) {
        return kNoMemory;
    }
    if (::lseek(fd, 0, SEEK_SET) != 0 ||
        !read_exactly(fd, image.bytes.data(), image.bytes.size())) {
        return kOutputReadFailed;
    }
    auto loaded = load_rawpack_image(std::move(image));
    if (!loaded) {
        return kDamaged;
    }
    disk = std::move(*loaded);
    return std::nullopt;
}

std::optional<Failure> store_input(const RawpackOptions& options, std::size_t free_bytes,
                                   RawpackDisk& disk) {
    Fd input(::open(options.input_path->c_str(), O_RDONLY | O_CLOEXEC));
    struct stat info;
    if (input.get() < 0 || ::fstat(input.get(), &info) != 0 || S_ISDIR(info.st_mode)) {
        return kInputOpenFailed;
    }
    const off_t length = ::lseek(input.get(), 0, SEEK_END);
    if (length < 0) {
        return kInputReadFailed;
    }
    if (static_cast<std::uint64_t>(length) > free_bytes) {
        return kNoFreeSpace;
    }
    if (::lseek(input.get(), 0, SEEK_SET) != 0) {
        return kInputReadFailed;
    }
    const StoredFile file{stored_file_name(options.output_path),
                          static_cast<std::uint16_t>(options.start_address),
                          {}};
    const auto read_input = [&](std::span<std::uint8_t> out) {
        return read_exactly(input.get(), out.data(), out.size());
    };
    switch (store_file(disk, static_cast<std::size_t>(options.directory), file,
                       static_cast<std::size_t>(length), read_input)) {
    case StoreStatus::ok:
        return std::nullopt;
    case StoreStatus::damaged:
        return kDamaged;
    case StoreStatus::no_directory_room:
        return kNoDirectoryRoom;
    case StoreStatus::no_entry_room:
        return kNoEntryRoom;
    case StoreStatus::no_data_room:
        return kNoFreeSpace;
    case StoreStatus::read_failed:
        return kInputReadFailed;
    }
    return kDamaged;
}

std::optional<Failure> pack(const RawpackOptions& options) {
    OutputFile output;
    if (!output.open(options.output_path)) {
        return kOutputOpenFailed;
    }
    RawpackDisk disk;
    if (auto failure = open_image(options, output.fd(), disk)) {
        return failure;
    }
    const std::size_t free_bytes = free_space_bytes(disk);
    if (options.input_path) {
        if (auto failure = store_input(options, free_bytes, disk)) {
            return failure;
        }
    }
    seal_fat(disk);
    output.close();
    if (replace_file(options.output_path, disk.image.bytes).status != ReplaceStatus::ok) {
        return kWriteFailed;
    }
    output.keep();
    return std::nullopt;
}

} // namespace

int run_rawpack(const std::vector<std::string>& args, Streams io) {
    const ScanResult scan = scan_command_line(args);
    switch (scan.outcome) {
    case ScanOutcome::help:
        io.out << kRawpackVersionText << kRawpackUsageText << std::flush;
        return kExitOk;
    case ScanOutcome::version:
        io.out << kRawpackVersionText << std::flush;
        return kExitOk;
    case ScanOutcome::error:
        io.err << scan.message << std::flush;
        return kExitUsage;
    case ScanOutcome::run:
        break;
    }
    if (const auto failure = pack(scan.options)) {
        io.err << failure->message << std::flush;
        return failure->code;
    }
    return kExitOk;
}

} // namespace reel

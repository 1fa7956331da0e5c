#include "common/file_system.hpp"

#include <cerrno>

namespace reel {

int refuse_target(FileSystem& fs, const std::string& path, bool devices_allowed) {
    switch (fs.kind(path)) {
    case FileKind::missing:
        return 0;
    case FileKind::regular:
        break;
    case FileKind::directory:
        return EISDIR;
    case FileKind::character_device:
    case FileKind::fifo:
        if (!devices_allowed) {
            return ENOTSUP;
        }
        break;
    case FileKind::other:
        return ENOTSUP;
    }
    return fs.may_write(path) ? 0 : EACCES;
}

std::unique_ptr<OutputFile> open_output(FileSystem& fs, const std::string& path) {
    const FileKind kind = fs.kind(path);
    if (kind == FileKind::character_device || kind == FileKind::fifo) {
        return fs.stream_into(path);
    }
    return fs.replace(path);
}

ReplaceResult replace_file(FileSystem& fs, const std::string& path,
                           std::span<const std::uint8_t> bytes) {
    const std::unique_ptr<OutputFile> file = fs.replace(path);
    if (file->status().status != ReplaceStatus::ok) {
        return file->status();
    }
    if (!file->write(bytes)) {
        return file->status();
    }
    return file->commit();
}

} // namespace reel

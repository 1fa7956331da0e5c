// The in-memory file system that tests and fuzz targets run the programs on, faults included.

#include "testing/memory_file_system.hpp"

#include <algorithm>
#include <cerrno>
#include <utility>

namespace reel {

namespace {

std::string directory_of(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

} // namespace

// A replacement writes a temporary node beside the target and renames it on commit; a stream
// appends to the node itself.
class MemoryFileSystem::Output final : public OutputFile {
public:
    Output(MemoryFileSystem& fs, std::string path, std::string temp, ReplaceResult status)
        : fs_(fs), path_(std::move(path)), temp_(std::move(temp)), status_(status) {}
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;
    ~Output() override { abandon(); }

    ReplaceResult status() const override { return status_; }

    bool write(std::span<const std::span<const std::uint8_t>> pieces) override {
        if (status_.status != ReplaceStatus::ok) {
            return false;
        }
        // The pieces are charged as one write call of their total size, so write_fails_at counts
        // calls of write(), not pieces.
        std::size_t size = 0;
        for (const auto piece : pieces) {
            size += piece.size();
        }
        std::size_t accepted = 0;
        const int error = fs_.take_write(size, accepted);
        // What the disk accepted is stored even when an error came with it, as on a disk that
        // fills part way: with 2 bytes of space left, writing 1, 2, 3 to a device keeps 1 and 2
        // and still fails. The node must exist here, since at() throws for a removed path.
        ByteBuffer& bytes = fs_.nodes_.at(temp_.empty() ? path_ : temp_).bytes;
        for (const auto piece : pieces) {
            const std::size_t take = std::min(piece.size(), accepted);
            bytes.insert(bytes.end(), piece.begin(), piece.begin() + static_cast<long>(take));
            accepted -= take;
        }
        if (error != 0) {
            // The failure sticks: later writes are refused at the top, and commit() drops the
            // temporary instead of renaming it.
            status_ = {ReplaceStatus::write_failed, error};
            return false;
        }
        return true;
    }

    ReplaceResult commit() override {
        if (status_.status == ReplaceStatus::ok && !temp_.empty()) {
            if (fs_.faults.rename_fails) {
                status_ = {ReplaceStatus::write_failed, EIO};
            } else {
                // The whole node moves to the target's name, so the path takes on the new id, mode
                // and owner, as after a real rename. Clearing temp_ keeps abandon() from erasing
                // again; after a failed rename temp_ is still set and abandon() removes the
                // temporary.
                auto node = fs_.nodes_.extract(std::exchange(temp_, {}));
                fs_.nodes_.insert_or_assign(path_, std::move(node.mapped()));
            }
        }
        abandon();
        return status_;
    }

private:
    void abandon() {
        // Runs from both commit() and the destructor; emptying temp_ makes the second run do
        // nothing.
        if (!temp_.empty()) {
            fs_.nodes_.erase(std::exchange(temp_, {}));
        }
    }

    MemoryFileSystem& fs_;
    std::string path_;
    std::string temp_; // empty for a stream
    ReplaceResult status_;
};

MemoryFileSystem::Node& MemoryFileSystem::put(const std::string& path,
                                              std::span<const std::uint8_t> bytes, FileKind kind,
                                              unsigned mode) {
    // References into a std::map survive later insertions, so callers may keep the returned node
    // and adjust it until its path is removed.
    Node& node = nodes_[path];
    // Overwriting assigns in place but draws a fresh id, so a path put twice counts as a different
    // file afterwards.
    node = Node{kind, ByteBuffer(bytes.begin(), bytes.end()), mode, uid_, gid_, next_id_++};
    return node;
}

const MemoryFileSystem::Node* MemoryFileSystem::find(const std::string& path) const {
    const auto found = nodes_.find(path);
    return found == nodes_.end() ? nullptr : &found->second;
}

std::vector<std::string> MemoryFileSystem::paths() const {
    std::vector<std::string> all;
    for (const auto& [path, node] : nodes_) {
        all.push_back(path);
    }
    return all;
}

FileKind MemoryFileSystem::kind(const std::string& path) {
    const Node* node = find(path);
    return node ? node->kind : FileKind::missing;
}

bool MemoryFileSystem::may_write(const std::string& path) {
    const Node* node = find(path);
    if (node == nullptr) {
        return false;
    }
    if (uid_ == 0) {
        return true;
    }
    // Only one class of permission bits counts, as under POSIX: an owner facing mode 0464 is
    // refused, though the group could write.
    const unsigned bit = node->uid == uid_ ? 0200 : node->gid == gid_ ? 0020 : 0002;
    return (node->mode & bit) != 0;
}

bool MemoryFileSystem::same_file(const std::string& a, const std::string& b) {
    const Node* first = find(a);
    const Node* second = find(b);
    return first && second && first->id == second->id;
}

FileSize MemoryFileSystem::size(const std::string& path) {
    FileSize result;
    const Node* node = find(path);
    if (node == nullptr || node->kind == FileKind::directory) {
        result.error = node ? EISDIR : ENOENT;
        return result;
    }
    if (node->kind == FileKind::fifo) {
        result.status = ReadStatus::read_error;
        result.error = ESPIPE;
        return result;
    }
    result.status = ReadStatus::ok;
    result.length = node->kind == FileKind::regular ? node->bytes.size() : 0;
    return result;
}

std::unique_ptr<InputFile> MemoryFileSystem::open_input(const std::string& path) {
    // Reads the node as it is when each piece is read, as a descriptor reads the file.
    class Input final : public InputFile {
    public:
        Input(MemoryFileSystem& fs, std::string path) : fs_(fs), path_(std::move(path)) {}
        bool read(std::span<std::uint8_t> out) override {
            const Node* node = fs_.find(path_);
            // A piece is read whole or not at all, and a failed read leaves the offset alone. With
            // read_fails_after at 3, pieces of two bytes pass at end 2 and fail at end 4.
            const std::size_t end = offset_ + out.size();
            if (node == nullptr || end > node->bytes.size() ||
                (fs_.faults.read_fails_after && end > *fs_.faults.read_fails_after)) {
                return false;
            }
            std::copy_n(node->bytes.begin() + static_cast<long>(offset_), out.size(), out.begin());
            offset_ = end;
            return true;
        }

    private:
        MemoryFileSystem& fs_;
        std::string path_;
        std::size_t offset_ = 0;
    };
    const Node* node = find(path);
    if (node == nullptr || node->kind == FileKind::directory) {
        return nullptr;
    }
    return std::make_unique<Input>(*this, path);
}

FileRead MemoryFileSystem::read(const std::string& path, std::size_t limit, bool reserve_limit) {
    FileRead result;
    const Node* node = find(path);
    if (node == nullptr || node->kind == FileKind::directory) {
        result.error = node ? EISDIR : ENOENT;
        return result;
    }
    // The fault is weighed against the capped size: with read_fails_after at 99, a 100-byte file
    // fails when read whole but passes with a limit of 99.
    const std::size_t size = std::min(limit, node->bytes.size());
    if (faults.read_fails_after && size > *faults.read_fails_after) {
        result.status = ReadStatus::read_error;
        result.error = EIO;
        return result;
    }
    // Reserving first leaves the caller room up to the limit without a reallocation, since
    // assign() keeps a larger capacity. The limit must then be a size that can really be
    // allocated.
    if (reserve_limit) {
        result.bytes.reserve(limit);
    }
    result.bytes.assign(node->bytes.begin(), node->bytes.begin() + static_cast<long>(size));
    result.status = ReadStatus::ok;
    return result;
}

std::unique_ptr<OutputFile> MemoryFileSystem::replace(const std::string& path) {
    const std::string directory = directory_of(path);
    const FileKind target = kind(path);
    // Refusals come back as an Output with a failing status, not as null, so callers can go
    // straight on to write() and commit().
    if (target == FileKind::directory) {
        return std::make_unique<Output>(*this, path, "",
                                        ReplaceResult{ReplaceStatus::cannot_create, EISDIR});
    }
    if (!directory.empty() && kind(directory) != FileKind::directory) {
        return std::make_unique<Output>(*this, path, "",
                                        ReplaceResult{ReplaceStatus::cannot_create, ENOENT});
    }
    const std::string base = directory.empty() ? path : path.substr(directory.size() + 1);
    // With next_id_ at 5, "d/disk" gets "d/.disk.reeltmp-5". put() then uses that id up, so the
    // next replacement has another name.
    const std::string temp = (directory.empty() ? "" : directory + "/") + "." + base + ".reeltmp-" +
                             std::to_string(next_id_);
    Node& node = put(temp, {}, FileKind::regular, 0644);
    if (const Node* old = find(path)) {
        node.mode = old->mode;
        // Root keeps the owner and group; an ordinary user the group it belongs to.
        if (uid_ == 0) {
            node.uid = old->uid;
            node.gid = old->gid;
        } else if (old->gid == gid_) {
            node.gid = old->gid;
        }
    }
    return std::make_unique<Output>(*this, path, temp, ReplaceResult{});
}

std::unique_ptr<OutputFile> MemoryFileSystem::stream_into(const std::string& path) {
    const FileKind target = kind(path);
    if (target != FileKind::character_device && target != FileKind::fifo) {
        return std::make_unique<Output>(*this, path, "",
                                        ReplaceResult{ReplaceStatus::cannot_create, ENOTSUP});
    }
    return std::make_unique<Output>(*this, path, "", ReplaceResult{});
}

LockResult MemoryFileSystem::lock(const std::string& path, const std::function<void()>& waiting) {
    class Lock final : public FileLock {
    public:
        Lock(std::vector<std::string>& held, std::string path) : held_(held) {
            held_.push_back(std::move(path));
        }
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;
        // Drops the latest entry, so holds must be released in the reverse of the order they were
        // taken.
        ~Lock() override { held_.pop_back(); }

    private:
        std::vector<std::string>& held_;
    };
    // Nothing really blocks: a second hold on the same path is granted too. The waiting notice
    // comes first, then the other run's work in before_lock, and only then does held() list the
    // path.
    if (faults.lock_waits) {
        waiting();
    }
    if (before_lock) {
        before_lock(path);
    }
    return {std::make_unique<Lock>(held_, path), 0};
}

int MemoryFileSystem::take_write(std::size_t size, std::size_t& accepted) {
    accepted = size;
    // Counts calls over the file system's whole life, including those made before a fault was set,
    // so write_fails_at is not relative to the moment of setting it.
    const unsigned call = writes_++;
    if (faults.write_fails_at && call == *faults.write_fails_at) {
        accepted = 0;
        return EIO;
    }
    if (faults.space) {
        // The budget is shared by all outputs and shrinks as bytes are taken. A write that fits
        // exactly leaves 0 and succeeds; the next non-empty one fails with ENOSPC.
        accepted = static_cast<std::size_t>(std::min<std::uint64_t>(size, *faults.space));
        *faults.space -= accepted;
        if (accepted < size) {
            return ENOSPC;
        }
    }
    return 0;
}

} // namespace reel

#pragma once
// Files held in memory, for tests and fuzz targets: whole program runs without the disk, with
// the kinds, modes and owners the programs look at, and faults injected where a real system
// fails (a read that breaks part way, a write that fails, a disk that fills, a rename that
// fails). Paths are taken as they stand, '/' separating directories; symbolic links are not
// modelled.

#include "common/file_system.hpp"

#include <functional>
#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace reel {

class MemoryFileSystem final : public FileSystem {
public:
    struct Node {
        FileKind kind = FileKind::regular;
        ByteBuffer bytes; // a file's contents; what was written into a device or FIFO
        unsigned mode = 0644;
        unsigned uid = 0;
        unsigned gid = 0;
        std::uint64_t id = 0; // what same_file compares, like an inode number
    };

    // Faults take effect from the moment they are set; each is off when unset.
    struct Faults {
        std::optional<std::size_t> read_fails_after; // a file longer than this fails to read
        std::optional<unsigned> write_fails_at;      // the n-th write call (from 0) fails
        std::optional<std::uint64_t> space;          // bytes the disk takes before it is full
        bool rename_fails = false;
        bool lock_waits = false; // a hold comes only after the run has been told it waits
    };

    // Makes (or overwrites) a node owned by the current user unless said otherwise. A
    // directory it lies in must exist already for a program to create files beside it.
    Node& put(const std::string& path, std::span<const std::uint8_t> bytes,
              FileKind kind = FileKind::regular, unsigned mode = 0644);
    Node& make_directory(const std::string& path) {
        return put(path, {}, FileKind::directory, 0755);
    }
    void remove(const std::string& path) { nodes_.erase(path); }
    const Node* find(const std::string& path) const;
    Node* find(const std::string& path) {
        return const_cast<Node*>(std::as_const(*this).find(path));
    }
    // Every path, temporaries included, sorted.
    std::vector<std::string> paths() const;

    // The effective user and its group; root (0) may write every file.
    void set_user(unsigned uid, unsigned gid) {
        uid_ = uid;
        gid_ = gid;
    }

    Faults faults;
    // Runs when a run asks for its hold, before it has it: what another run did meanwhile.
    std::function<void(const std::string& path)> before_lock;
    // The paths held now, in the order their holds were taken.
    const std::vector<std::string>& held() const { return held_; }

    FileKind kind(const std::string& path) override;
    bool may_write(const std::string& path) override;
    bool same_file(const std::string& a, const std::string& b) override;
    // The process's standard output is no file of this one.
    bool is_standard_output(const std::string&) override { return false; }
    bool is_standard_input(const std::string&) override { return false; }
    FileSize size(const std::string& path) override;
    FileRead read(const std::string& path, std::size_t limit, bool reserve_limit = false) override;
    std::unique_ptr<InputFile> open_input(const std::string& path) override;
    std::unique_ptr<OutputFile> replace(const std::string& path) override;
    std::unique_ptr<OutputFile> stream_into(const std::string& path) override;
    LockResult lock(const std::string& path, const std::function<void()>& waiting) override;

private:
    class Output;
    friend class Output;

    // Takes one write of `size` bytes from the fault budget; how many of them the disk still
    // takes, or an error.
    int take_write(std::size_t size, std::size_t& accepted);

    std::map<std::string, Node> nodes_;
    std::vector<std::string> held_;
    unsigned uid_ = 0;
    unsigned gid_ = 0;
    std::uint64_t next_id_ = 1;
    unsigned writes_ = 0;
};

} // namespace reel

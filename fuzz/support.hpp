#pragma once
// What every fuzz target shares: the files a program reads and writes, held in memory, a way to
// cut the fuzz input into fields, and the invariants that hold after any run.
// A broken invariant prints what is wrong and aborts, which libFuzzer reports as a crash.

#include "mb02/layout.hpp"
#include "testing/memory_file_system.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace reel::fuzz {

using namespace reel::mb02;

// Whole images are copied freely here: ByteBuffer keeps their memory for the next run.
using Bytes = ByteBuffer;

// Cuts the input into fields front to back; fields past the end read as zero or empty.
class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : rest_(data, size) {}
    std::uint8_t byte();
    std::uint16_t word(); // little-endian
    // The next `word()`-announced run of bytes, at most what is left.
    Bytes field();
    Bytes rest();
    bool empty() const { return rest_.empty(); }

private:
    std::span<const std::uint8_t> rest_;
};

// The files of one run, in memory, emptied before each run: no disk, no flush, and nothing
// a run leaves behind escapes the check of the directory.
MemoryFileSystem& files();
inline std::string scratch(const std::string& name) {
    return name;
}
void clear_scratch();
std::vector<std::string> scratch_entries();

void put(const std::string& path, std::span<const std::uint8_t> bytes);
// The bytes of a file, kept until the next run (no copy: images are megabytes, and fresh pages
// cost a sanitizer build more than the run itself); null when there is no such file.
const ByteBuffer* get(const std::string& path);
// Moves a file's bytes out, leaving it empty.
ByteBuffer take(const std::string& path);

[[noreturn]] void fail(const std::string& what);
inline void require(bool condition, const std::string& what) {
    if (!condition) {
        fail(what);
    }
}

// The files are exactly these (no temporary file left behind).
void require_entries(const std::vector<std::string>& names);

// Every problem the checker finds, one per line; empty for a sound image.
std::string mb02_problems(std::span<const std::uint8_t> image);
std::string d80_problems(std::span<const std::uint8_t> image);

// Overlays `patch` on `base` from its first byte on (the base's length stays).
Bytes overlay(Bytes base, std::span<const std::uint8_t> patch);

// Makes an image's cheap redundancy right (second FAT copy, FAT checksum, name check bytes of
// the used root slots) so that fuzzing reaches the chains behind it. Leaves an image whose
// layout does not fit alone.
void seal_mb02(Bytes& image);

// A writer that adds files to `directory` of an existing image may change only both FAT copies,
// the root sector, sectors the old FAT called free and the sectors of that directory's chain.
// `layout` is where the writer itself finds the FAT copies and the root sector; `before` is at
// least as long as `after` (a short image is read as if completed with zeros).
void require_mb02_changes_confined(const Mb02Image& before, std::span<const std::uint8_t> after,
                                   const Layout& layout, std::size_t directory);

// The file entries (tape file or headerless) a run added to `directory`, in the order they lie
// in its chain: those whose bytes changed, and every one in a sector the chain did not hold
// before. A new directory's sectors were free, and their stale bytes may equal what the run
// wrote there (a seed made by an earlier run of the same program, say).
std::vector<Mb02DirEntry> added_entries(const Mb02Image& before, const Mb02Image& after,
                                        const Layout& layout, std::size_t directory);

// The bytes of a file entry's chain in an image, cut to its length; nothing on a broken chain.
// A chain of an MB-02 image read as the format describes it, independently of the suite's own
// walk: from `first`, a sector whose FAT word (first copy) has both top bits set goes on in the
// sector its low 14 bits name; a word of 0xFF00 or more marks a sector and links nowhere; a word
// with bit 15 clear marks a free sector. The walk stops short (whole false) at a sector the image
// or its FAT lacks, at sector 0 or 1, a FAT copy or the root sector, at a sector it passed
// already, at a free sector or a marking word. With `claimed`, a sector belongs to one chain:
// the walk claims the sectors it passes and stops short (crossed true) at one claimed before.
struct ModelChain {
    std::vector<std::uint32_t> sectors;
    bool whole = false;   // ended in a word with bit 15 set, bit 14 clear and below 0xFF00
    bool crossed = false; // reached a sector another chain had claimed
    std::uint16_t end = 0;
};
ModelChain model_chain(const Mb02Image& image, const Layout& layout, std::uint32_t first,
                       std::vector<bool>* claimed = nullptr);

std::optional<Bytes> mb02_file_bytes(const Mb02Image& image, const Layout& layout,
                                     std::uint32_t first, std::uint32_t length);

} // namespace reel::fuzz

namespace reel::fuzz {

// A writer that adds files to an existing D80 image may change only the table, the directory
// and data sectors whose table value was free.
void require_d80_changes_confined(const Bytes& before, const Bytes& after);

// The bytes a D80 file's chain holds, walked the way the extractor must walk it: exactly
// `length` bytes, the whole chain followed to its end; nothing when it is broken (a length
// other than 0 on a sector marked as an empty file's, or bytes past the image's end, count as
// broken too).
std::optional<Bytes> d80_chain_bytes(std::span<const std::uint8_t> image, std::uint32_t first,
                                     std::uint32_t length);

// The blocks of a tape, or nothing when its bytes are not a run of whole blocks with right
// checksums.
struct TapeBlockView {
    std::uint8_t flag = 0;
    Bytes payload;
};
std::optional<std::vector<TapeBlockView>> whole_blocks(std::span<const std::uint8_t> tape);

} // namespace reel::fuzz

namespace reel::fuzz {

// One file the tape converters store: where its bytes start in the tape, how many it takes,
// and whether it came without a header.
struct ModelFile {
    std::size_t start;
    std::size_t length;
    bool headerless;
};

// The tape walk, block by block: a header announces the length of the file the data block
// right after it carries; every other data block is a file of its own whole payload. Blocks too
// short for their own flag store nothing and do not count as the block before the next one, and
// a tail too short for a block prefix ends the tape.
std::vector<ModelFile> model_walk(const Bytes& tape);

// The TAP tape the converters walk for a tape file's bytes: a TZX's equivalent TAP, or nothing
// for a damaged TZX, which they must refuse.
std::optional<Bytes> walked_tape(const Bytes& tape);

} // namespace reel::fuzz

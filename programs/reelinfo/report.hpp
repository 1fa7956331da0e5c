#pragma once
// What reelinfo found in one file: its format, the listing of its contents and the problems
// and notes, independent of how they are shown (a table for people or JSON for scripts).

#include "common/memory.hpp"
#include "mb02/layout.hpp"
#include "tape/tape.hpp"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace reel::info {

// Something worth telling about a file. `kind` is a stable name that scripts may match; `where`
// names the places it concerns (block, offset, sector, directory, entry, slot, ...).
struct Finding {
    std::string kind;
    std::vector<std::pair<std::string, std::int64_t>> where;
    std::string message;
};

using Name = std::array<std::uint8_t, 10>;

// The 17 bytes of a tape header, as a tape, an MB-02 entry or a D80 entry carries them.
using HeaderFields = tape::TapeHeader;

enum class BlockKind { header, data, headerless, broken };

struct TapeBlockInfo {
    // 1 for the first block of the file, as every warning of the suite counts blocks.
    std::size_t number = 0;
    std::size_t offset = 0; // where its length word stands (on a TZX: its ID byte)
    std::uint16_t length = 0;
    std::optional<std::uint8_t> flag; // missing in a block of length 0
    BlockKind kind = BlockKind::headerless;
    std::optional<bool> checksum_ok; // missing when the block is cut short or has no checksum
    std::optional<HeaderFields> header;
    // A row may stand for a run of consecutive broken blocks, from this one on: how many, and
    // their bytes.
    std::size_t count = 1;
    std::size_t bytes = 0;
};

struct TapeListing {
    std::vector<TapeBlockInfo> blocks;
};

struct TzxBlockInfo {
    std::uint8_t id = 0;
    const char* block_type = ""; // the format's name of the ID
    // Taken as a TAP block: then `block` has all its fields, otherwise only number and offset.
    bool taken = false;
    TapeBlockInfo block;
};

struct TzxListing {
    std::optional<std::pair<std::uint8_t, std::uint8_t>> version; // missing in a cut header
    std::vector<TzxBlockInfo> blocks;
};

struct Mb02EntryInfo {
    std::int32_t index = 0; // counted over the directory's whole chain; 0 is its header entry
    std::uint8_t kind = 0;
    HeaderFields header;
    std::uint16_t address = 0;
    std::uint32_t length = 0;
    std::uint8_t flag = 0;
    std::uint16_t first_sector = 0;
    std::uint32_t sectors = 0; // in its chain, as far as the chain can be followed
    std::optional<std::pair<std::uint16_t, std::uint16_t>> time_date;
};

struct Mb02DirectoryInfo {
    std::int32_t number = 0;
    Name name{};
    std::uint32_t first_sector = 0;
    std::vector<Mb02EntryInfo> entries;
};

struct Mb02Listing {
    Name disk_name{};
    std::uint16_t tracks = 0;
    std::uint16_t sectors_per_track = 0;
    std::uint16_t sides = 0;
    std::uint64_t image_sectors = 0; // whole sectors in the file
    // The rest needs a layout that fits the image.
    bool layout_usable = false;
    mb02::Layout layout;
    std::uint32_t free_sectors = 0;
    std::uint32_t used_sectors = 0;
    std::vector<Mb02DirectoryInfo> directories;
};

struct D80EntryInfo {
    std::int32_t slot = 0;
    std::uint8_t letter = 0;
    Name name{}; // padded with 0 bytes on the disk
    std::uint16_t length = 0;
    std::uint16_t param1 = 0;
    std::uint16_t param2 = 0;
    std::uint8_t flag = 0; // meaningful for a headerless file ('H') only
    std::uint16_t first_sector = 0;
    std::uint32_t sectors = 0;
};

struct D80Listing {
    Name disk_name{};
    std::uint8_t tracks = 0;
    std::uint8_t sectors_per_track = 0;
    std::uint8_t sides = 2;
    std::uint64_t image_sectors = 0;
    bool directory_readable = false; // the image holds the table and the directory
    std::uint32_t free_sectors = 0;
    std::vector<D80EntryInfo> entries;
};

enum class Format { tap, tzx, mb02, d80, unknown };

struct FileReport {
    std::string path; // as given, possibly not UTF-8
    Format format = Format::unknown;
    std::uint64_t size = 0;
    std::optional<std::string> error; // the file could not be read
    std::vector<Finding> problems;
    std::vector<Finding> notes;
    std::variant<std::monostate, TapeListing, TzxListing, Mb02Listing, D80Listing> listing;
};

// Where a block of a TAP walk stands in the file listed, and whether the ROM's checksum must
// hold in it (a turbo block's own loader may check otherwise).
struct BlockPlace {
    std::size_t number = 0;
    std::size_t offset = 0;
    bool rom_checksum = true;
};

// A finding about the block at `at`.
Finding block_finding(std::string kind, const BlockPlace& at, std::string message);

// Where the walk's block of an index (counting from 0), whose length word stands at an offset
// of the tape walked, is shown.
using BlockPlaceOf = std::function<BlockPlace(std::size_t index, std::size_t offset)>;

// The blocks of a TAP tape's bytes as the converters' walk sees them, and what is wrong with
// them added to `report`. With `runs`, consecutive blocks of length 0 or 1 are one row and one
// problem.
std::vector<TapeBlockInfo> walk_tap_blocks(std::span<const std::uint8_t> tape,
                                           const BlockPlaceOf& place, FileReport& report,
                                           bool runs);

// Exit codes of the whole run: the highest of its files wins.
int exit_code_of(const FileReport& report);

// Recognises a file's format from its bytes and lists and checks it.
FileReport inspect(const std::string& path, ByteBuffer&& bytes);

FileReport inspect_tap(std::span<const std::uint8_t> bytes);
// A file of no format reelinfo knows, and why it is none.
FileReport unknown_format_report(std::string message);
FileReport inspect_tzx(std::span<const std::uint8_t> bytes);
FileReport inspect_mb02(ByteBuffer&& bytes);
FileReport inspect_d80(ByteBuffer&& bytes);

} // namespace reel::info

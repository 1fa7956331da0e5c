#pragma once
// PZX tapes: a run of blocks, each a four-letter tag, a DWORD size and that many bytes, the first
// a PZXT header. Reading turns a PZX into the TAP bytes of its data blocks, so that everything
// downstream walks one format; writing puts each TAP block as the ROM saves it: its pilot and
// syncs, its bits and a pause.

#include "common/memory.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace reel::tape {

// What the writer puts in its PZXT block, and the only major version a reader may take.
inline constexpr std::uint8_t kPzxMajor = 1;
inline constexpr std::uint8_t kPzxMinor = 0;

// True when the bytes begin with a PZXT tag (the block whole or not).
bool is_pzx(std::span<const std::uint8_t> bytes);

struct PzxBlock {
    std::size_t number = 0; // 1 for the first block of the file
    std::size_t offset = 0; // where its tag stands
    std::array<char, 4> tag{};
    std::span<const std::uint8_t> body; // the bytes after tag and size
};

// Why a block earns a warning.
enum class PzxWarningKind {
    turbo,        // data in other timings than the ROM's: taken, its timing is not kept
    partial_byte, // data whose last byte uses fewer than 8 bits: skipped
    too_long,     // data longer than a TAP block can hold: skipped
    unknown_tag,  // skipped by its size
};

struct PzxWarning {
    PzxWarningKind kind = PzxWarningKind::unknown_tag;
    std::size_t number = 0;
    std::size_t offset = 0;
    std::array<char, 4> tag{};
    std::uint32_t detail = 0; // the used bits or the data length
};

// What reading makes of one block: the bytes of a TAP block, or a warning, or neither.
struct PzxBlockData {
    bool taken = false;
    std::span<const std::uint8_t> data;
    std::optional<PzxWarning> warning;
};

// A block that makes the file unusable: it runs past the end of the file, its contents do not
// fit its size, or its version is not one this reader knows.
struct PzxDamage {
    std::size_t number = 0;
    std::size_t offset = 0;
    std::array<char, 4> tag{};
    std::string why;  // in words that follow the block's name
    bool cut = false; // it runs past the end of the file
};

// What the PZXT blocks say: the version of the first, and the title and tags of each.
struct PzxInfo {
    std::uint8_t major = 0;
    std::uint8_t minor = 0;
    std::vector<std::string> titles;
    std::vector<std::pair<std::string, std::string>> tags;
};

struct PzxPlace {
    std::size_t number = 0;
    std::size_t offset = 0;
};

struct PzxTape {
    ByteBuffer tap;               // the equivalent TAP tape
    std::vector<PzxPlace> places; // one for each block of `tap`, in order
    std::vector<PzxWarning> warnings;
    PzxInfo info;
    // A damaged tape is not to be used: `tap` then holds only the blocks before it.
    std::optional<PzxDamage> damaged;
};

// Reads a whole PZX file. `each`, when given, sees every block as it is read, with what reading
// makes of it.
using PzxBlockVisitor = std::function<void(const PzxBlock&, const PzxBlockData&)>;
PzxTape pzx_to_tap(std::span<const std::uint8_t> bytes, const PzxBlockVisitor& each = {});
// The damage of a PZX file, or nothing when it is whole and usable.
std::optional<PzxDamage> pzx_damage(std::span<const std::uint8_t> bytes);
bool pzx_is_whole(std::span<const std::uint8_t> bytes);

// A tag as lines show it: printable ASCII as it stands, any other byte as \xNN.
std::string pzx_tag_text(const std::array<char, 4>& tag);
// "PZX block N (TAG) at offset N", as every line about a block names it.
std::string pzx_block_text(std::size_t number, const std::array<char, 4>& tag, std::size_t offset);
std::string pzx_warning_text(const PzxWarning& warning);
std::string pzx_damage_text(const PzxDamage& damage);

// Appends the PZXT block a new file starts with.
void append_pzx_header(ByteBuffer& out);
// Appends every whole block of a TAP tape as the ROM saves it. A cut tail is left out.
void append_tap_as_pzx(ByteBuffer& out, std::span<const std::uint8_t> tap);

} // namespace reel::tape

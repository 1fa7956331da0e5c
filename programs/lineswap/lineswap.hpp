#pragma once
// Rewires a ROM dump whose data and address lines were connected in another order: every byte
// moves to a new offset (address lines) and its bits are rearranged (data lines).
//
// A line string is a text of hexadecimal digits. Character k (from the left) of a string of
// length L stands for bit L-1-k on one side of the mapping; its digit is the bit on the other
// side.

#include "common/file_system.hpp"
#include "common/program.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace reel {

enum class Direction { forward, inverse };

inline constexpr std::size_t kLineswapMaxDataLines = 8;
inline constexpr std::size_t kLineswapMaxAddressLines = 16;
inline constexpr std::size_t kLineswapMaxImage = std::size_t{1} << kLineswapMaxAddressLines;

// The pair that --divide applies (8192-byte images).
inline constexpr std::string_view kDivideDatastring = "54320761";
inline constexpr std::string_view kDivideAddrstring = "B6249A857310C";

// 0 when `text` is a valid line string of at most `limit` characters, -1 otherwise. Digits may
// repeat; each must be below the length of the text.
int check_line_string(std::string_view text, std::size_t limit);

// Maps a value (a data byte or a byte offset) through a valid line string. Strings of length 0
// and 1 leave the whole value as it is; longer ones read and set only bits 0 to L-1.
// Forward: bit L-1-k of the result is bit digit(k) of the value. Inverse: bit L-1-k of the value
// is ORed into bit digit(k) of the result, which undoes forward for a true permutation.
std::uint32_t permute_lines(std::string_view text, std::uint32_t value, Direction direction);

// Builds the 2^L-byte output image from the 2^L-byte input image, L being the length of
// `addrstring`. Both strings must be valid. Offsets that no input offset maps to become 0;
// where several input offsets map to one output offset, the highest one wins.
void permute_image(std::string_view datastring, std::string_view addrstring, Direction direction,
                   const std::uint8_t* input, std::uint8_t* output);

int run_lineswap(const std::vector<std::string>& args, Streams io, FileSystem& fs);

} // namespace reel

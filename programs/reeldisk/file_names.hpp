#pragma once
// How a user names a file of a disk, and how ls names it back: MB-02 `DIR/NAME` or `DIR/#N`,
// D80 `NAME` or `#N`, the name written as reelinfo shows it. Every form ls prints names exactly
// one file and is taken back by get, rm and mv.

#include "programs/reeldisk/disk.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace reel::reeldisk {

struct FileSpec {
    std::optional<std::uint8_t> directory; // MB-02
    std::optional<std::size_t> number;     // `#N`
    std::vector<std::uint8_t> name;        // trailing spaces dropped
};

// What the user typed, or why it names no file of this format.
std::variant<FileSpec, std::string> parse_file_spec(std::string_view text, DiskFormat format);

// A directory number as typed: decimal digits below 256, a trailing '/' allowed.
std::optional<std::uint8_t> parse_directory(std::string_view text);

// A name as typed (reelinfo's escapes taken back), trailing spaces dropped; nothing when it does
// not fit the 10 bytes of a name.
std::optional<std::vector<std::uint8_t>> parse_name(std::string_view text);

// The name without the spaces and zero bytes that pad it.
std::vector<std::uint8_t> trimmed_name(const Name& name);

// The files the spec names.
std::vector<DiskFile> matching_files(const std::vector<DiskFile>& files, const FileSpec& spec);

// The forms ls prints for `files` (all the disk's, or a directory's): by name where a name is
// a file's own in its directory, by number otherwise.
std::vector<std::string> file_forms(const std::vector<DiskFile>& files);
// The by-number form, which always names exactly one file.
std::string number_form(const DiskFile& file);
// 'TEXT', for messages.
std::string quoted(std::string_view text);

// A name in the text the forms use; it reads back as the same bytes.
std::string name_text(const std::vector<std::uint8_t>& name);

} // namespace reel::reeldisk

#pragma once
// How a user names a file of a disk, and how ls names it back: `DIR/NAME` or `DIR/#N` on an
// image with directories (MB-02), `NAME` or `#N` on one without (D80), the name written as
// reelinfo shows it. Every form ls prints names exactly one file and is taken back by get, rm
// and mv.

#include "formats/disk_image.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace reel::reeldisk {

struct FileSpec {
    std::optional<std::uint8_t> directory; // on an image with directories
    std::optional<std::size_t> number;     // `#N`
    std::vector<std::uint8_t> name;        // trailing spaces dropped
};

// What the user typed, or why it names no file of the image: `image` as a message names it ("an
// MB-02 image"), with the form of its names.
std::variant<FileSpec, std::string> parse_file_spec(std::string_view text,
                                                    const formats::Capabilities& image,
                                                    std::string_view image_words);

// A directory number as typed: decimal digits below 256, a trailing '/' allowed.
std::optional<std::uint8_t> parse_directory(std::string_view text);

// A name as typed (reelinfo's escapes taken back), trailing spaces dropped; nothing when it does
// not fit the `length` bytes of a name.
std::optional<std::vector<std::uint8_t>> parse_name(std::string_view text, std::size_t length);
// "'TEXT' is longer than the N bytes of a name"
std::string too_long_name(std::string_view text, std::size_t length);

// The name without the spaces and zero bytes that pad it.
std::vector<std::uint8_t> trimmed_name(const formats::FileName& name);

// The files the spec names.
std::vector<formats::Entry> matching_files(const std::vector<formats::Entry>& files,
                                           const FileSpec& spec);

// The forms ls prints for `files` (all the disk's, or a directory's): by name where a name is
// a file's own in its directory, by number otherwise.
std::vector<std::string> file_forms(const std::vector<formats::Entry>& files);
// The by-number form, which always names exactly one file.
std::string number_form(const formats::Entry& file);
// 'TEXT', for messages.
std::string quoted(std::string_view text);

// A name in the text the forms use; it reads back as the same bytes.
std::string name_text(const std::vector<std::uint8_t>& name);

// Shell-style wildcards: '*' any run of characters, '?' one, [...] one of a set ([!...] none of
// it, a-z a range). Names are matched as ls prints them, case and all.
bool has_wildcard(std::string_view text);
bool matches_wildcard(std::string_view pattern, std::string_view text);

} // namespace reel::reeldisk

#pragma once
// What reelinfo tells about a file, the same for every format: the findings, and a listing that
// prints its own table and writes its own JSON. Each format's describer (its registry row's
// `describe`) builds one from the file's bytes; the program only frames it.

#include "formats/json_writer.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace reel::formats {

// Something worth telling about a file. `kind` is a stable name that scripts may match; `where`
// names the places it concerns (block, offset, sector, directory, entry, slot, ...).
struct Finding {
    std::string kind;
    std::vector<std::pair<std::string, std::int64_t>> where;
    std::string message;
};

// What a file holds beyond its findings, shown either way.
class Listing {
public:
    virtual ~Listing() = default;
    // What the summary line adds after the format's title ("TZX tape 1.20") and after the
    // file's size (", 3 blocks").
    virtual std::string after_title() const { return {}; }
    virtual std::string after_size() const { return {}; }
    // The lines between the summary and the findings.
    virtual void print(std::ostream& out) const = 0;
    // Its members of the file's object, after the findings.
    virtual void write_json(JsonWriter& json) const = 0;
};

struct Description {
    // False for a file of no format the suite knows (its problems say why).
    bool known = true;
    std::vector<Finding> problems;
    std::vector<Finding> notes;
    std::unique_ptr<Listing> listing; // none for a file of no known format
};

// A file of no known format, and why it is none.
Description unknown_format(std::string why);

// Where a block of a TAP walk stands in the file listed, and whether the ROM's checksum must
// hold in it (a turbo block's own loader may check otherwise).
struct BlockPlace {
    std::size_t number = 0;
    std::size_t offset = 0;
    bool rom_checksum = true;
};

// Where the walk's block of an index (counting from 0), whose length word stands at an offset
// of the tape walked, is shown.
using BlockPlaceOf = std::function<BlockPlace(std::size_t index, std::size_t offset)>;

// A finding about the block at `at`.
Finding block_finding(std::string kind, const BlockPlace& at, std::string message);

// Something a conversion of a tape to disk changes: a problem or a note about the block of the
// walk's `index`.
struct ConversionFinding {
    std::size_t index = 0;
    bool problem = false;
    Finding finding;
};

// What a describer needs from above the formats: what converting a tape (its TAP blocks) to
// every disk format changes, in walk order, which the converters' rules decide.
struct DescribeContext {
    std::function<std::vector<ConversionFinding>(std::span<const std::uint8_t> tap,
                                                 const BlockPlaceOf& place)>
        conversion_findings;
};

// --- Texts the describers share ---

// One line of a table: cells apart by one space, numbers right-aligned, text left-aligned in
// columns counted in characters, not bytes (a £ takes two bytes and one column). A listing has
// a line per file, so this stays clear of printf's format parsing.
class TableRow {
public:
    TableRow& number(std::uint64_t value, std::size_t width);
    TableRow& hex(std::uint8_t value);
    TableRow& text(std::string_view value, std::size_t width = 0);
    // The line with its break, and the row emptied for the next one.
    void print(std::ostream& out);

private:
    void separate();
    std::string line_;
};

// "1 entry", "2 entries".
std::string count_text(std::size_t n, const char* one, const char* many);

// An MS-DOS time and date word pair as "YYYY-MM-DD HH:MM:SS". A field out of its range (month
// 13, second 60, ...) is written in hex (0x0D) instead.
std::string dos_date_time(std::uint16_t time, std::uint16_t date);

// `bytes` when they are valid UTF-8; otherwise with every byte that is not part of a valid
// sequence replaced by U+FFFD.
std::string valid_utf8(const std::string& bytes);

// A file path as the table shows it: valid_utf8, with every control character (C0, DEL, and C1
// as U+0080 to U+009F) written as the \xNN of its bytes, so that no path can move the cursor or
// forge a line.
std::string path_text(const std::string& path);

} // namespace reel::formats

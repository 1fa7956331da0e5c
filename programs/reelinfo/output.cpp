// reelinfo's reports as a table for people and as one JSON document for scripts.

#include "programs/reelinfo/output.hpp"

#include "common/text.hpp"
#include "d80/layout.hpp"
#include "mb02/layout.hpp"
#include "mb02/rules.hpp"
#include "programs/reelinfo/render.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <ostream>
#include <string_view>

namespace reel::info {

namespace {

// Keys in the order a reader expects them (path and format first), not sorted.
using json = nlohmann::ordered_json;

// Tape names are padded with spaces, disk names with spaces or 0 bytes: the padding is no part
// of the name (the raw bytes keep it).
std::string name_text(const Name& name) {
    // Trimming works from the end and stops at the first byte that is not padding, so spaces
    // inside a name survive. A name made of padding alone ends at length 0 and gives an empty
    // text.
    std::size_t length = name.size();
    while (length > 0 && (name[length - 1] == ' ' || name[length - 1] == 0)) {
        --length;
    }
    return spectrum_text({name.data(), length});
}

// The quotes make an empty name visible in the table and show where a name ends. They account for
// two of the 12 columns that name cells get.
std::string quoted(const Name& name) {
    std::string text = "\"";
    text += name_text(name);
    text += '"';
    return text;
}

// Wording for the table's summary line; format_name gives the JSON counterpart. An unknown format
// leaves the switch and shares the final return with values outside the enum.
const char* format_text(Format format) {
    switch (format) {
    case Format::tap:
        return "TAP tape";
    case Format::tzx:
        return "TZX tape";
    case Format::mb02:
        return "MB-02 image";
    case Format::d80:
        return "D80 image";
    case Format::unknown:
        break;
    }
    return "unknown format";
}

// These short names are the value of "format" in the JSON, so scripts depend on their spelling.
const char* format_name(Format format) {
    switch (format) {
    case Format::tap:
        return "tap";
    case Format::tzx:
        return "tzx";
    case Format::mb02:
        return "mb02";
    case Format::d80:
        return "d80";
    case Format::unknown:
        break;
    }
    return "unknown";
}

// Shared by the JSON and the table. The longest name, headerless, has ten characters and sets the
// width of the Kind column in tape listings.
const char* block_kind_name(BlockKind kind) {
    switch (kind) {
    case BlockKind::header:
        return "header";
    case BlockKind::data:
        return "data";
    case BlockKind::headerless:
        return "headerless";
    case BlockKind::broken:
        break;
    }
    return "broken";
}

// The four file types of the Spectrum's tape header: (json name, table text).
std::pair<const char*, std::string> type_names(std::uint8_t type) {
    // The type byte is the index, and the size test keeps it in range: 3 gives bytes, while 4 or
    // more gives other. The table text comes from the tape library for either case.
    constexpr std::array<const char*, 4> kJsonNames = {"program", "number_array", "character_array",
                                                       "bytes"};
    return {type < kJsonNames.size() ? kJsonNames[type] : "other", tape::type_text(type)};
}

// The ROM takes a line number of 32768 or more for "no autostart".
constexpr std::uint16_t kNoAutostart = 32768;

std::string parameters_text(const HeaderFields& h) {
    return tape::parameters_text(h.type, h.param1, h.param2);
}

// The bytes are widened to integers and written as an array of numbers, so a space appears as 32.
// Unlike name_text, this keeps the padding and any byte that has no plain text form.
json name_bytes(const Name& name) {
    return json(std::vector<int>(name.begin(), name.end()));
}

// The raw type and parameters are written for every header; the members added below restate a
// parameter under the meaning it has for that type. Entries of MB-02 directories start from this
// object as well.
json header_json(const HeaderFields& h) {
    json j = {{"type", h.type},
              {"type_name", type_names(h.type).first},
              {"name", name_text(h.name)},
              {"name_bytes", name_bytes(h.name)},
              {"data_length", h.data_length},
              {"param1", h.param1},
              {"param2", h.param2}};
    if (h.type == 0) {
        j["autostart_line"] = h.param1 < kNoAutostart ? json(h.param1) : json(nullptr);
        j["program_length"] = h.param2;
    } else if (h.type == 3) {
        j["start_address"] = h.param1;
    }
    return j;
}

json findings_json(const std::vector<Finding>& findings) {
    // Started as an array so that a report without findings writes [] and not null.
    json list = json::array();
    for (const Finding& f : findings) {
        // Likewise an empty object, so a finding without a place has {} as its where. The pairs
        // keep their order, and a repeated name would overwrite the earlier value.
        json where = json::object();
        for (const auto& [name, value] : f.where) {
            where[name] = value;
        }
        list.push_back({{"kind", f.kind}, {"where", where}, {"message", f.message}});
    }
    return list;
}

// The two directory formats of the output name kinds apart: this one is for JSON, entry_kind_text
// for the table. Free and unrecognised kinds both come out as unknown, which is why the JSON
// carries the kind byte next to this name.
const char* entry_kind_name(std::uint8_t kind) {
    switch (mb02::entry_kind(kind)) {
    case mb02::EntryKind::header_and_body:
        return "header_and_body";
    case mb02::EntryKind::body_only:
        return "body";
    case mb02::EntryKind::header_only:
        return "header";
    case mb02::EntryKind::directory_header:
        return "directory_header";
    case mb02::EntryKind::free:
    case mb02::EntryKind::unknown:
        break;
    }
    return "unknown";
}

// Four characters wide; a kind the suite cannot interpret shows its byte.
std::string entry_kind_text(std::uint8_t kind) {
    // Chosen by the interpreted kind but falling back to the raw byte: 0x and two hex digits fill
    // the same four columns as the words do.
    switch (mb02::entry_kind(kind)) {
    case mb02::EntryKind::header_and_body:
        return "file";
    case mb02::EntryKind::body_only:
        return "body";
    case mb02::EntryKind::header_only:
        return "head";
    case mb02::EntryKind::directory_header:
        return "dir";
    case mb02::EntryKind::free:
    case mb02::EntryKind::unknown:
        break;
    }
    return strprintf("0x%02X", kind);
}

// What a TAP block and a TZX block taken as one show alike, after their number and offset.
void add_tape_block_fields(const TapeBlockInfo& b, json& block) {
    block["length"] = b.length;
    // Flag and checksum state are optional values. Null says that the block has none, which
    // differs from a flag of 0 or a checksum that is false.
    block["flag"] = b.flag ? json(*b.flag) : json(nullptr);
    block["kind"] = block_kind_name(b.kind);
    block["checksum_ok"] = b.checksum_ok ? json(*b.checksum_ok) : json(nullptr);
    if (b.header) {
        block["header"] = header_json(*b.header);
    }
    // One item can stand for a run of blocks. The count and the total bytes are written just for
    // such a run, so a reader should take a missing count as 1.
    if (b.count > 1) {
        block["count"] = b.count;
        block["bytes"] = b.bytes;
    }
}

// A tape's blocks are written one at a time after the rest of its object (see json_text).
void listing_json(const TapeListing&, json&) {}

// The block_json overloads are called by append_blocks, one block at a time, and not by
// listing_json.
json block_json(const TapeBlockInfo& b) {
    json block = {{"number", b.number}, {"offset", b.offset}};
    add_tape_block_fields(b, block);
    return block;
}

// Writes just the version; the blocks follow later as text, as for a TAP tape. A tape whose
// version could not be read gets null instead of an object.
void listing_json(const TzxListing& tape, json& j) {
    j["version"] = tape.version
                       ? json{{"major", tape.version->first}, {"minor", tape.version->second}}
                       : json(nullptr);
}

// Number and offset are read from the inner block even when the TZX block was not taken as a tape
// block. The other tape fields are added for taken blocks alone, so scripts should test taken
// before reading them.
json block_json(const TzxBlockInfo& b) {
    json block = {{"number", b.block.number},
                  {"offset", b.block.offset},
                  {"id", b.id},
                  {"block_type", b.block_type},
                  {"taken", b.taken}};
    if (b.taken) {
        add_tape_block_fields(b.block, block);
    }
    return block;
}

// The name and geometry of a disk, either format.
template <typename Listing> json disk_json(const Listing& disk) {
    // Geometry and image size are written separately because they may differ. The first factor is
    // widened to 64 bits so that the product cannot wrap in a narrower type.
    return {{"name", name_text(disk.disk_name)},
            {"name_bytes", name_bytes(disk.disk_name)},
            {"tracks", disk.tracks},
            {"sectors_per_track", disk.sectors_per_track},
            {"sides", disk.sides},
            {"geometry_sectors", std::uint64_t{disk.tracks} * disk.sectors_per_track * disk.sides},
            {"image_sectors", disk.image_sectors}};
}

void listing_json(const Mb02Listing& disk, json& j) {
    j["disk"] = disk_json(disk);
    j["layout"] = {{"usable", disk.layout_usable},
                   {"fat_sectors", disk.layout.fat_sectors},
                   {"first_fat", disk.layout.first_fat},
                   {"second_fat", disk.layout.second_fat},
                   {"root_sector", disk.layout.root_sector}};
    // Null tells that the FAT could not be read. A 0 here would claim a full disk, or for the next
    // member an empty one.
    j["free_sectors"] = disk.layout_usable ? json(disk.free_sectors) : json(nullptr);
    j["used_sectors"] = disk.layout_usable ? json(disk.used_sectors) : json(nullptr);
    json directories = json::array();
    for (const Mb02DirectoryInfo& d : disk.directories) {
        json entries = json::array();
        for (const Mb02EntryInfo& e : d.entries) {
            // The header's own fields come first, then those of the entry. Here data_length is
            // what the header announces and length is the size of the stored file, and the two can
            // differ.
            json entry = header_json(e.header);
            entry["index"] = e.index;
            entry["kind"] = entry_kind_name(e.kind);
            entry["kind_byte"] = e.kind;
            entry["address"] = e.address;
            entry["length"] = e.length;
            entry["flag"] = e.flag;
            entry["first_sector"] = e.first_sector;
            entry["sectors"] = e.sectors;
            // An entry without a date has no date_time member at all, rather than a null one.
            if (e.time_date) {
                entry["date_time"] = dos_date_time(e.time_date->first, e.time_date->second);
            }
            // Entries and directories are moved into their parents, which avoids copying the
            // growing tree at each level.
            entries.push_back(std::move(entry));
        }
        directories.push_back({{"number", d.number},
                               {"name", name_text(d.name)},
                               {"name_bytes", name_bytes(d.name)},
                               {"first_sector", d.first_sector},
                               {"entries", std::move(entries)}});
    }
    j["directories"] = std::move(directories);
}

void listing_json(const D80Listing& disk, json& j) {
    j["disk"] = disk_json(disk);
    // As for MB-02, null keeps a table that could not be read apart from a disk with no free
    // sector.
    j["free_sectors"] = disk.directory_readable ? json(disk.free_sectors) : json(nullptr);
    json entries = json::array();
    for (const D80EntryInfo& e : disk.entries) {
        // D80 entries do not go through header_json: their type is a letter, and their flag is
        // written for the headerless letter and is null for others.
        entries.push_back(
            {{"slot", e.slot},
             {"type_letter", spectrum_text({&e.letter, 1})},
             {"name", name_text(e.name)},
             {"name_bytes", name_bytes(e.name)},
             {"length", e.length},
             {"param1", e.param1},
             {"param2", e.param2},
             {"flag", e.letter == d80::kHeaderlessLetter ? json(e.flag) : json(nullptr)},
             {"first_sector", e.first_sector},
             {"sectors", e.sectors}});
    }
    j["entries"] = std::move(entries);
}

// Builds everything about a file except a tape's blocks, which json_text appends afterwards. The
// members appear in the order they are assigned here, since the json type keeps insertion order.
json report_json(const FileReport& report) {
    const std::string path = valid_utf8(report.path);
    json j = {{"path", path}};
    // A path that is not valid UTF-8 cannot be written unchanged as JSON text. If the conversion
    // altered it, the original bytes are added, so a script can still find the file.
    if (path != report.path) {
        json bytes = json::array();
        for (const char c : report.path) {
            // Plain char may be signed: without the cast a byte 0xE9 could be written as -23
            // instead of 233.
            bytes.push_back(static_cast<std::uint8_t>(c));
        }
        j["path_bytes"] = std::move(bytes);
    }
    j["format"] = format_name(report.format);
    j["size"] = report.size;
    if (report.error) {
        j["error"] = *report.error;
    }
    j["problems"] = findings_json(report.problems);
    j["notes"] = findings_json(report.notes);
    std::visit(
        [&](const auto& listing) {
            // A report without a listing holds monostate, for which no listing_json overload
            // exists. The test has to be made at compile time, or the visitor would not compile
            // for that alternative.
            if constexpr (!std::is_same_v<std::decay_t<decltype(listing)>, std::monostate>) {
                listing_json(listing, j);
            }
        },
        report.listing);
    return j;
}

// --- The table ---

// One line of a table: cells apart by one space, numbers right-aligned, text left-aligned in
// columns counted in characters, not bytes (a £ takes two bytes and one column). A listing has
// a line per file, so this stays clear of printf's format parsing.
class Row {
public:
    // Pads on the left up to width, so 42 in a width of 5 is three spaces and the digits. A number
    // wider than its column is written whole and pushes the rest of the line to the right.
    Row& number(std::uint64_t value, std::size_t width) {
        // The largest 64-bit value has 20 digits, so the conversion always has room and its error
        // result need not be looked at.
        char digits[24];
        const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
        const auto length = static_cast<std::size_t>(end - digits);
        separate();
        line_.append(width > length ? width - length : 0, ' ');
        line_.append(digits, length);
        return *this;
    }
    // Fills four columns: the high four bits pick the first digit and the low four the second, so
    // 63 becomes 0x3F.
    Row& hex(std::uint8_t value) {
        constexpr char kDigits[] = "0123456789ABCDEF";
        separate();
        line_ += "0x";
        line_ += kDigits[value >> 4];
        line_ += kDigits[value & 0x0F];
        return *this;
    }
    // Padding goes after the text; the default width of 0 adds none. Text longer than its width is
    // not cut.
    Row& text(std::string_view value, std::size_t width = 0) {
        separate();
        line_ += value;
        // UTF-8 continuation bytes have the form 10xxxxxx and are left out of the count. A £ is
        // the bytes C2 A3: the first counts, the second does not, giving one column.
        const auto columns = static_cast<std::size_t>(
            std::count_if(value.begin(), value.end(), [](char c) { return (c & 0xC0) != 0x80; }));
        line_.append(width > columns ? width - columns : 0, ' ');
        return *this;
    }
    // The line with its break, and the row emptied for the next one.
    void print(std::ostream& out) {
        // Removes the padding of the last cells. For a line of nothing but spaces the search
        // returns npos, and adding 1 wraps it to 0, so the whole line is erased.
        line_.erase(line_.find_last_not_of(' ') + 1);
        line_ += '\n';
        out << line_;
        // Emptying the row is what lets one Row serve a whole listing: separate relies on an empty
        // line to recognise the first cell.
        line_.clear();
    }

private:
    // Called by every kind of cell before it writes, so columns are one space apart and the first
    // has no space before it.
    void separate() {
        if (!line_.empty()) {
            line_ += ' ';
        }
    }
    std::string line_;
};

// Just 1 takes the singular, so a count of 0 reads as "0 entries".
std::string count_text(std::size_t n, const char* one, const char* many) {
    return strprintf("%zu %s", n, n == 1 ? one : many);
}

// The cells of a tape block from its length on.
void tape_block_cells(const TapeBlockInfo& b, Row& row) {
    // From here on the widths have to match the heading lines of both tape listings, which share
    // these cells.
    row.number(b.length, 6);
    if (b.flag) {
        row.hex(*b.flag);
    } else {
        // As wide as a hex flag, which keeps the following columns in place when the block has no
        // flag.
        row.text("-", 4);
    }
    row.text(block_kind_name(b.kind), 10);
    // Three states: no checksum to judge, a matching one and a wrong one. The missing value is
    // tested first because it must not be dereferenced.
    row.text(!b.checksum_ok ? "-" : *b.checksum_ok ? "ok" : "BAD", 3);
    if (b.header) {
        const HeaderFields& h = *b.header;
        row.text(type_names(h.type).second, 9).text(quoted(h.name), 12);
        row.number(h.data_length, 5).text(parameters_text(h));
    }
    if (b.count > 1) {
        // The line describes the first block of a run, so the text counts the others: a count of 5
        // reads "and the 4 blocks after it". The bytes are the total for the item, not for those
        // 4.
        row.text(strprintf("and the %zu blocks after it, %zu bytes in all", b.count - 1, b.bytes));
    }
}

void print_listing(const TapeListing& tape, std::ostream& out) {
    // Without blocks there is no heading either; the summary line already tells that there are
    // none.
    if (tape.blocks.empty()) {
        return;
    }
    out << "Block  Offset Length Flag Kind       Sum Type      Name          Data Parameters\n";
    Row row;
    for (const TapeBlockInfo& b : tape.blocks) {
        // Widths 5 and 7 with one space between them put the digits under the ends of "Block" and
        // "Offset" in the heading.
        row.number(b.number, 5).number(b.offset, 7);
        tape_block_cells(b, row);
        row.print(out);
    }
}

// A tape block's line with the block's ID after its offset, in hex as the format names IDs but
// without 0x, so that the widest header line still fits 100 columns; a block not taken shows
// its type's name instead.
void print_listing(const TzxListing& tape, std::ostream& out) {
    if (tape.blocks.empty()) {
        return;
    }
    out << "Block  Offset ID Length Flag Kind       Sum Type      Name          Data Parameters\n";
    Row row;
    for (const TzxBlockInfo& b : tape.blocks) {
        row.number(b.block.number, 5).number(b.block.offset, 7);
        // Two digits without a prefix fit the two-column ID heading. This cell comes before the
        // branch, so an ID is shown for blocks not taken as well.
        row.text(strprintf("%02X", unsigned{b.id}));
        if (b.taken) {
            tape_block_cells(b.block, row);
        } else {
            row.text(b.block_type);
        }
        row.print(out);
    }
}

void print_listing(const Mb02Listing& disk, std::ostream& out) {
    out << strprintf("Disk %s: %u x %u x %u = %llu sectors, the image holds %llu\n",
                     quoted(disk.disk_name).c_str(), disk.tracks, disk.sectors_per_track,
                     disk.sides,
                     static_cast<unsigned long long>(std::uint64_t{disk.tracks} *
                                                     disk.sectors_per_track * disk.sides),
                     static_cast<unsigned long long>(disk.image_sectors));
    // Made before the usability test because both outcomes print it; with an unusable layout these
    // numbers are the clue to what is wrong.
    const std::string layout =
        strprintf("FAT of %u sectors at %u and %u, root at %u", disk.layout.fat_sectors,
                  disk.layout.first_fat, disk.layout.second_fat, disk.layout.root_sector);
    if (!disk.layout_usable) {
        out << "Layout: " << layout << ": unusable, nothing more can be read\n";
        // Stops before the sector totals and directories, which were not read for such an image.
        return;
    }
    out << "Layout: " << layout << "; " << disk.free_sectors << " sectors free, "
        << disk.used_sectors << " used\n";
    for (const Mb02DirectoryInfo& d : disk.directories) {
        out << strprintf("\nDirectory %d %s, first sector %u, %s\n", d.number,
                         quoted(d.name).c_str(), d.first_sector,
                         count_text(d.entries.size(), "entry", "entries").c_str());
        if (d.entries.empty()) {
            // The directory's own line, with its count of 0, is enough; a heading without rows is
            // left out.
            continue;
        }
        out << "Entry Kind Type      Name          Length  Addr Param1 Param2 Flag First Secs "
               "Date\n";
        Row row;
        for (const Mb02EntryInfo& e : d.entries) {
            // The index is signed in the listing but starts at 0 and grows, so the conversion to
            // the unsigned type that number takes keeps its value.
            row.number(static_cast<std::uint64_t>(e.index), 5).text(entry_kind_text(e.kind), 4);
            row.text(type_names(e.header.type).second, 9).text(quoted(e.header.name), 12);
            row.number(e.length, 7).number(e.address, 5);
            row.number(e.header.param1, 6).number(e.header.param2, 6).hex(e.flag);
            row.number(e.first_sector, 5).number(e.sectors, 4);
            // The date is the last column, so a missing one needs no filler to keep others
            // aligned.
            if (e.time_date) {
                row.text(dos_date_time(e.time_date->first, e.time_date->second));
            }
            row.print(out);
        }
    }
}

void print_listing(const D80Listing& disk, std::ostream& out) {
    // The line is left open here: either the note about a missing directory or the number of free
    // sectors completes it.
    out << strprintf("Disk %s: %u x %u x %u = %u sectors, the image holds %llu",
                     quoted(disk.disk_name).c_str(), disk.tracks, disk.sectors_per_track,
                     disk.sides, disk.tracks * disk.sectors_per_track * disk.sides,
                     static_cast<unsigned long long>(disk.image_sectors));
    if (!disk.directory_readable) {
        out << "; too short for a directory\n";
        return;
    }
    out << "; " << disk.free_sectors << " sectors free\n";
    if (disk.entries.empty()) {
        return;
    }
    out << "Slot T Name         Length Param1 Param2 Flag First Secs\n";
    Row row;
    for (const D80EntryInfo& e : disk.entries) {
        // The letter is one byte in the Spectrum's character set and is converted like a name, so
        // a damaged one goes through the same conversion.
        row.number(static_cast<std::uint64_t>(e.slot), 4).text(spectrum_text({&e.letter, 1}));
        row.text(quoted(e.name), 12).number(e.length, 6);
        row.number(e.param1, 6).number(e.param2, 6);
        if (e.letter == d80::kHeaderlessLetter) {
            row.hex(e.flag);
        } else {
            // Four blank columns stand in for the flag. Leaving the cell out would shift First and
            // Secs to the left.
            row.text("", 4);
        }
        row.number(e.first_sector, 5).number(e.sectors, 4).print(out);
    }
}

} // namespace

// Order of the output: one summary line, the listing with its own heading, then problems and
// notes. A file that could not be read gets a single line with its error.
void print_table(const FileReport& report, std::ostream& out) {
    const std::string path = path_text(report.path);
    if (report.error) {
        out << path << ": cannot be read: " << *report.error << '\n';
        return;
    }
    std::string summary = strprintf("%s: %s", path.c_str(), format_text(report.format));
    const auto* tzx = std::get_if<TzxListing>(&report.listing);
    if (tzx && tzx->version) {
        // The minor version has two digits, so 1 and 20 print as 1.20, and 1 and 5 as 1.05.
        summary += strprintf(" %u.%02u", tzx->version->first, tzx->version->second);
    }
    summary += strprintf(", %llu bytes", static_cast<unsigned long long>(report.size));
    if (const auto* tape = std::get_if<TapeListing>(&report.listing)) {
        std::size_t blocks = 0;
        for (const TapeBlockInfo& b : tape->blocks) {
            // Runs shown on one line are counted in full: items with counts 1, 1 and 300 make 302
            // blocks. TZX listings have one item per block and use the size of the list.
            blocks += b.count;
        }
        summary += ", " + count_text(blocks, "block", "blocks");
    } else if (tzx) {
        summary += ", " + count_text(tzx->blocks.size(), "block", "blocks");
    }
    // The problem count is shown even when there are none, so that a good result is stated. Notes
    // are mentioned just when there are some.
    summary += report.problems.empty()
                   ? ", no problems"
                   : ", " + count_text(report.problems.size(), "problem", "problems");
    if (!report.notes.empty()) {
        summary += ", " + count_text(report.notes.size(), "note", "notes");
    }
    out << summary << '\n';
    std::visit(
        [&](const auto& listing) {
            if constexpr (!std::is_same_v<std::decay_t<decltype(listing)>, std::monostate>) {
                print_listing(listing, out);
            }
        },
        report.listing);
    // Findings come after the listing, so the block, slot or entry numbers in their messages can
    // be looked up in the lines above.
    for (const Finding& f : report.problems) {
        out << "problem " << f.kind << ": " << f.message << '\n';
    }
    for (const Finding& f : report.notes) {
        out << "note " << f.kind << ": " << f.message << '\n';
    }
}

// Serves a caller that holds all its reports; JsonFiles can also be used directly to write each
// file's text without keeping the reports together.
void print_json(const std::vector<FileReport>& reports, std::ostream& out) {
    JsonFiles files(out);
    for (const FileReport& report : reports) {
        files.add(json_text(report));
    }
    files.end();
}

namespace {

// Every text is valid UTF-8 by now; the handler only keeps a slip from throwing.
std::string dumped(const json& j) {
    // An indent of -1 puts everything on one line without a break at the end, which append_blocks
    // relies on. The false leaves non-ASCII characters as UTF-8 instead of escaping them.
    return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

// A tape's blocks, the last member of its object, go in as text one by one: a tree of them all
// would take a thousand times the file for a file of tiny blocks.
template <typename Listing> void append_blocks(const Listing& tape, std::string& text) {
    // Reopens the finished object by taking off its closing brace: {"notes":[]} becomes
    // {"notes":[],"blocks":[...]}. The text must end in that brace and have at least one member,
    // or the comma would make invalid JSON; report_json ensures both.
    text.pop_back();
    text += ",\"blocks\":[";
    for (std::size_t i = 0; i < tape.blocks.size(); ++i) {
        if (i > 0) {
            text += ',';
        }
        // Each block's tree is freed once its text is appended, so just one exists at a time.
        text += dumped(block_json(tape.blocks[i]));
    }
    text += "]}";
}

} // namespace

// Gives the complete object for one file, ready for JsonFiles::add. Both kinds of tape need their
// blocks appended; for disks and files without a listing the first text is already complete.
std::string json_text(const FileReport& report) {
    std::string text = dumped(report_json(report));
    if (const auto* tape = std::get_if<TapeListing>(&report.listing)) {
        append_blocks(*tape, text);
    } else if (const auto* tzx = std::get_if<TzxListing>(&report.listing)) {
        append_blocks(*tzx, text);
    }
    return text;
}

JsonFiles::JsonFiles(std::ostream& out) : out_(out) {
    // Opens the document at once, so a JsonFiles that has been constructed must be finished with
    // end to give valid JSON. The stream is held by reference and has to outlive it.
    out_ << "{\"files\":[";
}

void JsonFiles::add(const std::string& file) {
    // A comma goes before each file except the first, since it is not known here whether another
    // will follow.
    if (any_) {
        out_ << ',';
    }
    out_ << file;
    any_ = true;
}

void JsonFiles::end() {
    // Closes what the constructor opened and is to be called once, after the last add. With no
    // files added the document is {"files":[]}.
    out_ << "]}\n";
}

} // namespace reel::info

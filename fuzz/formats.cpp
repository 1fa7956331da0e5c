// Every format of the registry on any file. Input: a byte that picks the row (its number modulo
// the rows), then the file.
//
// The row's describer must give a listing that shows its problems and writes JSON that parses,
// and reelinfo run whole must agree on the exit code. A disk row's image, when it opens, reads
// every entry it lists; when it is writable and sound, a file added and removed again must leave
// it sound. A codec row's tape, written out and read back, must read as the blocks it wrote.

#include "formats/registry.hpp"
#include "fuzz/support.hpp"
#include "programs/reelinfo/conversions.hpp"
#include "programs/reelinfo/reelinfo.hpp"
#include "testing/memory_file_system.hpp"

#include <nlohmann/json.hpp>

#include <sstream>

namespace reel::fuzz {
namespace {

void check_description(const formats::Format& row, ByteBuffer file) {
    const formats::Description d = row.describe(std::move(file), {info::conversion_findings});
    require(d.known || (!d.problems.empty() && !d.listing), "an unknown file without a why");
    if (!d.listing) {
        return;
    }
    std::ostringstream table;
    d.listing->print(table);
    std::ostringstream json;
    {
        formats::JsonWriter writer(json);
        writer.begin_object();
        d.listing->write_json(writer);
        writer.end_object();
    }
    require(nlohmann::json::accept(json.str()), "the listing's JSON does not parse");
}

void check_program(std::span<const std::uint8_t> file) {
    MemoryFileSystem fs;
    fs.put("/file", file);
    std::istringstream in;
    std::ostringstream text, json, err;
    const int code = run_reelinfo({"reelinfo", "/file"}, {in, text, err}, fs);
    require(code == 0 || code == 3, "exit code " + std::to_string(code));
    require((code == 3) == (text.str().find("\nproblem ") != std::string::npos),
            "the problems listed are not what the exit code says");
    const int json_code = run_reelinfo({"reelinfo", "--json", "/file"}, {in, json, err}, fs);
    require(json_code == code, "the JSON listing ends with another code");
    require(nlohmann::json::accept(json.str()), "the JSON output does not parse");
}

void check_disk(const formats::DiskFormat& disk, ByteBuffer file) {
    formats::Opened opened = disk.open(std::move(file));
    if (opened.verdict != formats::Opening::usable) {
        return;
    }
    require(opened.image != nullptr, "a usable image without an image");
    formats::DiskImage& image = *opened.image;
    const std::vector<formats::Entry> entries = image.entries();
    for (const formats::Entry& entry : entries) {
        if (entry.readable) {
            (void)image.read(entry);
        }
        (void)image.type_text(entry);
        (void)image.parameters_text(entry);
    }
    const formats::Capabilities can = image.capabilities();
    if (!can.writable || !image.damage({std::nullopt, true}).empty()) {
        return;
    }
    formats::NewEntry added;
    if (can.directories) {
        const std::vector<formats::Directory> directories = image.directories();
        if (directories.empty()) {
            return;
        }
        added.directory = directories.front().number;
    }
    const std::uint8_t name[] = {'f', 'u', 'z', 'z'};
    added.name = formats::FileName::padded(name, can.names);
    added.file.flag = 0xFF;
    added.file.data.assign(100, 0x5A);
    if (image.add(added) != formats::AddResult::ok) {
        return;
    }
    // What the format keeps over the whole image is sealed when the image is written.
    (void)image.finish();
    require(image.damage({std::nullopt, true}).empty(), "adding a file damaged the image");
    const std::vector<formats::Entry> after =
        image.entries(added.directory >= 0 ? std::optional(added.directory) : std::nullopt);
    const formats::Entry* found = nullptr;
    for (const formats::Entry& entry : after) {
        if (entry.name.trimmed().size() == sizeof name &&
            std::equal(name, name + sizeof name, entry.name.trimmed().begin())) {
            found = &entry;
        }
    }
    require(found != nullptr, "the file added is not listed");
    const formats::ReadResult back = image.read(*found);
    require(back.status == formats::ReadStatus::ok && back.file.data == added.file.data,
            "the file added does not read back");
    image.remove(*found);
    (void)image.finish();
    require(image.damage({std::nullopt, true}).empty(), "removing a file damaged the image");
}

void check_codec(const formats::TapeCodec& codec, ByteBuffer file) {
    (void)codec.why_not_a_tape(file);
    (void)codec.cut(file);
    const formats::TapeRead first = codec.read(std::move(file));
    ByteBuffer written;
    codec.start(written);
    codec.append(written, first.tap);
    const formats::TapeRead second = codec.read(written);
    require(!second.damage && !codec.cut(written), "a tape the codec wrote is not whole");
    ByteBuffer again;
    codec.start(again);
    codec.append(again, second.tap);
    require(codec.read(again).tap == second.tap, "a tape written twice reads otherwise");
}

} // namespace
} // namespace reel::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace reel;
    if (size == 0) {
        return 0;
    }
    const auto rows = formats::all_formats();
    const formats::Format& row = rows[data[0] % rows.size()];
    const std::span<const std::uint8_t> file(data + 1, size - 1);
    (void)formats::recognise(file);
    fuzz::check_description(row, ByteBuffer(file.begin(), file.end()));
    fuzz::check_program(file);
    if (row.disk != nullptr) {
        fuzz::check_disk(*row.disk, ByteBuffer(file.begin(), file.end()));
    }
    if (row.codec != nullptr) {
        fuzz::check_codec(*row.codec, ByteBuffer(file.begin(), file.end()));
    }
    return 0;
}

// rawpack adding a file to (or only resealing) an arbitrary existing MB-02 image.
//
// Input: a control byte, the directory, the input file's length and start address, three
// geometry bytes, then the image. Control bit 0 lays the image bytes over a fresh image of the
// given geometry (so short inputs reach deep into sound images), bit 1 makes the image's FAT
// redundancy right first, bit 2 leaves the input file out (only "-o").

#include "fuzz/support.hpp"
#include "programs/rawpack/image.hpp"
#include "programs/rawpack/rawpack.hpp"

#include <map>
#include <sstream>

using namespace reel;
using namespace reel::fuzz;

namespace {

// Where rawpack itself finds the FAT copies and the root sector: the low bytes of the words at
// 12, 14 and 18, and the second copy right after the first.
Layout rawpack_layout(const Bytes& image) {
    Layout layout;
    layout.root_sector = image[12];
    layout.fat_sectors = image[14];
    layout.first_fat = image[18];
    layout.second_fat = layout.first_fat + layout.fat_sectors;
    return layout;
}

Bytes make_fresh_image(std::uint8_t tracks, std::uint8_t sectors, std::uint8_t sides) {
    const auto count = geometry_sectors(tracks % 40 + 1, sectors % 16 + 1, sides % 2 + 1);
    if (!count) {
        return {};
    }
    RawpackDisk disk = new_rawpack_image(static_cast<std::uint16_t>(tracks % 40 + 1),
                                         static_cast<std::uint16_t>(sectors % 16 + 1),
                                         static_cast<std::uint16_t>(sides % 2 + 1), *count);
    seal_fat(disk);
    return std::move(disk.image.bytes);
}

const Bytes& fresh_image(std::uint8_t tracks, std::uint8_t sectors, std::uint8_t sides) {
    static std::map<int, Bytes> made;
    const int key = (tracks % 40) << 16 | (sectors % 16) << 8 | (sides % 2);
    auto found = made.find(key);
    if (found == made.end()) {
        found = made.emplace(key, make_fresh_image(tracks, sectors, sides)).first;
    }
    return found->second;
}

// The input file's bytes: no two sectors alike, so that a sector stored in the wrong place shows.
const Bytes& file_pattern() {
    static const Bytes pattern = [] {
        Bytes bytes(0x10000);
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 1024);
        }
        return bytes;
    }();
    return pattern;
}

// What a successful run says: nothing, unless the image is shorter than its boot sector's
// geometry (byte 0 0x18, byte 3 2, tracks x sectors x sides of 5 to 16384).
std::string cut_warning(const Bytes& image) {
    if (image.size() < 10 || image[0] != 0x18 || image[3] != 2) {
        return "";
    }
    const auto word = [&](std::size_t at) { return image[at] | image[at + 1] << 8; };
    const auto sectors = geometry_sectors(word(4), word(6), word(8));
    if (!sectors || image.size() >= std::size_t{*sectors} * kSectorSize) {
        return "";
    }
    const std::size_t whole = std::size_t{*sectors} * kSectorSize;
    return "rawpack: warning: out.mbd: image cut short: " + std::to_string(whole - image.size()) +
           " of its " + std::to_string(whole) + " bytes missing\n";
}

// The one file entry of `directory` that the run wrote must describe `data` exactly.
void require_stored(const Mb02Image& before, const Mb02Image& image, const Layout& layout,
                    std::size_t directory, const Bytes& data, std::uint16_t address) {
    const std::vector<Mb02DirEntry> entries = added_entries(before, image, layout, directory);
    require(entries.size() == 1,
            "expected exactly one new entry, found " + std::to_string(entries.size()));
    const Mb02DirEntry& entry = entries.front();
    require(entry.kind == kEntryTapeFile && entry.type == 3 && entry.param1 == 0x8000 &&
                entry.param2 == 0x8000 && entry.flag == 0xFF && entry.address == address &&
                entry.file_length == data.size() &&
                entry.data_length == static_cast<std::uint16_t>(data.size()),
            "the new entry's fields are wrong");
    if (data.empty()) {
        require(fat_word(fat_copy(image, layout.first_fat, layout), entry.first_sector) == kFatUsed,
                "an empty file must own one sector of word 0x8000");
        return;
    }
    const auto stored =
        mb02_file_bytes(image, layout, entry.first_sector, static_cast<std::uint32_t>(data.size()));
    require(stored && *stored == data, "the stored file's bytes differ from the input");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input input(data, size);
    const std::uint8_t control = input.byte();
    const std::uint8_t directory = input.byte();
    const std::uint16_t length = input.word();
    const std::uint16_t address = input.word();
    const std::uint8_t tracks = input.byte();
    const std::uint8_t sectors = input.byte();
    const std::uint8_t sides = input.byte();
    Bytes image = input.rest();
    if (control & 1) {
        image = overlay(fresh_image(tracks, sectors, sides), image);
    }
    if (control & 2) {
        seal_mb02(image);
    }
    const bool with_file = (control & 4) == 0;
    const Bytes file(file_pattern().begin(), file_pattern().begin() + length);

    clear_scratch();
    const std::string out_path = scratch("out.mbd");
    const std::string in_path = scratch("in.bin");
    put(out_path, image);
    put(in_path, file);
    std::vector<std::string> args{
        "rawpack", "-d", std::to_string(directory), "-a", std::to_string(address), "-o", out_path};
    if (with_file) {
        args.push_back(in_path);
    }
    std::istringstream in;
    std::ostringstream out, err;
    const int code = run_rawpack(args, {in, out, err}, files());

    require(code == 0 || code == 1 || code == 2, "exit code " + std::to_string(code));
    require(out.str().empty(), "rawpack wrote to standard output");
    require_entries({"in.bin", "out.mbd"});
    const auto after = get(out_path);
    require(after != nullptr, "the image is gone");
    if (code != 0) {
        require(*after == image, "a failed run changed the image");
        return 0;
    }
    require(err.str() == cut_warning(image), "a successful run printed " + err.str());
    if (image.empty()) {
        // A new image of the default geometry.
        require(mb02_problems(*after).empty(), "new image:\n" + mb02_problems(*after));
        return 0;
    }
    require(after->size() == image.size(), "the image changed its length");
    const Layout layout = rawpack_layout(image);
    require(layout_fits(layout, image.size() / kSectorSize),
            "rawpack accepted an image whose layout does not fit");
    const Mb02Image before{std::move(image)};
    const Mb02Image written{take(out_path)};
    require_mb02_changes_confined(before, written.bytes, layout, directory);
    if (with_file) {
        require_stored(before, written, layout, directory, file, address);
    }
    if (mb02_problems(before.bytes).empty()) {
        const std::string problems = mb02_problems(written.bytes);
        require(problems.empty(), "a sound image came out damaged:\n" + problems);
    }
    return 0;
}

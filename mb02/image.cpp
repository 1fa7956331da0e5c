// An MB-02 image in memory, worked on through the disk image interface.

#include "mb02/image.hpp"

#include "common/bytes.hpp"
#include "common/text.hpp"
#include "mb02/check.hpp"
#include "mb02/store.hpp"
#include "mb02/tape_files.hpp"
#include "tape/header_text.hpp"

#include <algorithm>
#include <utility>

namespace reel::mb02 {

const Mb02Format kDiskFormat{};

namespace {

using formats::AddResult;
using formats::Entry;
using formats::FileName;
using formats::NameForm;

// Files are named as on tape; directories and the disk with zero bytes.
constexpr NameForm kFileNames{kNameSize, ' '};
constexpr NameForm kLabels{kNameSize, 0};

Name name_array(const FileName& name, NameForm form) {
    const FileName padded = FileName::padded(name.bytes, form);
    Name out{};
    std::copy(padded.bytes.begin(), padded.bytes.end(), out.begin());
    return out;
}

FileName file_name(const Name& name, NameForm form) {
    FileName out;
    out.form = form;
    out.bytes.assign(name.begin(), name.end());
    return out;
}

std::vector<std::string> described(const std::vector<Problem>& problems) {
    std::vector<std::string> lines;
    lines.reserve(problems.size());
    for (const Problem& problem : problems) {
        lines.push_back(describe(problem));
    }
    return lines;
}

std::vector<std::string> image_damage(std::span<const std::uint8_t> bytes, std::size_t held,
                                      const formats::WriteScope& scope) {
    WriteScope own;
    if (scope.directory) {
        own.directory = static_cast<std::size_t>(*scope.directory);
    }
    own.anywhere = scope.anywhere;
    return described(damage_for_writing(bytes, held, own));
}

void zero_sector(std::span<std::uint8_t> sector) {
    std::fill(sector.begin(), sector.end(), std::uint8_t{0});
}

class Mb02Disk final : public formats::DiskImage {
public:
    explicit Mb02Disk(Store store) : store_(std::move(store)) {}

    formats::Capabilities capabilities() const override { return kDiskFormat.capabilities(); }

    FileName label() const override {
        return file_name(decode_boot_sector(store_.image.sector(0)).disk_name, kLabels);
    }

    std::vector<formats::Directory> directories() const override {
        std::vector<formats::Directory> found;
        for (std::size_t d = 0; d < kRootSlots; ++d) {
            const Mb02RootSlot slot = decode_root_slot(root(), d);
            if (!slot.exists()) {
                continue;
            }
            formats::Directory directory;
            directory.number = static_cast<int>(d);
            ChainRead chain = read_chain(store_, slot.first_sector());
            Name name{};
            Name first{};
            if (!chain.sectors.empty()) {
                const Mb02DirEntry header =
                    decode_entry(store_.image.sector(chain.sectors.front()).first(kEntrySize));
                first = header.name;
                if (header.kind == kEntryDirectoryHeader) {
                    name = header.name;
                }
            }
            directory.name = file_name(name, kLabels);
            directory.first_name = file_name(first, kLabels);
            if (chain.fault != ChainFault::none) {
                directory.broken = chain_fault_text(chain.fault);
            }
            directory.places = std::move(chain.sectors);
            found.push_back(std::move(directory));
        }
        return found;
    }

    void visit_entries(const formats::EntryListing& listing,
                       const std::function<bool(const Entry&)>& visit) const override {
        const std::optional<int> directory = listing.directory;
        // One entry, its name's bytes kept from one to the next.
        Entry entry;
        for (std::size_t d = 0; d < kRootSlots; ++d) {
            if ((!directory || *directory == static_cast<int>(d)) &&
                decode_root_slot(root(), d).exists() && !directory_entries(d, entry, visit)) {
                return;
            }
        }
    }

    std::string type_text(const Entry& entry) const override {
        const Mb02DirEntry decoded = at(entry);
        switch (entry_kind(decoded.kind)) {
        case EntryKind::header_and_body:
            return tape::type_text(decoded.type);
        case EntryKind::header_only:
            return tape::type_text(decoded.type) + " header";
        case EntryKind::body_only:
            return "Headerless";
        case EntryKind::free:
        case EntryKind::directory_header:
        case EntryKind::unknown:
            break;
        }
        return strprintf("Kind 0x%02X", decoded.kind);
    }

    std::string parameters_text(const Entry& entry) const override {
        const Mb02DirEntry decoded = at(entry);
        switch (entry_kind(decoded.kind)) {
        case EntryKind::header_and_body:
        case EntryKind::header_only: {
            // The parameters a tape of the file carries (a raw binary's load address, say).
            const auto header = entry_tape_file(entry_bytes_at(entry)).file.header;
            return tape::parameters_text(decoded.type, header ? header->param1 : decoded.param1,
                                         decoded.param2);
        }
        case EntryKind::body_only:
            return strprintf("flag 0x%02X", decoded.flag);
        case EntryKind::free:
        case EntryKind::directory_header:
        case EntryKind::unknown:
            break;
        }
        return "";
    }

    using formats::DiskImage::read;
    formats::ReadResult read(const Entry& entry,
                             const formats::ReadOptions& options) const override {
        formats::ReadResult result;
        EntryTapeFile blocks = entry_tape_file(entry_bytes_at(entry));
        if (options.tape_files_only) {
            if (blocks.fate == EntryFate::none) {
                result.status = formats::ReadStatus::no_file;
                return result;
            }
            if (blocks.fate == EntryFate::skipped) {
                result.status = formats::ReadStatus::not_a_file;
                result.why = blocks.why;
                return result;
            }
            result.file.header = blocks.file.header;
            result.file.flag = blocks.file.flag;
            if (blocks.file.has_data() && blocks.length > 0) {
                read_data(blocks.first_sector, blocks.length, options, result);
            }
            return result;
        }
        const Mb02DirEntry decoded = at(entry);
        if (has_body(entry_kind(decoded.kind)) && decoded.file_length > 0) {
            read_data(first_sector_of(decoded), decoded.file_length, options, result);
            if (result.status != formats::ReadStatus::ok) {
                return result;
            }
        }
        if (blocks.fate != EntryFate::file) {
            result.status = formats::ReadStatus::not_a_file;
            result.why = blocks.why.empty() ? "it is no file" : blocks.why;
            return result;
        }
        result.file.header = blocks.file.header;
        result.file.flag = blocks.file.flag;
        return result;
    }

    std::vector<std::string> damage(const formats::WriteScope& scope) const override {
        return image_damage(store_.image.bytes, store_.image.bytes.size(), scope);
    }

    AddResult add(const formats::NewEntry& added) override {
        const std::size_t length = added.length();
        if (length > capabilities().largest_file) {
            return AddResult::too_long;
        }
        const formats::SpectrumFile& file = added.file;
        Mb02DirEntry entry = file.header ? tape_file_entry(*file.header)
                                         : headerless_entry(static_cast<std::uint32_t>(length));
        entry.name = name_array(added.name, kFileNames);
        entry.address = added.load_address.value_or(kTapeFileAddress);
        entry.file_length = static_cast<std::uint32_t>(length);
        entry.flag = file.flag.value_or(0xFF);
        if (added.directory < 0 || added.directory >= static_cast<int>(kRootSlots) ||
            !decode_root_slot(root(), static_cast<std::size_t>(added.directory)).exists()) {
            return AddResult::directory_full;
        }
        const bool from_tape = added.from_tape.has_value();
        const std::uint32_t first = find_data_sector(store_, 0);
        // A file read from a tape stream takes a sector even when it holds nothing.
        if (first == 0 && (from_tape || length > 0)) {
            return AddResult::table_full;
        }
        entry.first_sector = static_cast<std::uint16_t>(first);
        if (!add_entry(store_, static_cast<std::uint8_t>(added.directory), entry)) {
            return AddResult::directory_full;
        }
        // From a tape, the store also takes the byte after the file where there is room.
        if (!store_file_data(store_, entry, added.source())) {
            return AddResult::disk_full;
        }
        if (!from_tape && length > 0) {
            // Whatever the rest of the last sector held before goes too.
            const ChainRead chain = read_chain(store_, first, length);
            const auto last = store_.image.sector(chain.sectors.back());
            const std::size_t used = length - (chain.sectors.size() - 1) * kSectorSize;
            std::fill(last.begin() + static_cast<std::ptrdiff_t>(used), last.end(),
                      std::uint8_t{0});
        }
        return AddResult::ok;
    }

    void remove(const Entry& entry) override {
        const Mb02DirEntry decoded = at(entry);
        const bool data = has_body(entry_kind(decoded.kind));
        const std::uint32_t first = first_sector_of(decoded);
        if (data && decoded.file_length > 0) {
            free_chain(first, decoded.file_length);
        } else if (data && owns_empty_sector(entry.offset, first)) {
            fat_set(store_, first, 0);
            zero_sector(store_.image.sector(first));
        }
        const auto slot = std::span(store_.image.bytes).subspan(entry.offset, kEntrySize);
        std::fill(slot.begin(), slot.end(), std::uint8_t{0});
    }

    void rename(const Entry& entry, const FileName& name) override {
        const Name stored = name_array(name, kFileNames);
        std::copy(stored.begin(), stored.end(), store_.image.bytes.begin() + entry.offset + 6);
    }

    void set_label(const FileName& name) override {
        const auto sector0 = store_.image.sector(0);
        Mb02BootSector boot = decode_boot_sector(sector0);
        boot.disk_name = name_array(name, kLabels);
        encode_boot_sector(boot, sector0);
    }

    bool make_directory(int number, const FileName& name) override {
        return create_directory(store_, static_cast<std::size_t>(number),
                                name_array(name, kLabels));
    }

    void rename_directory(int number, const FileName& name) override {
        const auto slot = static_cast<std::size_t>(number);
        const auto root_bytes = store_.image.sector(store_.layout.root_sector);
        Mb02RootSlot found = decode_root_slot(root_bytes, slot);
        const Name stored = name_array(name, kLabels);
        // The root slot checks the name its directory's header entry holds.
        found.name_check = xor_bytes(stored);
        encode_root_slot(found, root_bytes, slot);
        const auto header = store_.image.sector(found.first_sector());
        std::copy(stored.begin(), stored.end(), header.begin() + 6);
    }

    std::optional<std::uint64_t> free_bytes() const override {
        return std::uint64_t{free_sector_count(store_)} * kSectorSize;
    }

    void remove_directory(int number) override {
        const auto slot = static_cast<std::size_t>(number);
        free_chain(decode_root_slot(root(), slot).first_sector(), std::nullopt);
        encode_root_slot(Mb02RootSlot{}, store_.image.sector(store_.layout.root_sector), slot);
    }

    std::span<const std::uint8_t> finish() override {
        seal_fat(store_);
        return bytes();
    }

    std::span<const std::uint8_t> bytes() const override { return store_.image.bytes; }

private:
    std::span<const std::uint8_t> root() const {
        return store_.image.sector(store_.layout.root_sector);
    }

    std::span<const std::uint8_t> entry_bytes_at(const Entry& entry) const {
        return std::span<const std::uint8_t>(store_.image.bytes).subspan(entry.offset, kEntrySize);
    }

    Mb02DirEntry at(const Entry& entry) const { return decode_entry(entry_bytes_at(entry)); }

    // A file's `length` bytes from `first` on, as `options` asks for them.
    void read_data(std::uint32_t first, std::uint32_t length, const formats::ReadOptions& options,
                   formats::ReadResult& result) const {
        ChainRead chain = read_chain(store_, first, length);
        if (chain.fault != ChainFault::none) {
            result.places = std::move(chain.sectors);
            result.status = formats::ReadStatus::broken;
            result.why = "its chain is broken";
            return;
        }
        if (options.in_place) {
            std::uint32_t left = length;
            result.pieces.reserve(chain.sectors.size());
            for (std::size_t i = 0; left > 0; ++i) {
                const std::uint32_t take = std::min<std::uint32_t>(left, kSectorSize);
                result.pieces.push_back(store_.image.sector(chain.sectors[i]).first(take));
                left -= take;
            }
        } else {
            const auto bytes = chain_bytes(store_, chain, length);
            result.file.data.assign(bytes.begin(), bytes.end());
        }
        result.places = std::move(chain.sectors);
    }

    // A directory's sectors as far as its chain can be followed.
    std::vector<std::uint32_t> directory_sectors(std::size_t directory) const {
        return read_chain(store_, decode_root_slot(root(), directory).first_sector()).sectors;
    }

    // The entries counted over the directory's chain, its header entry 0; false once `visit`
    // asked to stop.
    bool directory_entries(std::size_t directory, Entry& entry,
                           const std::function<bool(const Entry&)>& visit) const {
        std::size_t number = 0;
        for (const std::uint32_t sector : directory_sectors(directory)) {
            const auto bytes = store_.image.sector(sector);
            for (std::size_t i = 0; i < kEntriesPerSector; ++i, ++number) {
                const std::uint8_t kind = bytes[i * kEntrySize];
                if ((number == 0 && kind == kEntryDirectoryHeader) || !entry_in_use(kind)) {
                    continue;
                }
                const Mb02DirEntry decoded =
                    decode_entry(bytes.subspan(i * kEntrySize, kEntrySize));
                entry.directory = static_cast<int>(directory);
                entry.number = number;
                entry.offset = sector * kSectorSize + i * kEntrySize;
                entry.name.form = kFileNames;
                entry.name.bytes.assign(decoded.name.begin(), decoded.name.end());
                entry.length = decoded.file_length;
                entry.type = decoded.type;
                const EntryKind k = entry_kind(decoded.kind);
                entry.readable = k == EntryKind::header_and_body || k == EntryKind::header_only ||
                                 k == EntryKind::body_only;
                if (!visit(entry)) {
                    return false;
                }
            }
        }
        return true;
    }

    void free_chain(std::uint32_t first, std::optional<std::uint64_t> length) {
        const ChainRead chain = read_chain(store_, first, length);
        for (const std::uint32_t sector : chain.sectors) {
            fat_set(store_, sector, 0);
            zero_sector(store_.image.sector(sector));
        }
    }

    // Removing one of several empty files that name one sector leaves it to the others.
    bool owns_empty_sector(std::size_t offset, std::uint32_t first) const {
        if (!empty_file_may_own(chain_space(store_), first)) {
            return false;
        }
        for (const Entry& other : entries(std::nullopt)) {
            const Mb02DirEntry decoded = at(other);
            if (other.offset != offset && has_body(entry_kind(decoded.kind)) &&
                decoded.file_length == 0 && first_sector_of(decoded) == first) {
                return false;
            }
        }
        return true;
    }

    Store store_;
};

} // namespace

std::unique_ptr<formats::DiskImage> disk_image(Store store) {
    return std::make_unique<Mb02Disk>(std::move(store));
}

formats::Capabilities Mb02Format::capabilities() const {
    formats::Capabilities can;
    can.directories = true;
    can.names = kFileNames;
    can.labels = kLabels;
    return can;
}

std::size_t Mb02Format::largest_image() const {
    return std::size_t{kMaxSectors} * kSectorSize;
}

formats::Opened Mb02Format::open(ByteBuffer bytes) const {
    formats::Opened result;
    Opened opened = open_for_reading(std::move(bytes));
    switch (opened.verdict) {
    case formats::Opening::usable:
        break;
    case formats::Opening::not_image:
        result.verdict = formats::Opening::not_image;
        return result;
    case formats::Opening::unsupported:
        result.verdict = formats::Opening::unsupported;
        return result;
    case formats::Opening::damaged:
        result.verdict = formats::Opening::damaged;
        return result;
    }
    Store store;
    static_cast<Volume&>(store) = std::move(opened.volume);
    // Files go where the converters would put them.
    store.policy = kConverterPolicy;
    adopt_layout(store, store.layout);
    result.verdict = formats::Opening::usable;
    result.image = std::make_unique<Mb02Disk>(std::move(store));
    return result;
}

std::unique_ptr<formats::DiskImage> Mb02Format::create(const formats::NewImage& image) const {
    const formats::DiskGeometry asked = image.geometry(usual_geometry());
    const auto sectors = geometry_sectors(asked.tracks, asked.sectors_per_track, asked.sides);
    if (!sectors) {
        return nullptr;
    }
    const ConverterGeometry& vault = kReelvaultGeometry;
    const bool large = asked.tracks == vault.tracks &&
                       asked.sectors_per_track == vault.sectors_per_track &&
                       asked.sides == vault.sides;
    // Any geometry gives at most kMaxSectors, so each of its numbers fits a boot word.
    const ConverterGeometry any{static_cast<std::uint16_t>(asked.tracks),
                                static_cast<std::uint16_t>(asked.sectors_per_track),
                                static_cast<std::uint16_t>(asked.sides), *sectors,
                                kReelkitGeometry.boot_signature};
    Store store;
    new_image(store, large ? vault : any, image.seed);
    auto made = std::make_unique<Mb02Disk>(std::move(store));
    if (!image.label.bytes.empty()) {
        made->set_label(image.label);
    }
    return made;
}

formats::DiskGeometry Mb02Format::usual_geometry() const {
    return {kReelkitGeometry.tracks, kReelkitGeometry.sectors_per_track, kReelkitGeometry.sides};
}

std::string Mb02Format::geometry_refusal(const formats::DiskGeometry& geometry) const {
    if (geometry_sectors(geometry.tracks, geometry.sectors_per_track, geometry.sides)) {
        return {};
    }
    return strprintf("MB-02 disks have %u to %u sectors", kMinSectors, kMaxSectors);
}

std::vector<std::string> Mb02Format::damage(std::span<const std::uint8_t> bytes, std::size_t held,
                                            const formats::WriteScope& scope) const {
    return image_damage(bytes, held, scope);
}

formats::StoredAs Mb02Format::stored_as(const formats::SpectrumFile& file, std::size_t) const {
    // An entry keeps the whole header and the flag; only files with a header have a name of
    // their own in the directory.
    formats::StoredAs stored;
    stored.back.header = file.header;
    stored.back.flag = file.flag;
    if (file.header) {
        stored.key = formats::FileKey{file.header->type,
                                      {file.header->name.begin(), file.header->name.end()}};
        stored.name = file_name(file.header->name, kFileNames);
    } else {
        stored.name = file_name(headerless_entry(0).name, kFileNames);
    }
    return stored;
}

} // namespace reel::mb02

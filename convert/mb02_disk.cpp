// The tape-to-MB-02 converters' run: reelkit's and reelvault's entries, messages and checks.
#include "convert/mb02_disk.hpp"

#include "common/exit_codes.hpp"
#include "common/names.hpp"
#include "common/text.hpp"
#include "convert/tape_to_disk.hpp"
#include "mb02/check.hpp"
#include "mb02/image.hpp"

#include <memory>
#include <ostream>

namespace reel::convert {

using namespace mb02;

namespace {

std::string converter_help(const ConverterProgram& program, const std::string& name) {
    return strprintf("Usage: %s [OPTION]... TAPE DIRECTORY IMAGE\n", name.c_str()) +
           "Stores every file of TAPE, a TAP, TZX or PZX tape (- for standard input), in\n"
           "directory DIRECTORY (0 to 255) of IMAGE,\nan MB-02 disk image of " +
           std::string(program.geometry_text) +
           ".\n"
           "A missing IMAGE is formatted anew; a missing directory is created, named after the\n"
           "tape path up to its first '.' (at most 10 bytes).\n"
           "\n" +
           name_option_help("directory") + std::string(kTapeProgramOptionsHelp) +
           std::string(kStrictOptionHelp) +
           "\n"
           "Exit status: 0 done, 1 wrong command line, 2 a file cannot be read, 3 not an MB-02\n"
           "image (or one too damaged to extend), 4 an image of another geometry, 5 disk,\n"
           "directory or FAT full, 6 the image cannot be written, 8 with --strict: done, but\n"
           "something of the tape was not kept as it was.\n";
}

} // namespace

namespace {

// "FAT full!!!" comes when no sector a file may take is left: the table has a word for every
// sector of the disk, so it is the disk that is full. A listing of the image may still count
// free sectors: those the run's earlier files took (the image is written only whole, so it
// keeps them free), and any the table marks free that are the disk's own (boot sector, table
// copies, root) or lie where no link word reaches. The line says which.
std::string no_sector_left(const Store& store, std::uint32_t free_at_start) {
    std::uint32_t marked = 0;
    // Sector 0's word holds the table's check byte.
    for (std::uint32_t sector = 1; sector < store.limit; ++sector) {
        marked += fat_is_free(fat_get(store, sector)) ? 1 : 0;
    }
    std::string text = "no free sector is left for a file (";
    text += free_at_start == 0 ? std::string("the image had none")
            : free_at_start == 1
                ? std::string("the tape's earlier files took the one that was free")
                : strprintf("the tape's earlier files took the %u that were free", free_at_start);
    if (marked > 0) {
        text += strprintf("; the %u sector%s the allocation table still marks free %s the "
                          "disk's own or beyond sector %u, where no file can go",
                          marked, marked == 1 ? "" : "s", marked == 1 ? "is" : "are",
                          kLinkableSectors - 1);
    }
    text += ")";
    return text;
}

} // namespace

namespace {

// The directory is made, named after the tape or as the user chose, when it does not exist.
class Mb02Disk final : public DiskForTape {
public:
    // A directory that `chosen_name` does not name is named after `name_path`.
    Mb02Disk(const ConverterGeometry& geometry, std::uint8_t directory,
             std::optional<std::string> chosen_name, const std::string& name_path,
             const std::string& image_path, std::uint32_t time_seed)
        : geometry_(geometry), directory_(directory),
          name_(chosen_name ? take_name<kNameSize>(*chosen_name)
                            : take_base_name<kNameSize>(name_path)),
          chosen_name_(std::move(chosen_name)), name_path_(name_path), image_path_(image_path),
          time_seed_(time_seed) {}

    std::size_t image_size() const override {
        return std::size_t{geometry_.image_sectors} * kSectorSize;
    }

    std::size_t whole_size(std::span<const std::uint8_t> file) const override {
        return whole_image_size(file);
    }

    std::optional<Failure> open(std::optional<ByteBuffer> existing, std::uint64_t length,
                                const Report& report) override {
        if (existing) {
            held_ = length;
            load_image(store_, geometry_, std::move(*existing));
        } else {
            new_image(store_, geometry_, time_seed_);
            create_directory(store_, directory_, name_);
            created_ = true;
        }
        return check(report);
    }

    const formats::Format& format() const override {
        return formats::format(formats::FormatId::mb02);
    }

    formats::DiskImage& image() override { return *image_; }

    int directory() const override { return directory_; }

    std::vector<FileKey> directory_keys() override { return keys_; }

    StoreStop stop(formats::AddResult result) const override {
        switch (result) {
        case formats::AddResult::table_full: {
            // What the table still marks free is counted on the image as it stands now.
            Store now;
            load_image(now, geometry_, image_->bytes());
            check_image(now, directory_);
            return {"FAT full!!!\n", no_sector_left(now, free_at_start_)};
        }
        case formats::AddResult::directory_full:
            return {"Root full!!!\n",
                    strprintf("directory %u is full and no free sector is left for it to grow",
                              unsigned{directory_})};
        case formats::AddResult::ok:
        case formats::AddResult::disk_full:
        case formats::AddResult::too_long:
            break;
        }
        return {"Disk full!!!\n", "the disk is full"};
    }

    std::string_view kind() const override { return kMb02Kind; }

    std::string cannot_create_message(const std::string& path) const override {
        return strprintf("Can't create MB-02 image file '%s'!\n", path.c_str());
    }

    std::optional<NamedAfterPath> named_after_path() const override { return named_after_; }

private:
    std::vector<FileKey> keys_of_directory() {
        std::vector<FileKey> keys;
        const auto root = store_.image.sector(store_.layout.root_sector);
        const auto chain =
            directory_chain(store_, decode_root_slot(root, directory_).first_sector());
        for (const std::uint32_t sector : chain.value_or(std::vector<std::uint32_t>{})) {
            for (std::size_t i = 0; i < kEntriesPerSector; ++i) {
                const Mb02DirEntry entry =
                    decode_entry(entry_bytes(store_.image.sector(sector), i));
                // Only files with a tape header have a name of their own.
                const EntryKind kind = entry_kind(entry.kind);
                if (kind == EntryKind::header_and_body || kind == EntryKind::header_only) {
                    keys.push_back({entry.type, {entry.name.begin(), entry.name.end()}});
                }
            }
        }
        return keys;
    }

    std::optional<Failure> check(const Report& report) {
        const Failure not_an_image{
            kExitNotImage,
            strprintf("Input file '%s' is not MB-02+ image!\n", image_path_.c_str()),
            {}};
        switch (check_image(store_, directory_)) {
        case formats::Opening::usable:
            break;
        case formats::Opening::not_image:
        case formats::Opening::damaged:
            return not_an_image;
        case formats::Opening::unsupported:
            return Failure{
                kExitUnsupported,
                strprintf("Existing MB-02+ image in '%s' is not supported!\n", image_path_.c_str()),
                {}};
        }
        // Damage the run would build on or hide is refused before anything is built on it.
        if (!created_) {
            const auto damage = damage_for_writing(store_.image.bytes, held_, {directory_});
            if (!damage.empty()) {
                Failure refused = not_an_image;
                for (const Problem& problem : damage) {
                    refused.details.push_back(image_path_ + ": " + describe(problem));
                }
                return refused;
            }
        }
        // A directory that exists keeps its name: renaming it would change what is stored.
        if (chosen_name_ && !created_ &&
            decode_root_slot(store_.image.sector(store_.layout.root_sector), directory_).exists()) {
            report.err << report.program
                       << strprintf(": warning: name '%s' not used: directory %u of '%s' exists "
                                    "already and keeps its own\n",
                                    chosen_name_->c_str(), unsigned{directory_},
                                    image_path_.c_str());
        }
        const bool made =
            created_ ||
            !decode_root_slot(store_.image.sector(store_.layout.root_sector), directory_).exists();
        if (!ensure_directory(store_, directory_, name_)) {
            return Failure{
                kExitStopped,
                "Root full!!!\n",
                {image_path_ + strprintf(": no free sector is left for directory %u; nothing was "
                                         "stored, the image is left as it was",
                                         unsigned{directory_})}};
        }
        if (made && !chosen_name_) {
            named_after_ = {strprintf("directory %u", unsigned{directory_}), name_path_};
        }
        keys_ = keys_of_directory();
        free_at_start_ = free_sector_count(store_);
        image_ = mb02::disk_image(std::move(store_));
        return std::nullopt;
    }

    ConverterGeometry geometry_;
    std::uint8_t directory_;
    Name name_;
    std::optional<std::string> chosen_name_;
    std::string name_path_;
    std::optional<NamedAfterPath> named_after_;
    bool created_ = false; // the image is a new one, and the directory ours
    // Bytes of an existing image's file: zeros complete a shorter one to the image size.
    std::uint64_t held_ = 0;
    std::string image_path_;
    std::uint32_t time_seed_;
    // Until the image is accepted; then the image holds it.
    Store store_;
    std::unique_ptr<formats::DiskImage> image_;
    std::vector<FileKey> keys_;
    // The sectors a file could take before the walk stored its first file.
    std::uint32_t free_at_start_ = 0;
};

} // namespace

std::optional<std::uint8_t> parse_directory_number(std::string_view text) {
    if (text.empty()) {
        return std::nullopt;
    }
    unsigned value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + static_cast<unsigned>(c - '0');
        if (value > 255) {
            return std::nullopt;
        }
    }
    return static_cast<std::uint8_t>(value);
}

std::string directory_number_refusal(const std::string& given) {
    return strprintf("invalid directory number '%s': it must be 0 to 255", given.c_str());
}

int run_converter(const ConverterProgram& program, std::vector<std::string> args, Streams io,
                  FileSystem& fs, std::uint32_t time_seed) {
    const std::string name = !program.usage_names_invocation ? std::string(program.name)
                             : args.empty()                  ? std::string()
                                                             : args[0];
    const std::string program_name = invocation_name(args, std::string(program.name));
    const ProgramTexts texts{program.banner, converter_help(program, program_name),
                             "Syntax: " + name +
                                 " <tapfile.tap> <number of directory> <mbdfile.mbd>\n"};
    static constexpr OptionSpec kOptions[] = {kNameOption, kQuietOption, kStrictOption, kHelpOption,
                                              kVersionOption};
    const ParsedArguments parsed = parse_arguments(args, kOptions);
    if (const auto end = answer_help_or_version(parsed, io.out, texts)) {
        return *end;
    }
    Console console = make_console(io, program_name, given(parsed, kQuietOption), false);
    console.strict = given(parsed, kStrictOption);
    if (const auto end = begin_console(console, texts, parsed)) {
        return *end;
    }
    const std::optional<std::string> chosen_name = given_name(parsed);
    const std::vector<std::string>& operands = parsed.operands;
    if (operands.size() != 3) {
        return wrong_command_line(console, texts.usage, "");
    }
    const auto directory = parse_directory_number(operands[1]);
    if (!directory) {
        return wrong_command_line(console, "Wrong number of directory!!!\n",
                                  directory_number_refusal(operands[1]));
    }
    Mb02Disk disk(program.geometry, *directory, chosen_name, operands[0], operands[2], time_seed);
    return run_reporting_out_of_memory({console.messages, kNoMemoryMessage, kExitCannotOpen}, [&] {
        return report_failure(console,
                              tape_to_disk(fs, io.in, operands[0], operands[2], disk, console));
    });
}

} // namespace reel::convert

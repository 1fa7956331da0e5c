// reelinfo run whole on any TZX file in memory: the TZX walk, the TAP walk over the blocks it
// takes, and both ways of showing them. What it takes, and what it notes as skipped or finds
// malformed, must be what the converters take and warn about.
// Input: the file after its 8-byte signature (version bytes, then the blocks).

#include "fuzz/reelinfo.hpp"
#include "programs/reelinfo/reelinfo.hpp"
#include "tape/tzx.hpp"
#include "testing/memory_file_system.hpp"

#include <algorithm>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace reel;
    ByteBuffer file(tape::kTzxSignature.begin(), tape::kTzxSignature.end());
    file.insert(file.end(), data, data + size);
    const info::FileReport report = info::inspect_tzx(file);
    fuzz::check_report(report);

    const tape::TzxTape converted = tape::tzx_to_tap(file);
    fuzz::require(!converted.damaged || !report.problems.empty(), "damage without a problem");
    const auto& listing = std::get<info::TzxListing>(report.listing);
    std::size_t taken_bytes = 0;
    for (const info::TzxBlockInfo& block : listing.blocks) {
        fuzz::require(block.block.offset < file.size(), "a block outside the file");
        taken_bytes += block.taken ? block.block.length + 2 : 0;
    }
    fuzz::require(taken_bytes == converted.tap.size(), "other blocks taken than the converters'");
    const auto warned =
        std::ranges::count_if(report.notes,
                              [](const info::Finding& note) {
                                  // What a disk would change of the blocks taken is told by the
                                  // walk, not by the TZX reader.
                                  return note.kind != "skipped_no_data" &&
                                         note.kind != "turbo_checksum" &&
                                         note.kind != "duplicate_name" &&
                                         !note.kind.starts_with("d80_");
                              }) +
        std::ranges::count(report.problems, "malformed_block", &info::Finding::kind);
    fuzz::require(static_cast<std::size_t>(warned) == converted.warnings.size(),
                  "other notes than the converters' warnings");

    MemoryFileSystem fs;
    fs.put("/file", file);
    std::istringstream in;
    std::ostringstream out, err;
    const int code = run_reelinfo({"reelinfo", "--json", "/file"}, {in, out, err}, fs);
    fuzz::require(code == info::exit_code_of(report), "exit code " + std::to_string(code));
    fuzz::require(nlohmann::json::accept(out.str()), "the JSON output does not parse");
    return 0;
}

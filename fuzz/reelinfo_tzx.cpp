// reelinfo run whole on any TZX file in memory: the TZX walk, the TAP walk over the blocks it
// takes, and both ways of showing them. What it takes, and what it notes as skipped or finds
// malformed, must be what the converters take and warn about.
// Input: the file after its 8-byte signature (version bytes, then the blocks).

#include "fuzz/support.hpp"
#include "programs/reelinfo/reelinfo.hpp"
#include "tape/tzx.hpp"
#include "testing/memory_file_system.hpp"

#include <nlohmann/json.hpp>

#include <sstream>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace reel;
    ByteBuffer file(tape::kTzxSignature.begin(), tape::kTzxSignature.end());
    file.insert(file.end(), data, data + size);
    MemoryFileSystem fs;
    fs.put("/file", file);
    std::istringstream in;
    std::ostringstream out, err, table;
    const int code = run_reelinfo({"reelinfo", "--json", "/file"}, {in, out, err}, fs);
    fuzz::require(code == 0 || code == 3, "exit code " + std::to_string(code));
    const int table_code = run_reelinfo({"reelinfo", "/file"}, {in, table, err}, fs);
    fuzz::require(table_code == code, "the table ends with another code");
    const nlohmann::json report = nlohmann::json::parse(out.str(), nullptr, false);
    fuzz::require(!report.is_discarded(), "the JSON output does not parse");
    const nlohmann::json& listed = report["files"][0];
    fuzz::require(listed["format"] == "tzx", "a TZX file not listed as one");

    const tape::TzxTape converted = tape::tzx_to_tap(file);
    const nlohmann::json& problems = listed["problems"];
    fuzz::require(!converted.damaged || !problems.empty(), "damage without a problem");
    std::size_t taken_bytes = 0;
    for (const nlohmann::json& block : listed["blocks"]) {
        fuzz::require(block["offset"].get<std::size_t>() < file.size(), "a block outside the file");
        taken_bytes += block["taken"].get<bool>() ? block["length"].get<std::size_t>() + 2 : 0;
    }
    fuzz::require(taken_bytes == converted.tap.size(), "other blocks taken than the converters'");
    std::size_t warned = 0;
    for (const nlohmann::json& note : listed["notes"]) {
        // What a disk would change of the blocks taken is told by the walk, not by the TZX
        // reader.
        const std::string kind = note["kind"];
        warned += kind != "skipped_no_data" && kind != "turbo_checksum" &&
                  kind != "duplicate_name" && !kind.starts_with("d80_");
    }
    for (const nlohmann::json& problem : problems) {
        warned += problem["kind"] == "malformed_block";
    }
    fuzz::require(warned == converted.warnings.size(), "other notes than the converters' warnings");
    return 0;
}

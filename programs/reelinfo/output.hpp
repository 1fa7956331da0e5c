#pragma once
// The two ways reelinfo shows its reports: a table for people, one JSON document for scripts.

#include "programs/reelinfo/report.hpp"

#include <iosfwd>
#include <string>
#include <vector>

namespace reel::info {

// One file's section of the table; no line is wider than 100 columns unless a name holds bytes
// that need escapes.
void print_table(const FileReport& report, std::ostream& out);

// {"files": [...]} with one object per report, in order, and a final line break.
void print_json(const std::vector<FileReport>& reports, std::ostream& out);

// One report's object of that document.
std::string json_text(const FileReport& report);

// The document written a file at a time, so that only one file's listing is ever held as JSON.
class JsonFiles {
public:
    explicit JsonFiles(std::ostream& out);
    void add(const std::string& file);
    void end();

private:
    std::ostream& out_;
    bool any_ = false;
};

} // namespace reel::info

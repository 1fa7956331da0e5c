// Files named as users type them and as ls prints them.

#include "programs/reeldisk/file_names.hpp"

#include "common/text.hpp"
#include "tape/header_text.hpp"

#include <algorithm>
#include <map>
#include <utility>

namespace reel::reeldisk {

namespace {

// The block graphic of 0x80 is an empty cell, which reads back as a space: it is written as its
// byte instead.
constexpr std::uint8_t kEmptyGraphic = 0x80;

std::optional<std::size_t> parse_number(std::string_view digits) {
    if (digits.empty() || digits.size() > 6) {
        return std::nullopt;
    }
    std::size_t value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + static_cast<std::size_t>(c - '0');
    }
    return value;
}

} // namespace

std::string quoted(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '\'';
    out.append(text);
    out += '\'';
    return out;
}

std::optional<std::uint8_t> parse_directory(std::string_view text) {
    if (!text.empty() && text.back() == '/') {
        text.remove_suffix(1);
    }
    const auto value = text.size() <= 3 ? parse_number(text) : std::nullopt;
    if (!value || *value > 255) {
        return std::nullopt;
    }
    return static_cast<std::uint8_t>(*value);
}

std::optional<std::vector<std::uint8_t>> parse_name(std::string_view text, std::size_t length) {
    std::vector<std::uint8_t> name = tape::spectrum_bytes(text);
    while (!name.empty() && (name.back() == ' ' || name.back() == 0)) {
        name.pop_back();
    }
    if (name.size() > length) {
        return std::nullopt;
    }
    return name;
}

std::string too_long_name(std::string_view text, std::size_t length) {
    return quoted(text) + strprintf(" is longer than the %zu bytes of a name", length);
}

std::variant<FileSpec, std::string> parse_file_spec(std::string_view text,
                                                    const formats::Capabilities& image,
                                                    std::string_view image_words) {
    FileSpec spec;
    if (image.directories) {
        const std::size_t slash = text.find('/');
        if (slash == std::string_view::npos) {
            return "a file of " + std::string(image_words) + " is named DIR/NAME or DIR/#N";
        }
        spec.directory = parse_directory(text.substr(0, slash));
        if (!spec.directory) {
            return quoted(text.substr(0, slash)) + " is no directory number (0 to 255)";
        }
        text.remove_prefix(slash + 1);
    }
    if (!text.empty() && text[0] == '#') {
        spec.number = parse_number(text.substr(1));
        if (spec.number) {
            return spec;
        }
    }
    const auto name = parse_name(text, image.names.length);
    if (!name) {
        return too_long_name(text, image.names.length);
    }
    if (name->empty()) {
        return std::string("an empty name names no file; #N names a file by its number");
    }
    spec.name = *name;
    return spec;
}

std::vector<std::uint8_t> trimmed_name(const formats::FileName& name) {
    const auto bytes = name.trimmed();
    return {bytes.begin(), bytes.end()};
}

std::vector<formats::Entry> matching_files(const std::vector<formats::Entry>& files,
                                           const FileSpec& spec) {
    std::vector<formats::Entry> found;
    for (const formats::Entry& file : files) {
        if (spec.directory && file.directory != *spec.directory) {
            continue;
        }
        if (spec.number ? file.number == *spec.number : trimmed_name(file.name) == spec.name) {
            found.push_back(file);
        }
    }
    return found;
}

std::string name_text(const std::vector<std::uint8_t>& name) {
    // A name that starts like a number form is written so that it cannot be read as one.
    const bool hash = !name.empty() && name[0] == '#';
    if (!hash && std::find(name.begin(), name.end(), kEmptyGraphic) == name.end()) {
        return tape::spectrum_text(name);
    }
    std::string text;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const std::uint8_t byte = name[i];
        const bool escaped = byte == kEmptyGraphic || (i == 0 && hash);
        text += escaped ? strprintf("\\x%02X", byte) : tape::spectrum_text({&byte, 1});
    }
    return text;
}

std::string number_form(const formats::Entry& file) {
    const std::string number = strprintf("#%zu", file.number);
    return file.directory < 0 ? number : strprintf("%d/", file.directory) + number;
}

std::vector<std::string> file_forms(const std::vector<formats::Entry>& files) {
    std::map<std::pair<int, std::vector<std::uint8_t>>, std::size_t> uses;
    for (const formats::Entry& file : files) {
        ++uses[{file.directory, trimmed_name(file.name)}];
    }
    std::vector<std::string> forms;
    forms.reserve(files.size());
    for (const formats::Entry& file : files) {
        const std::vector<std::uint8_t> name = trimmed_name(file.name);
        if (name.empty() || uses[{file.directory, name}] > 1) {
            forms.push_back(number_form(file));
        } else {
            forms.push_back(file.directory < 0
                                ? name_text(name)
                                : strprintf("%d/", file.directory) + name_text(name));
        }
    }
    return forms;
}

bool has_wildcard(std::string_view text) {
    return text.find_first_of("*?[") != std::string_view::npos;
}

bool matches_wildcard(std::string_view pattern, std::string_view text) {
    // The usual backtracking walk: a '*' is taken back to the last one met when what follows it
    // stops matching, which is enough since a later '*' can match whatever an earlier one could.
    std::size_t p = 0;
    std::size_t t = 0;
    std::size_t star = std::string_view::npos;
    std::size_t star_text = 0;
    const auto one = [&](std::size_t& at, char c) {
        if (pattern[at] == '?') {
            ++at;
            return true;
        }
        if (pattern[at] != '[') {
            return pattern[at++] == c;
        }
        const std::size_t close = pattern.find(']', at + 2);
        if (close == std::string_view::npos) {
            return pattern[at++] == c; // no set: a plain '['
        }
        std::size_t i = at + 1;
        const bool negated = pattern[i] == '!' || pattern[i] == '^';
        i += negated;
        bool found = false;
        for (; i < close; ++i) {
            if (i + 2 < close && pattern[i + 1] == '-') {
                found = found || (c >= pattern[i] && c <= pattern[i + 2]);
                i += 2;
            } else {
                found = found || c == pattern[i];
            }
        }
        at = close + 1;
        return found != negated;
    };
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            star_text = t;
            continue;
        }
        std::size_t next = p;
        if (p < pattern.size() && one(next, text[t])) {
            p = next;
            ++t;
            continue;
        }
        if (star == std::string_view::npos) {
            return false;
        }
        p = star + 1;
        t = ++star_text;
    }
    while (p < pattern.size() && pattern[p] == '*') {
        ++p;
    }
    return p == pattern.size();
}

} // namespace reel::reeldisk

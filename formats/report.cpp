// What every describer shares: findings, table rows and the texts of dates and paths.

#include "formats/report.hpp"

#include "common/text.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <ostream>

namespace reel::formats {

Description unknown_format(std::string why) {
    Description description;
    description.known = false;
    description.problems.push_back({"unknown_format", {}, std::move(why)});
    return description;
}

Finding block_finding(std::string kind, const BlockPlace& at, std::string message) {
    return {std::move(kind),
            {{"block", static_cast<std::int64_t>(at.number)},
             {"offset", static_cast<std::int64_t>(at.offset)}},
            std::move(message)};
}

TableRow& TableRow::number(std::uint64_t value, std::size_t width) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    const auto length = static_cast<std::size_t>(end - digits);
    separate();
    line_.append(width > length ? width - length : 0, ' ');
    line_.append(digits, length);
    return *this;
}

TableRow& TableRow::hex(std::uint8_t value) {
    constexpr char kDigits[] = "0123456789ABCDEF";
    separate();
    line_ += "0x";
    line_ += kDigits[value >> 4];
    line_ += kDigits[value & 0x0F];
    return *this;
}

TableRow& TableRow::text(std::string_view value, std::size_t width) {
    separate();
    line_ += value;
    const auto columns = static_cast<std::size_t>(
        std::count_if(value.begin(), value.end(), [](char c) { return (c & 0xC0) != 0x80; }));
    line_.append(width > columns ? width - columns : 0, ' ');
    return *this;
}

void TableRow::print(std::ostream& out) {
    line_.erase(line_.find_last_not_of(' ') + 1);
    line_ += '\n';
    out << line_;
    line_.clear();
}

void TableRow::separate() {
    if (!line_.empty()) {
        line_ += ' ';
    }
}

std::string count_text(std::size_t n, const char* one, const char* many) {
    return strprintf("%zu %s", n, n == 1 ? one : many);
}

namespace {

// The length of the valid UTF-8 sequence at the start of `s`, or 0 when it starts with none.
std::size_t utf8_sequence(std::string_view s) {
    if (static_cast<std::uint8_t>(s[0]) < 0x80) {
        return 1;
    }
    bool complete = false;
    const std::size_t length = utf8_prefix(s, 0, complete);
    return complete ? length : 0;
}

} // namespace

std::string dos_date_time(std::uint16_t time, std::uint16_t date) {
    const int year = 1980 + (date >> 9);
    const int month = (date >> 5) & 0x0F;
    const int day = date & 0x1F;
    const int hour = time >> 11;
    const int minute = (time >> 5) & 0x3F;
    const int second = (time & 0x1F) * 2;
    const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
    constexpr std::array<int, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const int month_days = month >= 1 && month <= 12 ? kDays[month - 1] + (month == 2 && leap) : 31;
    const auto field = [](int value, int low, int high) {
        return value >= low && value <= high ? strprintf("%02d", value)
                                             : strprintf("0x%02X", value);
    };
    return strprintf("%04d-%s-%s %s:%s:%s", year, field(month, 1, 12).c_str(),
                     field(day, 1, month_days).c_str(), field(hour, 0, 23).c_str(),
                     field(minute, 0, 59).c_str(), field(second, 0, 59).c_str());
}

std::string valid_utf8(const std::string& bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::string_view rest = bytes;
    while (!rest.empty()) {
        const std::size_t length = utf8_sequence(rest);
        if (length == 0) {
            out += "\xEF\xBF\xBD";
            rest.remove_prefix(1);
        } else {
            out.append(rest.substr(0, length));
            rest.remove_prefix(length);
        }
    }
    return out;
}

std::string path_text(const std::string& path) {
    const std::string text = valid_utf8(path);
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<std::uint8_t>(text[i]);
        const bool c1 =
            byte == 0xC2 && i + 1 < text.size() && static_cast<std::uint8_t>(text[i + 1]) <= 0x9F;
        if (byte < 0x20 || byte == 0x7F) {
            out += strprintf("\\x%02X", byte);
        } else if (c1) {
            out += strprintf("\\xC2\\x%02X", static_cast<std::uint8_t>(text[++i]));
        } else {
            out += text[i];
        }
    }
    return out;
}

} // namespace reel::formats

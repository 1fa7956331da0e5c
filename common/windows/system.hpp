#pragma once
// What the Windows side of the suite shares: text between the programs' UTF-8 and the system's
// UTF-16, paths in the form without the 260-character limit, and the system's errors in the
// terms the programs already speak (errno values, and the system's own words for the user).

#include <string>
#include <string_view>

namespace reel::windows {

std::string utf8(std::wstring_view text);
std::wstring utf16(std::string_view text);

// The path made absolute, behind the \\?\ prefix that lifts the length limit; device names
// (NUL, CON, \\.\pipe\...) as the system names them.
std::wstring system_path(const std::string& path);

// The errno value that means what the system's error code means.
int errno_from(unsigned long error);

// The system's own description of `error`, without the line break it ends in.
std::string describe_error(unsigned long error);

} // namespace reel::windows

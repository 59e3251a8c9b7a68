// Small text helpers shared by the adapters: ASCII letter case, blanks, hex escapes.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// Whether a and b are equal when ASCII letters are compared without regard to case; other
// bytes compare as they are (no locale is consulted).
bool EqualsIgnoreCase(std::string_view a, std::string_view b);

// s with ASCII capital letters made small.
std::string ToLower(std::string_view s);

// s without the blanks (space, tab, carriage return, line feed) at either end.
std::string_view Trim(std::string_view s);

// Appends byte c to out as the escape \xNN (two small hex digits).
void AppendHexEscape(std::string& out, unsigned char c);

}  // namespace platform

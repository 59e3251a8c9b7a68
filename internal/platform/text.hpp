// Small text helpers shared by the adapters and the resource: ASCII character classes,
// letter case, blanks, UTF-8, hex escapes.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// ASCII character classes, as the formats read here define them: bytes outside ASCII belong
// to none, and no locale is consulted. Defined here so that a scanner's loop inlines them.
constexpr bool IsDigit(char c) { return c >= '0' && c <= '9'; }
constexpr bool IsHexDigit(char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
constexpr bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool IsAlnum(char c) { return IsDigit(c) || IsLetter(c); }
// The blanks of XML and JSON: space, tab, carriage return and line feed.
constexpr bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
// The blanks within a line: space and tab (HTTP's optional white space, an indentation).
constexpr bool IsSpaceOrTab(char c) { return c == ' ' || c == '\t'; }

// Whether a and b are equal when ASCII letters are compared without regard to case; other
// bytes compare as they are (no locale is consulted).
bool EqualsIgnoreCase(std::string_view a, std::string_view b);
// Whether text starts with prefix, ASCII letters compared in the same way.
bool StartsWithIgnoreCase(std::string_view text, std::string_view prefix);

// s with ASCII capital letters made small.
std::string ToLower(std::string_view s);

// s without the blanks (space, tab, carriage return, line feed) at either end.
std::string_view Trim(std::string_view s);

// The offset of the first byte of text that does not begin a well-formed UTF-8 sequence
// (overlong forms, surrogates and code points past U+10FFFF are not), or npos when text is
// all UTF-8: what a JSON text may hold.
size_t InvalidUtf8At(std::string_view text);

// Appends byte c to out as the escape \xNN (two small hex digits).
void AppendHexEscape(std::string& out, unsigned char c);

}  // namespace platform

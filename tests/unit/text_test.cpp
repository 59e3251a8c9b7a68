#include "platform/text.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "platform/json.hpp"

namespace platform {
namespace {

// The classes are ASCII's: in the "C" locale (the process never sets another) <cctype> says
// the same of every byte, and nothing of a byte outside ASCII.
TEST(TextTest, CharacterClassesAreAscii) {
  for (int i = 0; i < 256; ++i) {
    SCOPED_TRACE(i);
    char c = static_cast<char>(i);
    EXPECT_EQ(IsDigit(c), std::isdigit(i) != 0);
    EXPECT_EQ(IsHexDigit(c), std::isxdigit(i) != 0);
    EXPECT_EQ(IsLetter(c), std::isalpha(i) != 0);
    EXPECT_EQ(IsAlnum(c), std::isalnum(i) != 0);
    EXPECT_EQ(IsSpaceOrTab(c), std::isblank(i) != 0);
    // XML's and JSON's blanks are C's white space without vertical tab and form feed.
    EXPECT_EQ(IsBlank(c), std::isspace(i) != 0 && c != '\v' && c != '\f');
  }
}

// UTF-8 is what the JSON writer takes: the two agree on every sequence of one to three
// bytes whose third byte is at a boundary of the continuation range, and on sequences of
// four bytes around the ends of the code space; the offset is that of the sequence's start.
TEST(TextTest, InvalidUtf8AtAgreesWithTheJsonWriter) {
  auto check = [](const std::string& s) {
    bool json_ok = DumpJsonLine(Json(s)).has_value();
    EXPECT_EQ(InvalidUtf8At(s) == std::string_view::npos, json_ok) << Quote(s);
  };
  for (int a = 0; a < 256; ++a) {
    for (int b = 0; b < 256; ++b) {
      check({static_cast<char>(a), static_cast<char>(b)});
      if (a < 0xE0) continue;
      for (int c : {0x7F, 0x80, 0xBF, 0xC0}) {
        check({static_cast<char>(a), static_cast<char>(b), static_cast<char>(c)});
        check({static_cast<char>(a), static_cast<char>(b), static_cast<char>(c), '\x80'});
      }
    }
  }
  struct {
    std::string text;
    size_t want;
  } cases[] = {
      {"", std::string_view::npos},
      {"ascii \x7f", std::string_view::npos},
      {"caf\xC3\xA9 \xF0\x9F\x90\x9B \xF4\x8F\xBF\xBF", std::string_view::npos},
      {"ab\xFF", 2},
      {"ab\xC3", 2},             // cut short
      {"\xC3\xA9\xE2\x82x", 2},  // a continuation missing
      {"x\xC0\xAF", 1},          // overlong
      {"xy\xED\xA0\x80", 2},     // a surrogate
      {"\xF4\x90\x80\x80", 0},   // past U+10FFFF
  };
  for (const auto& c : cases) {
    EXPECT_EQ(InvalidUtf8At(c.text), c.want) << Quote(c.text);
  }
}

TEST(TextTest, StartsWithIgnoreCase) {
  struct {
    std::string_view text, prefix;
    bool want;
  } cases[] = {
      {"https://example.org", "https://", true},
      {"HTTPS://example.org", "https://", true},
      {"hTtPs://", "HTTPS://", true},
      {"https:/", "https://", false},
      {"http://example.org", "https://", false},
      {"anything", "", true},
      {"\xc3\xa9t\xc3\xa9", "\xc3\x89T\xc3\x89", false},  // no case outside ASCII
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " / " + std::string(c.prefix));
    EXPECT_EQ(StartsWithIgnoreCase(c.text, c.prefix), c.want);
  }
}

}  // namespace
}  // namespace platform

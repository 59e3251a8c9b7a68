#include "platform/text.hpp"

#include <gtest/gtest.h>

#include <cctype>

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

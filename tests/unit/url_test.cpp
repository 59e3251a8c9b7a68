// URLs read, resolved and redacted.
#include "platform/url.hpp"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(UrlTest, UserInformationIsRedacted) {
  struct {
    std::string in, want;
  } cases[] = {
      {"https://user:secret@example.org/x?y", "https://xxxxx@example.org/x?y"},
      {"https://tok3n@example.org/", "https://xxxxx@example.org/"},
      {"https://:secret@example.org/", "https://xxxxx@example.org/"},
      {"https://www.debian.org/security/dsa-long", "https://www.debian.org/security/dsa-long"},
      {"https://www.debian.org/?mail=a@b", "https://www.debian.org/?mail=a@b"},
      // Not a URL that libcurl reads: everything up to the last "@" may be user information.
      {"https://us er:pa ss@exa mple.org/", "https://xxxxx@exa mple.org/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(RedactUrl(c.in), c.want);
  }
}

TEST(UrlTest, UserInformationIsRedactedFromAnyText) {
  struct {
    std::string in, want;
  } cases[] = {
      {"http://user:pa#ss@proxy:3128", "http://xxxxx@proxy:3128"},
      {"http://user:pa@ss@proxy:3128", "http://xxxxx@proxy:3128"},
      {"http://user:pa/ss@proxy:3128", "http://xxxxx@proxy:3128"},
      {"user:pa://ss@proxy:3128", "xxxxx@proxy:3128"},
      {"tok3n@proxy", "xxxxx@proxy"},
      {"http://proxy:3128", "http://proxy:3128"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(RedactUserInfo(c.in), c.want);
  }
}

}  // namespace
}  // namespace platform

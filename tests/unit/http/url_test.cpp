// URLs read, resolved and redacted.
#include "platform/http/url.hpp"

#include <gtest/gtest.h>

namespace platform {
namespace {

// "scheme host port", or "error: " and the parser's reason.
std::string parts(const std::string& url, bool any_scheme) {
  auto got = ParseUrl(url, any_scheme);
  if (!got) return "error: " + got.error().message();
  return got->scheme + " " + got->host + " " + std::to_string(got->port);
}

TEST(UrlTest, PartsAreRead) {
  struct {
    std::string in;
    bool any_scheme;
    std::string want;
  } cases[] = {
      {"https://www.debian.org/security/dsa-long", true, "https www.debian.org 0"},
      {"HTTPS://Mirror.Example:8443/f", true, "https Mirror.Example 8443"},
      {"http://[::1]:80/", true, "http [::1] 80"},
      {"file:///etc/passwd", true, "file  0"},
      {"foo://host/x", true, "foo host 0"},
      {"ftp://host/x", false, "ftp host 0"},  // libcurl fetches ftp; the fetch refuses it
      {"foo://host/x", false, "error: Unsupported URL scheme"},
      {"https://exa mple.org/", true, "error: Bad hostname"},
      {std::string("https://a.example\0.b.example/", 30), true, "error: NUL byte in the URL"},
      {"/security/dsa-long", true, "error: Bad scheme"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(parts(c.in, c.any_scheme), c.want);
  }
}

TEST(UrlTest, ALocationIsResolvedAgainstItsBase) {
  const std::string base = "https://www.debian.org/security/dsa-long?x=1";
  struct {
    std::string location, want;  // want: "" when it does not resolve
  } cases[] = {
      {"/r/1", "https://www.debian.org/r/1"},
      {"dsa", "https://www.debian.org/security/dsa"},
      {"../final", "https://www.debian.org/final"},
      {"?y=2", "https://www.debian.org/security/dsa-long?y=2"},
      {"//mirror.example/f", "https://mirror.example/f"},
      {"http://www.debian.org/plain", "http://www.debian.org/plain"},
      {"foo://host/x", "foo://host/x"},  // any scheme: the fetch decides what it follows
      {"https://exa mple.org/", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.location);
    EXPECT_EQ(ResolveLocation(base, c.location).value_or(""), c.want);
  }
  EXPECT_EQ(ResolveLocation("not a url", "/x"), std::nullopt);
}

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

// Choosing and reading a proxy from the environment.
#include "platform/http/proxy.hpp"

#include <gtest/gtest.h>

#include <map>

namespace platform {
namespace {

// The chosen proxy's URL, "" for none, or "error: " and the message.
std::string chosen(const Result<std::optional<ProxyUrl>>& got) {
  if (!got) return "error: " + got.error().message();
  return *got ? (*got)->Url() : "";
}

TEST(ProxyTest, ChoosesFromTheEnvironment) {
  using Env = std::map<std::string, std::string>;
  struct {
    std::string name;
    Env env;
    std::string host;
    int port;
    std::string want;
  } cases[] = {
      {"none set", {}, "www.debian.org", 443, ""},
      {"upper case first",
       {{"HTTPS_PROXY", "http://a:1"}, {"https_proxy", "http://b:2"}},
       "www.debian.org",
       443,
       "http://a:1"},
      {"lower case when upper is empty",
       {{"HTTPS_PROXY", ""}, {"https_proxy", "b:2"}},
       "www.debian.org",
       443,
       "http://b:2"},
      {"http proxy is not for https", {{"HTTP_PROXY", "http://a:1"}}, "www.debian.org", 443, ""},
      {"socks kept as written", {{"HTTPS_PROXY", "socks5h://a:1"}}, "x.org", 443, "socks5h://a:1"},
      {"loopback is direct", {{"HTTPS_PROXY", "http://a:1"}}, "127.0.0.9", 443, ""},
      {"localhost is direct", {{"HTTPS_PROXY", "http://a:1"}}, "localhost", 443, ""},
      {"no_proxy star", {{"HTTPS_PROXY", "a:1"}, {"NO_PROXY", "*"}}, "www.debian.org", 443, ""},
      {"domain and subdomains",
       {{"HTTPS_PROXY", "a:1"}, {"NO_PROXY", "x.org, debian.org"}},
       "www.debian.org",
       443,
       ""},
      {"domain itself",
       {{"HTTPS_PROXY", "a:1"}, {"NO_PROXY", "debian.org"}},
       "debian.org",
       443,
       ""},
      {"leading dot: subdomains only",
       {{"HTTPS_PROXY", "a:1"}, {"NO_PROXY", ".debian.org"}},
       "debian.org",
       443,
       "http://a:1"},
      {"star dot",
       {{"HTTPS_PROXY", "a:1"}, {"NO_PROXY", "*.debian.org"}},
       "www.debian.org",
       443,
       ""},
      {"no suffix match inside a label",
       {{"HTTPS_PROXY", "a:1"}, {"NO_PROXY", "ian.org"}},
       "www.debian.org",
       443,
       "http://a:1"},
      {"case does not matter",
       {{"HTTPS_PROXY", "a:1"}, {"NO_PROXY", "WWW.Debian.ORG"}},
       "www.debian.org",
       443,
       ""},
      {"port must match",
       {{"HTTPS_PROXY", "a:1"}, {"NO_PROXY", "www.debian.org:8443"}},
       "www.debian.org",
       443,
       "http://a:1"},
      {"port matches",
       {{"HTTPS_PROXY", "a:1"}, {"NO_PROXY", "www.debian.org:443"}},
       "www.debian.org",
       443,
       ""},
      {"CIDR", {{"HTTPS_PROXY", "a:1"}, {"NO_PROXY", "10.0.0.0/8"}}, "10.1.2.3", 443, ""},
      {"CIDR miss",
       {{"HTTPS_PROXY", "a:1"}, {"NO_PROXY", "10.0.0.0/8"}},
       "11.1.2.3",
       443,
       "http://a:1"},
      {"IPv6 address",
       {{"HTTPS_PROXY", "a:1"}, {"NO_PROXY", "2001:db8::1"}},
       "[2001:db8::1]",
       443,
       ""},
      {"no_proxy when NO_PROXY is empty",
       {{"HTTPS_PROXY", "a:1"}, {"NO_PROXY", ""}, {"no_proxy", "www.debian.org"}},
       "www.debian.org",
       443,
       ""},
      // Entries that do not parse match nothing, never everything.
      {"CIDR with a bad prefix length",
       {{"HTTPS_PROXY", "a:1"}, {"NO_PROXY", "10.0.0.0/x"}},
       "10.1.2.3",
       443,
       "http://a:1"},
      {"CIDR with an empty prefix length",
       {{"HTTPS_PROXY", "a:1"}, {"NO_PROXY", "10.0.0.0/"}},
       "10.1.2.3",
       443,
       "http://a:1"},
      {"CIDR prefix length out of range",
       {{"HTTPS_PROXY", "a:1"}, {"NO_PROXY", "10.0.0.0/33"}},
       "10.1.2.3",
       443,
       "http://a:1"},
      {"CIDR with a signed prefix length",
       {{"HTTPS_PROXY", "a:1"}, {"NO_PROXY", "0.0.0.0/-0"}},
       "10.1.2.3",
       443,
       "http://a:1"},
      {"IPv6 CIDR",
       {{"HTTPS_PROXY", "a:1"}, {"NO_PROXY", "2001:db8::/32"}},
       "[2001:db8::7]",
       443,
       ""},
      {"IPv6 CIDR out of range",
       {{"HTTPS_PROXY", "a:1"}, {"NO_PROXY", "::/129"}},
       "[2001:db8::7]",
       443,
       "http://a:1"},
      {"an IPv4 range does not cover IPv6 hosts",
       {{"HTTPS_PROXY", "a:1"}, {"NO_PROXY", "0.0.0.0/0"}},
       "[2001:db8::7]",
       443,
       "http://a:1"},
      {"a port that is not a number",
       {{"HTTPS_PROXY", "a:1"}, {"NO_PROXY", "www.debian.org:x"}},
       "www.debian.org",
       443,
       "http://a:1"},
      {"an empty port",
       {{"HTTPS_PROXY", "a:1"}, {"NO_PROXY", "www.debian.org:"}},
       "www.debian.org",
       443,
       "http://a:1"},
      {"a port alone",
       {{"HTTPS_PROXY", "a:1"}, {"NO_PROXY", ":443"}},
       "www.debian.org",
       443,
       "http://a:1"},
      {"junk after a bracketed address",
       {{"HTTPS_PROXY", "a:1"}, {"NO_PROXY", "[2001:db8::1]x"}},
       "[2001:db8::1]",
       443,
       "http://a:1"},
      {"a bad entry does not spoil the others",
       {{"HTTPS_PROXY", "a:1"}, {"NO_PROXY", "10.0.0.0/x,www.debian.org"}},
       "www.debian.org",
       443,
       ""},
      {"a malformed proxy that is not used is no error",
       {{"HTTPS_PROXY", "http://a:99999"}, {"NO_PROXY", "*"}},
       "www.debian.org",
       443,
       ""},
      {"a malformed proxy that is used",
       {{"HTTPS_PROXY", "http://user:pa#ss@proxy:3128"}},
       "www.debian.org",
       443,
       "error: malformed proxy URL \"http://xxxxx@proxy:3128\" in HTTPS_PROXY: the user "
       "information holds a character that must be percent-encoded (\"/\", \"@\", \"#\", \"?\", "
       "a blank, ...)"},
      {"the variable is named",
       {{"HTTPS_PROXY", ""}, {"https_proxy", "socks9://proxy"}},
       "www.debian.org",
       443,
       "error: malformed proxy URL \"socks9://proxy\" in https_proxy: unsupported proxy scheme "
       "\"socks9\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto env = [&](const char* name) -> std::optional<std::string> {
      auto it = c.env.find(name);
      if (it == c.env.end()) return std::nullopt;
      return it->second;
    };

    EXPECT_EQ(chosen(ProxyFor(c.host, c.port, env)), c.want);
  }
}

TEST(ProxyTest, ValuesAreReadBeforeLibcurlSeesThem) {
  struct {
    std::string in, want;  // want: the URL for libcurl, or "error: " and the message
  } cases[] = {
      {"proxy:3128", "http://proxy:3128"},
      {"proxy", "http://proxy"},
      {"HTTP://Proxy.example:3128/", "http://Proxy.example:3128"},
      {"https://proxy:443", "https://proxy:443"},
      {"socks5h://10.0.0.1:1080", "socks5h://10.0.0.1:1080"},
      {"http://[::1]:3128", "http://[::1]:3128"},
      {"http://user:pa%23ss@proxy:3128", "http://user:pa%23ss@proxy:3128"},
      {"http://tok3n@proxy:3128", "http://tok3n@proxy:3128"},
      {"http://u:p!$&'()*+,;=~@proxy:00080", "http://u:p!$&'()*+,;=~@proxy:80"},
      {"http://user:pa#ss@proxy:3128",
       "error: the user information holds a character that must be percent-encoded (\"/\", "
       "\"@\", \"#\", \"?\", a blank, ...)"},
      {"http://user:pa/ss@proxy:3128",
       "error: the user information holds a character that must be percent-encoded (\"/\", "
       "\"@\", \"#\", \"?\", a blank, ...)"},
      {"http://user:pa@ss@proxy:3128",
       "error: the user information holds a character that must be percent-encoded (\"/\", "
       "\"@\", \"#\", \"?\", a blank, ...)"},
      {"http://user:pa ss@proxy:3128",
       "error: the user information holds a character that must be percent-encoded (\"/\", "
       "\"@\", \"#\", \"?\", a blank, ...)"},
      {"user:pa://ss@proxy:3128",
       "error: the user information holds a character that must be percent-encoded (\"/\", "
       "\"@\", \"#\", \"?\", a blank, ...)"},
      {"http://user:pa%2@proxy:3128", "error: malformed percent-encoding in the user information"},
      {"http://proxy:65536", "error: malformed port: want a number from 1 to 65535"},
      {"http://proxy:0", "error: malformed port: want a number from 1 to 65535"},
      {"http://proxy:", "error: malformed port: want a number from 1 to 65535"},
      {"http://proxy:31a", "error: malformed port: want a number from 1 to 65535"},
      {"http://proxy:-1", "error: malformed port: want a number from 1 to 65535"},
      {"http://[::1", "error: an IPv6 address without its closing \"]\""},
      {"http://[::g]:1", "error: malformed IPv6 address"},
      {"http://[::1]x", "error: malformed text after the IPv6 address"},
      {"foo://proxy:1", "error: unsupported proxy scheme \"foo\""},
      {"socks9://proxy:1", "error: unsupported proxy scheme \"socks9\""},
      {"http://", "error: no host"},
      {"http://user:secret@", "error: no host"},
      {"http://pro xy:1", "error: malformed host name"},
      {"http://proxy:1:2", "error: malformed port: want a number from 1 to 65535"},
      {"http://proxy:1/path", "error: a proxy URL has no path, query or fragment"},
      {"http://proxy:1?q", "error: a proxy URL has no path, query or fragment"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto got = ParseProxy(c.in);
    EXPECT_EQ(got ? got->Url() : "error: " + got.error().message(), c.want);
  }
}

TEST(ProxyTest, UserInformationIsNeverShown) {
  auto p = ParseProxy("socks5://tok3n:secret@proxy:1080");
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->Redacted(), "socks5://xxxxx@proxy:1080");
  // A library message that quotes the value is not passed on.
  EXPECT_TRUE(RevealsProxy("Unsupported proxy syntax in 'socks5://tok3n:secret@proxy:1080'", *p));
  EXPECT_TRUE(RevealsProxy("Proxy user tok3n:secret@ refused", *p));
  EXPECT_FALSE(RevealsProxy("Failed to connect to proxy port 1080 after 0 ms", *p));
  auto bare = ParseProxy("proxy:3128");
  ASSERT_TRUE(bare.has_value());
  EXPECT_TRUE(RevealsProxy("Unsupported proxy syntax in 'http://proxy:3128'", *bare));
  EXPECT_FALSE(RevealsProxy("Could not resolve proxy: proxy", *bare));
}

}  // namespace
}  // namespace platform

#include <gtest/gtest.h>

#include <map>

#include "gzip_of.hpp"
#include "platform/gzip.hpp"
#include "platform/https.hpp"
#include "platform/proxy.hpp"

namespace platform {
namespace {

// Decodes data fed in pieces of the given size; the error message or the text.
std::string inflate(const std::string& data, size_t piece, size_t limit = 1 << 20) {
  GzipInflater g(limit);
  std::string out;
  for (size_t at = 0; at < data.size(); at += piece) {
    if (auto ok = g.Feed(std::string_view(data).substr(at, piece), out); !ok) {
      return "error: " + ok.error().message();
    }
  }
  if (auto ok = g.Finish(); !ok) return "error: " + ok.error().message();
  return out;
}

TEST(GzipTest, DecodesStrictly) {
  std::string doc = "<rdf:RDF>" + std::string(100000, 'x') + "</rdf:RDF>";
  std::string gz = GzipOf(doc);
  std::string two = GzipOf("first ") + GzipOf("second");
  struct {
    std::string name, in, want;
  } cases[] = {
      {"whole", gz, doc},
      {"empty stream", "", ""},
      {"two members", two, "first second"},
      {"trailer missing", gz.substr(0, gz.size() - 8), "error: gzip: unexpected EOF"},
      {"cut in the middle", gz.substr(0, gz.size() / 2), "error: gzip: unexpected EOF"},
      {"bad trailer", gz.substr(0, gz.size() - 1) + "\x01", "error: gzip: incorrect length check"},
      {"junk after the stream", gz + "junk", "error: gzip: incorrect header check"},
      {"not gzip at all", doc, "error: gzip: incorrect header check"},
  };
  for (const auto& c : cases) {
    for (size_t piece : {size_t{1}, size_t{7}, size_t{1 << 20}}) {
      SCOPED_TRACE(c.name + " in pieces of " + std::to_string(piece));
      EXPECT_EQ(inflate(c.in, piece), c.want);
    }
  }
}

TEST(GzipTest, OutputIsBounded) {
  std::string bomb = GzipOf(std::string(8 << 20, '\0'));
  EXPECT_EQ(inflate(bomb, 4096, 4 << 20), "error: response body exceeds 4 MiB");
  EXPECT_EQ(inflate(bomb, 4096, 8 << 20).size(), size_t{8} << 20);
}

TEST(ProxyTest, ChoosesFromTheEnvironment) {
  using Env = std::map<std::string, std::string>;
  struct {
    std::string name;
    Env env;
    std::string scheme, host;
    int port;
    std::string want;
  } cases[] = {
      {"none set", {}, "https", "www.debian.org", 443, ""},
      {"upper case first",
       {{"HTTPS_PROXY", "http://a:1"}, {"https_proxy", "http://b:2"}},
       "https",
       "www.debian.org",
       443,
       "http://a:1"},
      {"lower case when upper is empty",
       {{"HTTPS_PROXY", ""}, {"https_proxy", "b:2"}},
       "https",
       "www.debian.org",
       443,
       "http://b:2"},
      {"http proxy is not for https",
       {{"HTTP_PROXY", "http://a:1"}},
       "https",
       "www.debian.org",
       443,
       ""},
      {"http proxy for http",
       {{"HTTP_PROXY", "http://a:1"}},
       "http",
       "www.debian.org",
       80,
       "http://a:1"},
      {"socks kept as written",
       {{"HTTPS_PROXY", "socks5h://a:1"}},
       "https",
       "x.org",
       443,
       "socks5h://a:1"},
      {"loopback is direct", {{"HTTPS_PROXY", "http://a:1"}}, "https", "127.0.0.9", 443, ""},
      {"localhost is direct", {{"HTTPS_PROXY", "http://a:1"}}, "https", "localhost", 443, ""},
      {"no_proxy star",
       {{"HTTPS_PROXY", "a:1"}, {"NO_PROXY", "*"}},
       "https",
       "www.debian.org",
       443,
       ""},
      {"domain and subdomains",
       {{"HTTPS_PROXY", "a:1"}, {"NO_PROXY", "x.org, debian.org"}},
       "https",
       "www.debian.org",
       443,
       ""},
      {"domain itself",
       {{"HTTPS_PROXY", "a:1"}, {"NO_PROXY", "debian.org"}},
       "https",
       "debian.org",
       443,
       ""},
      {"leading dot: subdomains only",
       {{"HTTPS_PROXY", "a:1"}, {"NO_PROXY", ".debian.org"}},
       "https",
       "debian.org",
       443,
       "http://a:1"},
      {"star dot",
       {{"HTTPS_PROXY", "a:1"}, {"NO_PROXY", "*.debian.org"}},
       "https",
       "www.debian.org",
       443,
       ""},
      {"no suffix match inside a label",
       {{"HTTPS_PROXY", "a:1"}, {"NO_PROXY", "ian.org"}},
       "https",
       "www.debian.org",
       443,
       "http://a:1"},
      {"case does not matter",
       {{"HTTPS_PROXY", "a:1"}, {"NO_PROXY", "WWW.Debian.ORG"}},
       "https",
       "www.debian.org",
       443,
       ""},
      {"port must match",
       {{"HTTPS_PROXY", "a:1"}, {"NO_PROXY", "www.debian.org:8443"}},
       "https",
       "www.debian.org",
       443,
       "http://a:1"},
      {"port matches",
       {{"HTTPS_PROXY", "a:1"}, {"NO_PROXY", "www.debian.org:443"}},
       "https",
       "www.debian.org",
       443,
       ""},
      {"CIDR", {{"HTTPS_PROXY", "a:1"}, {"NO_PROXY", "10.0.0.0/8"}}, "https", "10.1.2.3", 443, ""},
      {"CIDR miss",
       {{"HTTPS_PROXY", "a:1"}, {"NO_PROXY", "10.0.0.0/8"}},
       "https",
       "11.1.2.3",
       443,
       "http://a:1"},
      {"IPv6 address",
       {{"HTTPS_PROXY", "a:1"}, {"NO_PROXY", "2001:db8::1"}},
       "https",
       "[2001:db8::1]",
       443,
       ""},
      {"no_proxy when NO_PROXY is empty",
       {{"HTTPS_PROXY", "a:1"}, {"NO_PROXY", ""}, {"no_proxy", "www.debian.org"}},
       "https",
       "www.debian.org",
       443,
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto env = [&](const char* name) -> std::optional<std::string> {
      auto it = c.env.find(name);
      if (it == c.env.end()) return std::nullopt;
      return it->second;
    };
    EXPECT_EQ(ProxyFor(c.scheme, c.host, c.port, env), c.want);
  }
}

TEST(HttpsTest, PasswordsAreRedacted) {
  EXPECT_EQ(RedactUrl("https://user:secret@example.org/x?y"), "https://user:xxxxx@example.org/x?y");
  EXPECT_EQ(RedactUrl("https://user@example.org/"), "https://user@example.org/");
  EXPECT_EQ(RedactUrl("https://www.debian.org/security/dsa-long"),
            "https://www.debian.org/security/dsa-long");
}

TEST(HttpsTest, AnUnsupportedSchemeFailsBeforeAnyRequest) {
  auto got = Get("ftp://www.debian.org/x", {}, [](Reader&) { ADD_FAILURE() << "a body was read"; });
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().stage, FetchError::kRequest);
  EXPECT_EQ(got.error().error.message(),
            "Get \"ftp://www.debian.org/x\": unsupported protocol scheme \"ftp\"");
}

}  // namespace
}  // namespace platform
